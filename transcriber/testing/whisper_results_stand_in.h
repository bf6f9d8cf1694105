// A stand-in for the recognition library's result queries, for tests of the
// printer and the transcript writers.
//
// whisper_results_stand_in.cc defines whisper_full_n_segments,
// whisper_full_get_segment_{t0,t1,text,speaker_turn_next},
// whisper_full_n_tokens, whisper_full_get_token_{text,id,p} and
// whisper_token_eot over a stand_in_result chosen by the test, plus the two
// calls the settings record makes when it is built (whisper_full_default_params,
// whisper_version). A test binary links it instead of the real library; the
// code under test calls the library's functions unchanged.
//
// A query with an index outside the chosen result throws std::out_of_range,
// so a writer that reads past its segments fails the test.

#ifndef ORLENT_TRANSCRIBER_TESTING_WHISPER_RESULTS_STAND_IN_H_
#define ORLENT_TRANSCRIBER_TESTING_WHISPER_RESULTS_STAND_IN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "whisper.h"

struct stand_in_token {
  whisper_token id;
  std::string text;
  float p;
};

struct stand_in_segment {
  int64_t t0;  // 10 ms units
  int64_t t1;
  std::string text;
  std::vector<stand_in_token> tokens;
  bool speaker_turn_next = false;
};

struct stand_in_result {
  std::vector<stand_in_segment> segments;
  whisper_token eot = 50256;  // end of text of an English-only vocabulary
};

// The context handle whose queries answer from `result`. Valid while
// `result` lives; never pass it to any other library call.
whisper_context* stand_in_context(const stand_in_result& result);

#endif  // ORLENT_TRANSCRIBER_TESTING_WHISPER_RESULTS_STAND_IN_H_
