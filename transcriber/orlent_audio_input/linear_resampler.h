// miniaudio's linear resampler, faster, as a custom resampling backend.
//
// The backend is a ma_linear_resampler: it is set up, reports its latencies
// and frame counts, changes rate and resets through miniaudio's own
// functions. Only processing differs: for 32-bit float frames of one or two
// channels and the default fourth-order low-pass filter (two biquads), it
// runs a loop specialised for that shape, with the filter state in locals,
// that performs the same floating-point operations in the same order as
// miniaudio's generic loop. Its output is therefore bit for bit the same
// (the build keeps both from contracting multiply-adds); every other shape
// goes to miniaudio's loop.
//
// The table is static; the config may be copied and used from any thread.

#pragma once

#include <miniaudio.h>

// The backend's table, for a ma_resampler_config with
// ma_resample_algorithm_custom.
ma_resampling_backend_vtable* linear_resampler_backend();

// Makes `config`'s decoder resample with it.
void linear_resampler_attach(ma_decoder_config* config);
