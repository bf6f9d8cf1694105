// The live segment printer and progress reporter: the two callbacks the
// driver registers with the recognition library for each input file.

#ifndef ORLENT_TRANSCRIBER_SEGMENT_PRINTER_H_
#define ORLENT_TRANSCRIBER_SEGMENT_PRINTER_H_

#include <cstdint>
#include <vector>

#include "whisper.h"
#include "whisper_params.h"

// User data of both callbacks. The driver owns it; it lives for the
// recognition of one file. The callbacks run on the driver's thread.
struct print_callback_data {
  const whisper_params* params = nullptr;
  const std::vector<std::vector<float>>* stereo_channels = nullptr;
  int32_t progress_mark = 0;
};

void whisper_print_segment_callback(whisper_context* ctx, whisper_state* state, int n_new, void* user_data);
void whisper_print_progress_callback(whisper_context* ctx, whisper_state* state, int progress, void* user_data);

#endif  // ORLENT_TRANSCRIBER_SEGMENT_PRINTER_H_
