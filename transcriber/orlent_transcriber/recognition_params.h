// The mapping of a run's settings onto the recognition library's parameter
// records: the context parameters used once to load the model, and the full
// parameters built afresh for every input file.

#pragma once

#include <string>
#include <vector>

#include "whisper.h"
#include "whisper_params.h"

struct print_callback_data;

// The alignment-head preset named by a -dtw word, or false when the word
// names none (the comparison is exact and case-sensitive).
bool dtw_preset_from_word(const std::string& word, whisper_alignment_heads_preset* preset);

// Fills `cparams` for loading the model. Returns false, after writing
// "error: unknown DTW preset ..." to standard error, when `dtw` names no preset.
bool build_context_params(const whisper_params& params, whisper_context_params* cparams);

// Builds the recognition parameters of one input file.
//
// `segment_printer` is the new-segment callback chosen for the file (nullptr
// when its transcripts go to standard output). `callback_data` and
// `grammar_rules` must outlive the recognition call; so must `params`, whose
// texts the record points into.
whisper_full_params build_full_params(const whisper_params& params,
                                      whisper_new_segment_callback segment_printer,
                                      print_callback_data* callback_data,
                                      std::vector<const whisper_grammar_element*>& grammar_rules);
