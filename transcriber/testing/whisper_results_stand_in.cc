#include "whisper_results_stand_in.h"

namespace {

const stand_in_result& result_of(whisper_context* ctx) { return *reinterpret_cast<const stand_in_result*>(ctx); }

const stand_in_segment& segment(whisper_context* ctx, int i) { return result_of(ctx).segments.at(i); }

const stand_in_token& token(whisper_context* ctx, int i, int j) { return segment(ctx, i).tokens.at(j); }

}  // namespace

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

// Used by whisper_params' constructor and option parsing; the tests that link
// the stand-in only need a settings record with its plain defaults.
whisper_full_params whisper_full_default_params(whisper_sampling_strategy) { return whisper_full_params{}; }
const char* whisper_version(void) { return "stand-in"; }
