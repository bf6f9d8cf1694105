#include "linear_resampler.h"

#include <cstddef>
#include <cstdint>

namespace {

ma_linear_resampler_config linear_config(const ma_resampler_config* config) {
  ma_linear_resampler_config linear =
      ma_linear_resampler_config_init(config->format, config->channels, config->sampleRateIn, config->sampleRateOut);
  linear.lpfOrder = config->linear.lpfOrder;
  return linear;
}

// The heap miniaudio hands the backend holds the resampler record, then the
// resampler's own heap. The heap's start may be unaligned (it follows the
// channel converter's part of one block).
constexpr size_t kAlign = 64;
constexpr size_t kRecordBytes = (sizeof(ma_linear_resampler) + kAlign - 1) / kAlign * kAlign;

ma_linear_resampler* record_in(void* heap) {
  const uintptr_t at = (reinterpret_cast<uintptr_t>(heap) + kAlign - 1) / kAlign * kAlign;
  return reinterpret_cast<ma_linear_resampler*>(at);
}

ma_result heap_size(void*, const ma_resampler_config* config, size_t* bytes) {
  const ma_linear_resampler_config linear = linear_config(config);
  size_t linear_bytes = 0;
  const ma_result result = ma_linear_resampler_get_heap_size(&linear, &linear_bytes);
  if (result != MA_SUCCESS) return result;
  *bytes = kAlign + kRecordBytes + linear_bytes;
  return MA_SUCCESS;
}

ma_result init(void*, const ma_resampler_config* config, void* heap, ma_resampling_backend** backend) {
  ma_linear_resampler* resampler = record_in(heap);
  const ma_linear_resampler_config linear = linear_config(config);
  const ma_result result =
      ma_linear_resampler_init_preallocated(&linear, reinterpret_cast<char*>(resampler) + kRecordBytes, resampler);
  if (result != MA_SUCCESS) return result;
  *backend = resampler;
  return MA_SUCCESS;
}

void uninit(void*, ma_resampling_backend* backend, const ma_allocation_callbacks* callbacks) {
  ma_linear_resampler_uninit(static_cast<ma_linear_resampler*>(backend), callbacks);
}

// One biquad of the low-pass filter: coefficients and, per channel, its two
// state values.
template <int C>
struct biquad {
  float b0, b1, b2, a1, a2;
  float r1[C], r2[C];

  void load(const ma_biquad& bq) {
    b0 = bq.b0.f32;
    b1 = bq.b1.f32;
    b2 = bq.b2.f32;
    a1 = bq.a1.f32;
    a2 = bq.a2.f32;
    for (int c = 0; c < C; c++) {
      r1[c] = bq.pR1[c].f32;
      r2[c] = bq.pR2[c].f32;
    }
  }
  void store(ma_biquad& bq) const {
    for (int c = 0; c < C; c++) {
      bq.pR1[c].f32 = r1[c];
      bq.pR2[c].f32 = r2[c];
    }
  }
  // Transposed direct form II, as miniaudio writes it.
  float run(int c, float x) {
    const float y = b0 * x + r1[c];
    r1[c] = b1 * x - a1 * y + r2[c];
    r2[c] = b2 * x - a2 * y;
    return y;
  }
};

// miniaudio's f32 loops (downsampling filters each input frame, upsampling
// each output frame) for C channels and two biquads.
template <int C, bool kDown>
void process_f32(ma_linear_resampler* r, const float* in, ma_uint64* in_count, float* out, ma_uint64* out_count) {
  biquad<C> q0, q1;
  q0.load(r->lpf.pLPF2[0].bq);
  q1.load(r->lpf.pLPF2[1].bq);
  float x0[C], x1[C];
  for (int c = 0; c < C; c++) {
    x0[c] = r->x0.f32[c];
    x1[c] = r->x1.f32[c];
  }
  ma_uint32 time_int = r->inTimeInt;
  ma_uint32 time_frac = r->inTimeFrac;
  const ma_uint32 advance_int = r->inAdvanceInt;
  const ma_uint32 advance_frac = r->inAdvanceFrac;
  const ma_uint32 rate_out = r->config.sampleRateOut;
  const ma_uint64 frames_in = *in_count;
  const ma_uint64 frames_out = *out_count;
  ma_uint64 done_in = 0;
  ma_uint64 done_out = 0;

  while (done_out < frames_out) {
    while (time_int > 0 && done_in < frames_in) {
      for (int c = 0; c < C; c++) {
        x0[c] = x1[c];
        x1[c] = in[c];
        if (kDown) x1[c] = q1.run(c, q0.run(c, x1[c]));
      }
      in += C;
      done_in++;
      time_int--;
    }
    if (time_int > 0) break;  // out of input

    const float a = static_cast<float>(time_frac) / rate_out;
    for (int c = 0; c < C; c++) {
      const float step = (x1[c] - x0[c]) * a;
      float y = x0[c] + step;
      if (!kDown) y = q1.run(c, q0.run(c, y));
      out[c] = y;
    }
    out += C;
    done_out++;

    time_int += advance_int;
    time_frac += advance_frac;
    if (time_frac >= rate_out) {
      time_frac -= rate_out;
      time_int += 1;
    }
  }

  for (int c = 0; c < C; c++) {
    r->x0.f32[c] = x0[c];
    r->x1.f32[c] = x1[c];
  }
  q0.store(r->lpf.pLPF2[0].bq);
  q1.store(r->lpf.pLPF2[1].bq);
  r->inTimeInt = time_int;
  r->inTimeFrac = time_frac;
  *in_count = done_in;
  *out_count = done_out;
}

template <int C>
void process_channels(ma_linear_resampler* r, const float* in, ma_uint64* in_count, float* out, ma_uint64* out_count) {
  if (r->config.sampleRateIn > r->config.sampleRateOut) {
    process_f32<C, true>(r, in, in_count, out, out_count);
  } else {
    process_f32<C, false>(r, in, in_count, out, out_count);
  }
}

ma_result process(void*, ma_resampling_backend* backend, const void* in, ma_uint64* in_count, void* out,
                  ma_uint64* out_count) {
  ma_linear_resampler* r = static_cast<ma_linear_resampler*>(backend);
  // The shape of the loops above: both buffers present (miniaudio also
  // accepts none for either), f32, the filter of two biquads, and a real
  // rate change (at equal rates miniaudio does not filter).
  const bool specialised = in != nullptr && out != nullptr && in_count != nullptr && out_count != nullptr &&
                           r->config.format == ma_format_f32 && r->lpf.lpf1Count == 0 && r->lpf.lpf2Count == 2 &&
                           r->config.sampleRateIn != r->config.sampleRateOut;
  if (specialised && r->config.channels == 1) {
    process_channels<1>(r, static_cast<const float*>(in), in_count, static_cast<float*>(out), out_count);
    return MA_SUCCESS;
  }
  if (specialised && r->config.channels == 2) {
    process_channels<2>(r, static_cast<const float*>(in), in_count, static_cast<float*>(out), out_count);
    return MA_SUCCESS;
  }
  return ma_linear_resampler_process_pcm_frames(r, in, in_count, out, out_count);
}

ma_result set_rate(void*, ma_resampling_backend* backend, ma_uint32 rate_in, ma_uint32 rate_out) {
  return ma_linear_resampler_set_rate(static_cast<ma_linear_resampler*>(backend), rate_in, rate_out);
}

ma_uint64 input_latency(void*, const ma_resampling_backend* backend) {
  return ma_linear_resampler_get_input_latency(static_cast<const ma_linear_resampler*>(backend));
}

ma_uint64 output_latency(void*, const ma_resampling_backend* backend) {
  return ma_linear_resampler_get_output_latency(static_cast<const ma_linear_resampler*>(backend));
}

ma_result required_input(void*, const ma_resampling_backend* backend, ma_uint64 out_frames, ma_uint64* in_frames) {
  return ma_linear_resampler_get_required_input_frame_count(static_cast<const ma_linear_resampler*>(backend),
                                                            out_frames, in_frames);
}

ma_result expected_output(void*, const ma_resampling_backend* backend, ma_uint64 in_frames, ma_uint64* out_frames) {
  return ma_linear_resampler_get_expected_output_frame_count(static_cast<const ma_linear_resampler*>(backend),
                                                             in_frames, out_frames);
}

ma_result reset(void*, ma_resampling_backend* backend) {
  return ma_linear_resampler_reset(static_cast<ma_linear_resampler*>(backend));
}

ma_resampling_backend_vtable backend_table = {heap_size,      init,           uninit,          process,
                                              set_rate,       input_latency,  output_latency,  required_input,
                                              expected_output, reset};

}  // namespace

ma_resampling_backend_vtable* linear_resampler_backend() { return &backend_table; }

void linear_resampler_attach(ma_decoder_config* config) {
  config->resampling.algorithm = ma_resample_algorithm_custom;
  config->resampling.pBackendVTable = &backend_table;
  config->resampling.pBackendUserData = nullptr;
}
