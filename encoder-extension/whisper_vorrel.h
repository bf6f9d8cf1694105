// whisper_vorrel.h: the external encoder. Runs the recognition library's
// audio encoder through a dispatch library loaded at run time (path in
// VORREL_DYLIB), from an encoder directory holding ports.txt, model.mil,
// cache and pos.f16.
//
// The recognition library calls these from three hooks: state creation
// (init), each encoder pass (encode) and state release (free). One context
// belongs to one library state and is used only by the thread running that
// state; nothing here is shared between contexts, and there are no locks.
//
// Every message goes to standard error and begins "vorrel: ".

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "ane_dispatch.h"

struct whisper_vorrel_context {
  void* library = nullptr;  // dlopen handle of the dispatch library
  void* program = nullptr;  // compiled program, null until compiled

  ane_e5rt_program_set_input_fp16_fn set_input = nullptr;
  ane_e5rt_program_get_output_fp16_fn get_output = nullptr;
  ane_e5rt_program_execute_fn execute = nullptr;
  ane_e5rt_program_release_fn release = nullptr;

  // Port names and half-precision element counts from ports.txt.
  std::string mel_port, pos_port, out_port;
  size_t mel_count = 0, pos_count = 0, out_count = 0;

  // Staging buffers, sized at set-up and reused by every pass.
  std::unique_ptr<uint16_t[]> mel_staging;  // mel_count values
  std::unique_ptr<uint16_t[]> out_staging;  // out_count values
};

// Loads the dispatch library, reads `directory`'s ports.txt, compiles
// model.mil and feeds it pos.f16 once. `out_capacity` is the number of floats
// the library's encoder output holds (audio context times state width); a
// larger output count is refused. Returns null on any failure, after printing
// why (except for a malformed ports.txt, which fails silently) and releasing
// whatever was acquired. The caller owns the result; release it with
// whisper_vorrel_free.
whisper_vorrel_context* whisper_vorrel_init(const char* directory, size_t out_capacity);

// Releases the program (only if one was compiled), closes the dispatch
// library and frees the context. Null is ignored.
void whisper_vorrel_free(whisper_vorrel_context* ctx);

// One encoder pass. `mel` holds frames x bands floats (bands rows of frames
// values); `out` receives the program's output widened to floats and holds
// `out_capacity` floats. Returns false, after a message and without touching
// the dispatch library or `out`, when the window's size differs from the
// declared input count or the output count exceeds `out_capacity`; the
// library then fails the pass.
bool whisper_vorrel_encode(whisper_vorrel_context* ctx, int64_t frames, int64_t bands,
                           const float* mel, float* out, size_t out_capacity);
