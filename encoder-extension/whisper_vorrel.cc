#include "whisper_vorrel.h"

#include <dlfcn.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "half_precision.h"

namespace {

// The compile entry point's option argument; its meaning belongs to the
// dispatch library.
constexpr int kCompileOption = 4;

// Reads one "name count" pair of ports.txt.
bool read_port(FILE* file, std::string* name, size_t* count) {
  char text[256];
  if (std::fscanf(file, "%255s %zu", text, count) != 2) return false;
  *name = text;
  return true;
}

struct context_free {
  void operator()(whisper_vorrel_context* ctx) const { whisper_vorrel_free(ctx); }
};
using context_owner = std::unique_ptr<whisper_vorrel_context, context_free>;

struct file_close {
  void operator()(FILE* file) const { std::fclose(file); }
};
using file_owner = std::unique_ptr<FILE, file_close>;

// `count` half-precision values, uninitialised; null when there is no room.
std::unique_ptr<uint16_t[]> halves(size_t count) {
  return std::unique_ptr<uint16_t[]>(new (std::nothrow) uint16_t[count]);
}

// Looks up the dispatch library's entry points; the compile one is needed at
// set-up only and is not kept.
bool load_symbols(whisper_vorrel_context* ctx, ane_e5rt_program_compile_fn* compile) {
  *compile = reinterpret_cast<ane_e5rt_program_compile_fn>(dlsym(ctx->library, "ane_e5rt_program_compile"));
  ctx->set_input = reinterpret_cast<ane_e5rt_program_set_input_fp16_fn>(
      dlsym(ctx->library, "ane_e5rt_program_set_input_fp16"));
  ctx->get_output = reinterpret_cast<ane_e5rt_program_get_output_fp16_fn>(
      dlsym(ctx->library, "ane_e5rt_program_get_output_fp16"));
  ctx->execute = reinterpret_cast<ane_e5rt_program_execute_fn>(dlsym(ctx->library, "ane_e5rt_program_execute"));
  ctx->release = reinterpret_cast<ane_e5rt_program_release_fn>(dlsym(ctx->library, "ane_e5rt_program_release"));
  if (*compile == nullptr || ctx->set_input == nullptr || ctx->get_output == nullptr || ctx->execute == nullptr ||
      ctx->release == nullptr) {
    std::fprintf(stderr, "vorrel: missing dispatch symbols\n");
    return false;
  }
  return true;
}

// Reads the three ports of `dir`/ports.txt into `ctx` and checks their
// counts. A malformed file fails without a message.
bool read_ports(const std::string& dir, size_t out_capacity, whisper_vorrel_context* ctx) {
  const file_owner ports(std::fopen((dir + "/ports.txt").c_str(), "r"));
  if (ports == nullptr) {
    std::fprintf(stderr, "vorrel: no ports.txt in %s\n", dir.c_str());
    return false;
  }
  if (!read_port(ports.get(), &ctx->mel_port, &ctx->mel_count) ||
      !read_port(ports.get(), &ctx->pos_port, &ctx->pos_count) ||
      !read_port(ports.get(), &ctx->out_port, &ctx->out_count)) {
    return false;
  }

  // A count whose byte size does not fit a size_t (for example "-1", which
  // "%zu" reads as the largest value) cannot describe a buffer.
  const size_t max_count = SIZE_MAX / sizeof(uint16_t);
  const struct {
    const std::string& port;
    size_t count;
  } declared[] = {{ctx->mel_port, ctx->mel_count}, {ctx->pos_port, ctx->pos_count}, {ctx->out_port, ctx->out_count}};
  for (const auto& d : declared) {
    if (d.count > max_count) {
      std::fprintf(stderr, "vorrel: %s size %zu too large\n", d.port.c_str(), d.count);
      return false;
    }
  }
  // Every pass writes out_count floats into the library's encoder output.
  if (ctx->out_count > out_capacity) {
    std::fprintf(stderr, "vorrel: out size %zu exceeds encoder output %zu\n", ctx->out_count, out_capacity);
    return false;
  }
  return true;
}

// Compiles `dir`/model.mil (cache in `dir`/cache) for the ports of `ctx`.
bool compile_program(ane_e5rt_program_compile_fn compile, const std::string& dir, whisper_vorrel_context* ctx) {
  const std::string program_path = dir + "/model.mil";
  const std::string cache_path = dir + "/cache";
  const char* input_names[2] = {ctx->mel_port.c_str(), ctx->pos_port.c_str()};
  const size_t input_bytes[2] = {ctx->mel_count * sizeof(uint16_t), ctx->pos_count * sizeof(uint16_t)};
  const char* output_names[1] = {ctx->out_port.c_str()};
  const size_t output_bytes[1] = {ctx->out_count * sizeof(uint16_t)};
  ctx->program = compile(program_path.c_str(), cache_path.c_str(), kCompileOption, input_names, input_bytes, 2,
                         output_names, output_bytes, 1);
  if (ctx->program == nullptr) {
    std::fprintf(stderr, "vorrel: compile failed\n");
    return false;
  }
  return true;
}

// Positional values: read from `dir`/pos.f16 once, handed over once.
bool feed_positions(const std::string& dir, whisper_vorrel_context* ctx) {
  const std::unique_ptr<uint16_t[]> pos = halves(ctx->pos_count);
  if (pos == nullptr) {
    std::fprintf(stderr, "vorrel: out of memory\n");
    return false;
  }
  const file_owner file(std::fopen((dir + "/pos.f16").c_str(), "rb"));
  if (file == nullptr || std::fread(pos.get(), sizeof(uint16_t), ctx->pos_count, file.get()) != ctx->pos_count) {
    std::fprintf(stderr, "vorrel: pos.f16 read failed\n");
    return false;
  }
  ctx->set_input(ctx->program, ctx->pos_port.c_str(), pos.get(), ctx->pos_count);
  return true;
}

}  // namespace

whisper_vorrel_context* whisper_vorrel_init(const char* directory, size_t out_capacity) {
  const char* dylib = std::getenv("VORREL_DYLIB");
  if (dylib == nullptr) {
    std::fprintf(stderr, "vorrel: set VORREL_DYLIB to libane_e5rt_dispatch.dylib\n");
    return nullptr;
  }

  void* library = dlopen(dylib, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    std::fprintf(stderr, "vorrel: dlopen(%s) failed: %s\n", dylib, dlerror());
    return nullptr;
  }

  // From here on the owner releases whatever has been acquired.
  context_owner ctx(new (std::nothrow) whisper_vorrel_context);
  if (ctx == nullptr) {
    dlclose(library);
    std::fprintf(stderr, "vorrel: out of memory\n");
    return nullptr;
  }
  ctx->library = library;

  const std::string dir = directory;
  ane_e5rt_program_compile_fn compile = nullptr;
  if (!load_symbols(ctx.get(), &compile) || !read_ports(dir, out_capacity, ctx.get()) ||
      !compile_program(compile, dir, ctx.get()) || !feed_positions(dir, ctx.get())) {
    return nullptr;
  }

  ctx->mel_staging = halves(ctx->mel_count);
  ctx->out_staging = halves(ctx->out_count);
  if (ctx->mel_staging == nullptr || ctx->out_staging == nullptr) {
    std::fprintf(stderr, "vorrel: out of memory\n");
    return nullptr;
  }

  std::fprintf(stderr, "vorrel: encoder ready (mel=%s pos=%s out=%s)\n", ctx->mel_port.c_str(),
               ctx->pos_port.c_str(), ctx->out_port.c_str());
  return ctx.release();
}

void whisper_vorrel_free(whisper_vorrel_context* ctx) {
  if (ctx == nullptr) return;
  if (ctx->program != nullptr) ctx->release(ctx->program);
  dlclose(ctx->library);
  delete ctx;
}

bool whisper_vorrel_encode(whisper_vorrel_context* ctx, int64_t frames, int64_t bands,
                           const float* mel, float* out, size_t out_capacity) {
  const size_t n_mel = static_cast<size_t>(frames) * static_cast<size_t>(bands);
  if (n_mel != ctx->mel_count) {
    std::fprintf(stderr, "vorrel: mel size %zu != %zu\n", n_mel, ctx->mel_count);
    return false;
  }
  // The library's encoder output shrinks with a reduced audio context.
  if (ctx->out_count > out_capacity) {
    std::fprintf(stderr, "vorrel: out size %zu exceeds encoder output %zu\n", ctx->out_count,
                 out_capacity);
    return false;
  }

  halves_from_floats(mel, ctx->mel_staging.get(), n_mel);
  ctx->set_input(ctx->program, ctx->mel_port.c_str(), ctx->mel_staging.get(), n_mel);
  ctx->execute(ctx->program);
  ctx->get_output(ctx->program, ctx->out_port.c_str(), ctx->out_staging.get(), ctx->out_count);
  floats_from_halves(ctx->out_staging.get(), out, ctx->out_count);
  return true;
}
