#include "segment_printer.h"

// The console printer arrives in its own change; until then nothing is printed.
void whisper_print_segment_callback(whisper_context*, whisper_state*, int, void*) {}
void whisper_print_progress_callback(whisper_context*, whisper_state*, int, void*) {}
