// A stand-in for the recognition library's result queries, for tests of the
// printer and the transcript writers.
//
// whisper_results_stand_in.cc defines whisper_full_n_segments,
// whisper_full_get_segment_{t0,t1,text,speaker_turn_next},
// whisper_full_n_tokens, whisper_full_get_token_{text,id,p,data},
// whisper_token_eot, whisper_token_to_str, whisper_full_lang_id,
// whisper_lang_str, whisper_print_system_info and the model description
// queries (whisper_model_*, whisper_is_multilingual) over a stand_in_result
// chosen by the test, plus the two
// calls the settings record makes when it is built (whisper_full_default_params,
// whisper_version). A test binary links it instead of the real library; the
// code under test calls the library's functions unchanged.
//
// A query with an index outside the chosen result throws std::out_of_range,
// so a writer that reads past its segments fails the test. whisper_token_to_str
// answers with the text of the first token of the result that has the id, and
// throws for an id no token has.

#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "whisper.h"

struct stand_in_token {
  whisper_token id;
  std::string text;
  float p;
  // Token-level times, 10 ms units, as whisper_full_get_token_data gives them.
  int64_t t0 = 0;
  int64_t t1 = 0;
  int64_t t_dtw = -1;
};

struct stand_in_segment {
  int64_t t0;  // 10 ms units
  int64_t t1;
  std::string text;
  std::vector<stand_in_token> tokens;
  bool speaker_turn_next = false;
};

// What the model description queries answer.
struct stand_in_model {
  std::string type = "tiny";
  bool multilingual = false;
  int n_vocab = 51864;
  int n_audio_ctx = 1500, n_audio_state = 384, n_audio_head = 6, n_audio_layer = 4;
  int n_text_ctx = 448, n_text_state = 384, n_text_head = 6, n_text_layer = 4;
  int n_mels = 80;
  int ftype = 1;
};

struct stand_in_result {
  std::vector<stand_in_segment> segments;
  whisper_token eot = 50256;  // end of text of an English-only vocabulary
  stand_in_model model;
  // whisper_full_lang_id; whisper_lang_str knows 0 "en", 1 "zh", 2 "de",
  // 3 "es" and answers nullptr for any other id.
  int lang_id = 0;
};

// What whisper_print_system_info answers.
extern const char kStandInSystemInfo[];

// The context handle whose queries answer from `result`. Valid while
// `result` lives; never pass it to any other library call.
whisper_context* stand_in_context(const stand_in_result& result);
