/*
 * Answers the recognition library's result queries from a stand_in_result that a test has filled
 * in, so no model runs. stand_in_context turns the result's address into the library's handle
 * type, and the queries that take a handle turn it back through result_of. Segment and token
 * lookups go through segment and token, which check their indexes. Text answers point into strings
 * the result owns, so the result must outlive both the handle and those pointers.
 */
#include "whisper_results_stand_in.h"

#include <stdexcept>

namespace {

// Undoes the cast made by stand_in_context; a handle from anywhere else would be read as the wrong
// type.
const stand_in_result& result_of(whisper_context* ctx) { return *reinterpret_cast<const stand_in_result*>(ctx); }

// at() takes an unsigned index, so a negative i becomes a huge one and throws as well.
const stand_in_segment& segment(whisper_context* ctx, int i) { return result_of(ctx).segments.at(i); }

const stand_in_token& token(whisper_context* ctx, int i, int j) { return segment(ctx, i).tokens.at(j); }

}  // namespace

// The const_cast is needed because the handle type is a pointer to non-const; the queries here
// still read through a const reference. Nothing is copied, so later changes to `result` show in
// the next query.
whisper_context* stand_in_context(const stand_in_result& result) {
  return reinterpret_cast<whisper_context*>(const_cast<stand_in_result*>(&result));
}

int whisper_full_n_segments(whisper_context* ctx) { return static_cast<int>(result_of(ctx).segments.size()); }
int64_t whisper_full_get_segment_t0(whisper_context* ctx, int i) { return segment(ctx, i).t0; }
int64_t whisper_full_get_segment_t1(whisper_context* ctx, int i) { return segment(ctx, i).t1; }
const char* whisper_full_get_segment_text(whisper_context* ctx, int i) { return segment(ctx, i).text.c_str(); }
bool whisper_full_get_segment_speaker_turn_next(whisper_context* ctx, int i) {
  return segment(ctx, i).speaker_turn_next;
}
int whisper_full_n_tokens(whisper_context* ctx, int i) { return static_cast<int>(segment(ctx, i).tokens.size()); }
const char* whisper_full_get_token_text(whisper_context* ctx, int i, int j) { return token(ctx, i, j).text.c_str(); }
whisper_token whisper_full_get_token_id(whisper_context* ctx, int i, int j) { return token(ctx, i, j).id; }
float whisper_full_get_token_p(whisper_context* ctx, int i, int j) { return token(ctx, i, j).p; }
whisper_token whisper_token_eot(whisper_context* ctx) { return result_of(ctx).eot; }

whisper_token_data whisper_full_get_token_data(whisper_context* ctx, int i, int j) {
  const stand_in_token& t = token(ctx, i, j);
  // Value-initialised, so the fields not assigned below read as zero.
  whisper_token_data data{};
  data.id = t.id;
  data.p = t.p;
  data.t0 = t.t0;
  data.t1 = t.t1;
  data.t_dtw = t.t_dtw;
  return data;
}

// Searches segments in order, then their tokens. The end-of-text id gets no special treatment: it
// throws too unless some token carries it.
const char* whisper_token_to_str(whisper_context* ctx, whisper_token id) {
  for (const stand_in_segment& s : result_of(ctx).segments) {
    for (const stand_in_token& t : s.tokens) {
      if (t.id == id) return t.text.c_str();
    }
  }
  throw std::out_of_range("no token of the stand-in result has this id");
}

int whisper_full_lang_id(whisper_context* ctx) { return result_of(ctx).lang_id; }

const char* whisper_lang_str(int id) {
  static const char* const kLanguages[] = {"en", "zh", "de", "es"};
  // The bound 4 must match the table's length.
  if (id < 0 || id >= 4) return nullptr;
  return kLanguages[id];
}

// The header's extern declaration gives this const array external linkage; without it the name
// would be local to this file.
const char kStandInSystemInfo[] = "AVX = 1 | stand-in | ";
const char* whisper_print_system_info(void) { return kStandInSystemInfo; }

const char* whisper_model_type_readable(whisper_context* ctx) { return result_of(ctx).model.type.c_str(); }
int whisper_is_multilingual(whisper_context* ctx) { return result_of(ctx).model.multilingual ? 1 : 0; }
int whisper_model_n_vocab(whisper_context* ctx) { return result_of(ctx).model.n_vocab; }
int whisper_model_n_audio_ctx(whisper_context* ctx) { return result_of(ctx).model.n_audio_ctx; }
int whisper_model_n_audio_state(whisper_context* ctx) { return result_of(ctx).model.n_audio_state; }
int whisper_model_n_audio_head(whisper_context* ctx) { return result_of(ctx).model.n_audio_head; }
int whisper_model_n_audio_layer(whisper_context* ctx) { return result_of(ctx).model.n_audio_layer; }
int whisper_model_n_text_ctx(whisper_context* ctx) { return result_of(ctx).model.n_text_ctx; }
int whisper_model_n_text_state(whisper_context* ctx) { return result_of(ctx).model.n_text_state; }
int whisper_model_n_text_head(whisper_context* ctx) { return result_of(ctx).model.n_text_head; }
int whisper_model_n_text_layer(whisper_context* ctx) { return result_of(ctx).model.n_text_layer; }
int whisper_model_n_mels(whisper_context* ctx) { return result_of(ctx).model.n_mels; }
int whisper_model_ftype(whisper_context* ctx) { return result_of(ctx).model.ftype; }

// Used by whisper_params' constructor and option parsing; the tests that link
// the stand-in only need a settings record with its plain defaults.
whisper_full_params whisper_full_default_params(whisper_sampling_strategy) { return whisper_full_params{}; }
const char* whisper_version(void) { return "stand-in"; }
