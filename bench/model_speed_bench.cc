// bench_model_speed MODEL [THREADS [TOKENS [RUNS]]]
// bench_model_speed --fma-peak [THREADS]
// bench_model_speed --matmul WIDTH TYPE [THREADS]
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
// interleaved matrix kernels run, and in which layouts), the CPU back end
// the library loaded (its instruction-set variant) and its system
// information.
//
// --fma-peak: the machine's single-precision FMA peak with THREADS threads
// (2 by default): each runs independent 16-wide (AVX-512) or 8-wide (AVX2)
// fused multiply-adds for half a second. Prints peak_fp32_gflops.
//
// --matmul: one encoder MLP product alone on the library's CPU back end, as
// the encoder runs it: a WIDTH x 4*WIDTH weight matrix of TYPE (f16, q8_0,
// ..., in the CPU's repacking buffer where the library would put it) times
// 1500 positions of WIDTH floats; best of 5. Prints matmul_gflops.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <immintrin.h>

#include "ggml-alloc.h"
#include "ggml-backend.h"
#include "ggml.h"
#include "whisper.h"

namespace {

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What the library's log says of where the work runs: the CPU back end it
// loaded (its instruction-set variant), the model's buffers, and the
// interleaved layouts its matrices were repacked into.
std::string g_backend, g_buffers;
std::set<std::string> g_repacked;

void KeepWhereLines(ggml_log_level, const char* text, void*) {
  std::string line = text;
  if (!line.empty() && line.back() == '\n') line.pop_back();
  const size_t with = line.find(" with ");
  if (line.find("loaded CPU backend from") != std::string::npos) {
    g_backend = line.substr(line.find_last_of('/') + 1);
  } else if (line.find("total size") != std::string::npos) {
    g_buffers += (g_buffers.empty() ? "" : "; ") + line.substr(line.find_first_not_of(' ', line.find(':') + 1));
  } else if (line.rfind("repack:", 0) == 0 && with != std::string::npos) {
    g_repacked.insert(line.substr(with + 6));
  }
}

std::string Repacked() {
  std::string layouts;
  for (const std::string& layout : g_repacked) layouts += (layouts.empty() ? "" : ",") + layout;
  return layouts.empty() ? "none" : layouts;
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

int MatmulRate(int width, const std::string& type_name, int threads) {
  ggml_type type = GGML_TYPE_COUNT;
  for (int t = 0; t < GGML_TYPE_COUNT; ++t) {
    const char* name = ggml_type_name(static_cast<ggml_type>(t));
    if (name && type_name == name) type = static_cast<ggml_type>(t);
  }
  if (type == GGML_TYPE_COUNT) {
    std::fprintf(stderr, "bench_model_speed: unknown type '%s'\n", type_name.c_str());
    return 2;
  }
  ggml_log_set(KeepWhereLines, nullptr);
  ggml_backend_load_all();
  ggml_backend_t backend = ggml_backend_init_by_type(GGML_BACKEND_DEVICE_TYPE_CPU, nullptr);
  ggml_backend_dev_t device = ggml_backend_get_device(backend);
  ggml_backend_reg_t reg = ggml_backend_dev_backend_reg(device);
  auto set_threads = reinterpret_cast<ggml_backend_set_n_threads_t>(
      ggml_backend_reg_get_proc_address(reg, "ggml_backend_set_n_threads"));
  if (set_threads) set_threads(backend, threads);

  const int64_t positions = 1500, rows = 4 * width;
  ggml_init_params weights_params = {ggml_tensor_overhead() * 2, nullptr, true};
  ggml_context* weights_ctx = ggml_init(weights_params);
  ggml_tensor* weight = ggml_new_tensor_2d(weights_ctx, type, width, rows);
  ggml_init_params params = {ggml_tensor_overhead() * 8 + ggml_graph_overhead(), nullptr, true};
  ggml_context* ctx = ggml_init(params);
  ggml_tensor* input = ggml_new_tensor_2d(ctx, GGML_TYPE_F32, width, positions);
  ggml_tensor* product = ggml_mul_mat(ctx, weight, input);

  // The weight where the library would keep it: the first of the CPU's
  // extra buffer types that takes this product, else plain memory.
  ggml_backend_buffer_t weight_buffer = nullptr;
  auto extra = reinterpret_cast<ggml_backend_dev_get_extra_bufts_t>(
      ggml_backend_reg_get_proc_address(reg, "ggml_backend_dev_get_extra_bufts"));
  std::string where = "CPU";
  for (ggml_backend_buffer_type_t* buft = extra ? extra(device) : nullptr; buft && *buft; ++buft) {
    weight_buffer = ggml_backend_alloc_ctx_tensors_from_buft(weights_ctx, *buft);
    if (weight_buffer && ggml_backend_dev_supports_op(device, product)) {
      where = ggml_backend_buft_name(*buft);
      break;
    }
    if (weight_buffer) ggml_backend_buffer_free(weight_buffer);
    weight_buffer = nullptr;
    weight->buffer = nullptr;
    weight->data = nullptr;
  }
  if (!weight_buffer) weight_buffer = ggml_backend_alloc_ctx_tensors(weights_ctx, backend);
  ggml_backend_buffer_t buffer = ggml_backend_alloc_ctx_tensors(ctx, backend);

  std::vector<float> values(width * rows);
  for (size_t i = 0; i < values.size(); ++i) values[i] = std::sin(0.37 * i) * 0.05f;
  std::vector<char> stored(ggml_row_size(type, width) * rows);
  if (type == GGML_TYPE_F32) {
    std::memcpy(stored.data(), values.data(), stored.size());
  } else if (type == GGML_TYPE_F16) {
    ggml_fp32_to_fp16_row(values.data(), reinterpret_cast<ggml_fp16_t*>(stored.data()), values.size());
  } else {
    ggml_quantize_chunk(type, values.data(), stored.data(), 0, rows, width, nullptr);
  }
  ggml_backend_tensor_set(weight, stored.data(), 0, stored.size());
  std::vector<float> activations(width * positions);
  for (size_t i = 0; i < activations.size(); ++i) activations[i] = std::cos(0.11 * i);
  ggml_backend_tensor_set(input, activations.data(), 0, activations.size() * sizeof(float));

  ggml_cgraph* graph = ggml_new_graph(ctx);
  ggml_build_forward_expand(graph, product);
  double best_ms = 1e300;
  for (int r = 0; r < 5; ++r) {
    const auto start = Clock::now();
    ggml_backend_graph_compute(backend, graph);
    best_ms = std::min(best_ms, MillisecondsSince(start));
  }
  const double flops = 2.0 * width * rows * positions;
  std::printf("matmul %d x %lld x %lld %s (%s, repacked %s), %d threads\nmatmul_ms %.2f\nmatmul_gflops %.1f\n",
              width, static_cast<long long>(rows), static_cast<long long>(positions), type_name.c_str(),
              where.c_str(), Repacked().c_str(), threads, best_ms, flops / best_ms / 1e6);
  std::printf("cpu_backend %s\n", g_backend.c_str());
  ggml_backend_buffer_free(buffer);
  ggml_backend_buffer_free(weight_buffer);
  ggml_free(ctx);
  ggml_free(weights_ctx);
  ggml_backend_free(backend);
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

// Of those, the weight-matrix products alone (projections and MLP): the
// part --matmul measures.
double EncoderMatrixFlops(whisper_context* ctx) {
  const double n = whisper_model_n_audio_state(ctx), t = whisper_model_n_audio_ctx(ctx);
  return whisper_model_n_audio_layer(ctx) * 2 * t * 12 * n * n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 2 && std::string(argv[1]) == "--fma-peak") {
    return FmaPeak(argc >= 3 ? std::atoi(argv[2]) : 2);
  }
  if (argc >= 4 && std::string(argv[1]) == "--matmul") {
    return MatmulRate(std::atoi(argv[2]), argv[3], argc >= 5 ? std::atoi(argv[4]) : 2);
  }
  if (argc < 2 || argc > 5) {
    std::fprintf(stderr,
                 "usage: %s MODEL [THREADS [TOKENS [RUNS]]]\n       %s --fma-peak [THREADS]\n"
                 "       %s --matmul WIDTH TYPE [THREADS]\n",
                 argv[0], argv[0], argv[0]);
    return 2;
  }
  const int threads = argc >= 3 ? std::atoi(argv[2]) : 2;
  const int tokens = argc >= 4 ? std::atoi(argv[3]) : 64;
  const int runs = argc >= 5 ? std::atoi(argv[4]) : 2;

  whisper_log_set(KeepWhereLines, nullptr);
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
  std::printf("encoder_matrix_gflops %.1f\n", EncoderMatrixFlops(ctx) / 1e9);
  std::printf("width %d\n", whisper_model_n_audio_state(ctx));
  std::printf("decoder_tokens %d\ndecoder_ms_per_token %.2f\n", tokens, decoder_ms);
  std::printf("cpu_backend %s\n", g_backend.c_str());
  std::printf("buffers %s\n", g_buffers.c_str());
  std::printf("repacked %s\n", Repacked().c_str());
  std::printf("system_info %s\n", whisper_print_system_info());
  whisper_free(ctx);
  return 0;
}
