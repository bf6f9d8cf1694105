// bench_model_speed MODEL [THREADS [TOKENS [RUNS]]]
// bench_model_speed --fma-peak [THREADS]
//
// The recognition library's two costs for one model file, with the
// program's default context (flash attention on, CPU only): the encoder's
// time for one 30-second window (best of RUNS, 2 by default, after the
// window's spectrogram is made), and the decoder's time per token over
// TOKENS single-token steps (64 by default) after a start-of-transcript
// prompt, as greedy decoding runs them. Prints "key value" lines: the
// model's shape and ftype, encoder_ms, decoder_ms_per_token, the encoder's
// arithmetic (multiply-adds counted from the shape) as encoder_gflops, the
// model buffers the library made (a repacked CPU buffer means its
// interleaved matrix kernels run) and its system information (the CPU
// back end's instruction-set level).
//
// --fma-peak: the machine's single-precision FMA peak with THREADS threads
// (2 by default): each runs independent 16-wide (AVX-512) or 8-wide (AVX2)
// fused multiply-adds for half a second. Prints peak_fp32_gflops.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <immintrin.h>

#include "ggml-backend.h"
#include "whisper.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

std::string g_buffers;  // the loader's buffer lines

void KeepBufferLines(ggml_log_level, const char* text, void*) {
  const std::string line = text;
  if (line.find("buffer size") != std::string::npos || line.find("total size") != std::string::npos) {
    g_buffers += line;
  }
}

// Twelve independent chains hide the FMA latency on every core we know.
__attribute__((target("avx512f"))) double FmaLoop512(long iterations) {
  __m512 acc[12];
  for (int i = 0; i < 12; ++i) acc[i] = _mm512_set1_ps(1.0f + i * 1e-3f);
  const __m512 a = _mm512_set1_ps(0.999999f), b = _mm512_set1_ps(1e-7f);
  for (long n = 0; n < iterations; ++n) {
    for (int i = 0; i < 12; ++i) acc[i] = _mm512_fmadd_ps(acc[i], a, b);
  }
  float lanes[16];
  __m512 sum = acc[0];
  for (int i = 1; i < 12; ++i) sum = _mm512_add_ps(sum, acc[i]);
  _mm512_storeu_ps(lanes, sum);
  double total = 0;
  for (float v : lanes) total += v;
  return total;
}

__attribute__((target("avx2,fma"))) double FmaLoop256(long iterations) {
  __m256 acc[12];
  for (int i = 0; i < 12; ++i) acc[i] = _mm256_set1_ps(1.0f + i * 1e-3f);
  const __m256 a = _mm256_set1_ps(0.999999f), b = _mm256_set1_ps(1e-7f);
  for (long n = 0; n < iterations; ++n) {
    for (int i = 0; i < 12; ++i) acc[i] = _mm256_fmadd_ps(acc[i], a, b);
  }
  float lanes[8];
  __m256 sum = acc[0];
  for (int i = 1; i < 12; ++i) sum = _mm256_add_ps(sum, acc[i]);
  _mm256_storeu_ps(lanes, sum);
  double total = 0;
  for (float v : lanes) total += v;
  return total;
}

int FmaPeak(int threads) {
  const bool wide = __builtin_cpu_supports("avx512f");
  if (!wide && !(__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))) {
    std::fprintf(stderr, "bench_model_speed: no AVX2 with FMA here\n");
    return 1;
  }
  const int lanes = wide ? 16 : 8;
  // Calibrate on one thread to about half a second.
  long iterations = 1 << 20;
  double ms = 0;
  while (true) {
    const auto start = Clock::now();
    volatile double sink = wide ? FmaLoop512(iterations) : FmaLoop256(iterations);
    (void)sink;
    ms = MillisecondsSince(start);
    if (ms > 100) break;
    iterations *= 4;
  }
  iterations = static_cast<long>(iterations * 500 / ms);
  std::atomic<int> ready{0};
  std::vector<std::thread> workers;
  std::vector<double> seconds(threads);
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      ready.fetch_add(1);
      while (ready.load() < threads) {
      }
      const auto start = Clock::now();
      volatile double sink = wide ? FmaLoop512(iterations) : FmaLoop256(iterations);
      (void)sink;
      seconds[t] = MillisecondsSince(start) / 1000;
    });
  }
  for (std::thread& w : workers) w.join();
  const double slowest = *std::max_element(seconds.begin(), seconds.end());
  const double flops = 2.0 * lanes * 12 * static_cast<double>(iterations) * threads;
  std::printf("fma_width %d\nthreads %d\npeak_fp32_gflops %.1f\n", lanes, threads, flops / slowest / 1e9);
  return 0;
}

// Multiply-adds of one encoder window, as floating-point operations (2 per
// multiply-add): the two convolutions, then per layer the four attention
// projections and the MLP (12 n^2 per position) and the attention itself
// (scores and weighted sum, 2 ctx n per position).
double EncoderFlops(whisper_context* ctx) {
  const double n = whisper_model_n_audio_state(ctx), t = whisper_model_n_audio_ctx(ctx);
  const double mels = whisper_model_n_mels(ctx), layers = whisper_model_n_audio_layer(ctx);
  const double convolutions = 2 * 3 * mels * n * (2 * t) + 2 * 3 * n * n * t;
  const double per_layer = 2 * t * 12 * n * n + 2 * 2 * t * t * n;
  return convolutions + layers * per_layer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--fma-peak") {
    return FmaPeak(argc >= 3 ? std::atoi(argv[2]) : 2);
  }
  if (argc < 2 || argc > 5) {
    std::fprintf(stderr, "usage: %s MODEL [THREADS [TOKENS [RUNS]]]\n       %s --fma-peak [THREADS]\n",
                 argv[0], argv[0]);
    return 2;
  }
  const int threads = argc >= 3 ? std::atoi(argv[2]) : 2;
  const int tokens = argc >= 4 ? std::atoi(argv[3]) : 64;
  const int runs = argc >= 5 ? std::atoi(argv[4]) : 2;

  whisper_log_set(KeepBufferLines, nullptr);
  ggml_backend_load_all();
  whisper_context_params cparams = whisper_context_default_params();
  cparams.use_gpu = false;
  whisper_context* ctx = whisper_init_from_file_with_params(argv[1], cparams);
  if (!ctx) {
    std::fprintf(stderr, "bench_model_speed: cannot load '%s'\n", argv[1]);
    return 1;
  }

  // A 30 s window of a quiet tone: the encoder's cost does not depend on
  // what it hears.
  std::vector<float> window(30 * WHISPER_SAMPLE_RATE);
  for (size_t i = 0; i < window.size(); ++i) {
    window[i] = 0.1f * std::sin(2 * 3.14159265 * 440 * i / WHISPER_SAMPLE_RATE);
  }
  if (whisper_pcm_to_mel(ctx, window.data(), static_cast<int>(window.size()), threads) != 0) {
    std::fprintf(stderr, "bench_model_speed: no spectrogram\n");
    return 1;
  }
  double encoder_ms = 1e300;
  for (int r = 0; r < runs; ++r) {
    const auto start = Clock::now();
    if (whisper_encode(ctx, 0, threads) != 0) {
      std::fprintf(stderr, "bench_model_speed: the encoder failed\n");
      return 1;
    }
    encoder_ms = std::min(encoder_ms, MillisecondsSince(start));
  }

  // The prompt greedy decoding starts from, then one token a step; the
  // token fed back is the likeliest but for the special ones, so every
  // step is an ordinary one.
  std::vector<whisper_token> prompt = {whisper_token_sot(ctx)};
  if (whisper_is_multilingual(ctx)) {
    prompt.push_back(whisper_token_lang(ctx, whisper_lang_id("en")));
    prompt.push_back(whisper_token_transcribe(ctx));
  }
  if (whisper_decode(ctx, prompt.data(), static_cast<int>(prompt.size()), 0, threads) != 0) {
    std::fprintf(stderr, "bench_model_speed: the decoder failed\n");
    return 1;
  }
  const int n_ordinary = whisper_token_eot(ctx);
  int n_past = static_cast<int>(prompt.size());
  const auto start = Clock::now();
  for (int i = 0; i < tokens; ++i) {
    const float* logits = whisper_get_logits(ctx);
    const whisper_token next =
        static_cast<whisper_token>(std::max_element(logits, logits + n_ordinary) - logits);
    if (whisper_decode(ctx, &next, 1, n_past++, threads) != 0) {
      std::fprintf(stderr, "bench_model_speed: the decoder failed at step %d\n", i);
      return 1;
    }
  }
  const double decoder_ms = MillisecondsSince(start) / tokens;

  std::printf("model %s\n", argv[1]);
  std::printf("shape %d layers of %d, %d text layers, %d mel bands, %d tokens\n",
              whisper_model_n_audio_layer(ctx), whisper_model_n_audio_state(ctx),
              whisper_model_n_text_layer(ctx), whisper_model_n_mels(ctx), whisper_n_vocab(ctx));
  std::printf("ftype %d\nthreads %d\n", whisper_model_ftype(ctx), threads);
  std::printf("encoder_ms %.1f\n", encoder_ms);
  std::printf("encoder_gflops %.1f\n", EncoderFlops(ctx) / 1e9);
  std::printf("decoder_tokens %d\ndecoder_ms_per_token %.2f\n", tokens, decoder_ms);
  std::printf("buffers %s", g_buffers.c_str());
  std::printf("system_info %s\n", whisper_print_system_info());
  whisper_free(ctx);
  return 0;
}
