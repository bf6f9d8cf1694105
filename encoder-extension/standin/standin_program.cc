/*
 * Turns a small text file into a runnable standin_program that maps half-precision inputs to
 * half-precision output. load_standin_program picks the implementation by the first word; for the
 * encoder it also loads the model's weights and checks that the needed tensors are present before
 * handing the program out. The encoder's run then goes through two convolutions, the positional
 * input, the layers and a final norm, working in float and rounding to half at chosen points.
 * read_model_tensor shares the same model loader but keeps only what matches the requested name.
 */
#include "standin_program.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "testing/float16_reference.h"

namespace {

// The value as the library's f16 matrix products see it.
float round_half(float v) { return static_cast<float>(static_cast<_Float16>(v)); }

class mix_program : public standin_program {
 public:
  void run(const std::vector<std::vector<uint16_t>>& inputs, std::vector<uint16_t>& out) override {
    const auto& mel = inputs[0];
    const auto& pos = inputs[1];
    for (size_t i = 0; i < out.size(); ++i) {
      // The modulo repeats an input that is shorter than the output, and the empty check keeps it
      // from dividing by zero. With mel 1.0 and pos 0.25 the result is 0.5.
      const float m = mel.empty() ? 0.0f : widen(mel[i % mel.size()]);
      const float p = pos.empty() ? 0.0f : widen(pos[i % pos.size()]);
      out[i] = narrow(m - 2.0f * p);
    }
  }
};

// ---------------------------------------------------------------------------
// The Whisper audio encoder, from the weights of a model file.
// ---------------------------------------------------------------------------

struct tensor {
  // A matrix with dims {in, out} stores its weights output by output, so the weight from input i
  // to output o is values[o * in + i].
  std::vector<int32_t> dims;  // innermost first
  std::vector<float> values;
};

struct model_file {
  int32_t n_audio_ctx = 0, n_audio_state = 0, n_audio_head = 0, n_audio_layer = 0, n_mels = 0;
  std::map<std::string, tensor> tensors;
};

template <typename T>
bool read_value(std::ifstream& in, T* value) {
  // Copies raw bytes in the machine's byte order; false means the stream ended or failed before
  // the whole value was read.
  return static_cast<bool>(in.read(reinterpret_cast<char*>(value), sizeof *value));
}

bool load_model(const std::string& path, model_file* model, std::string* why,
                const std::string& prefix = "encoder.") {
  // The file has no index, so it is read front to back: header, a numeric table, the tokens, then
  // tensors until the end. Each section must be consumed or skipped by its exact size for the next
  // one to line up.
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    *why = "cannot open model " + path;
    return false;
  }
  uint32_t magic = 0;
  int32_t hparams[11];
  if (!read_value(in, &magic) || magic != 0x67676d6cu ||
      !in.read(reinterpret_cast<char*>(hparams), sizeof hparams)) {
    *why = "not a ggml model: " + path;
    return false;
  }
  model->n_audio_ctx = hparams[1];
  model->n_audio_state = hparams[2];
  model->n_audio_head = hparams[3];
  model->n_audio_layer = hparams[4];
  model->n_mels = hparams[9];

  int32_t n_mel = 0, n_fft = 0, n_tokens = 0;
  read_value(in, &n_mel);
  read_value(in, &n_fft);
  // The table is skipped, not read. The cast comes first so that the product is computed in the
  // wider offset type and not in 32 bits.
  in.seekg(static_cast<std::streamoff>(n_mel) * n_fft * 4, std::ios::cur);
  read_value(in, &n_tokens);
  // Testing the stream as well stops the loop early when the file ends before the announced number
  // of tokens.
  for (int32_t i = 0; i < n_tokens && in; ++i) {
    uint32_t length = 0;
    read_value(in, &length);
    in.seekg(length, std::ios::cur);
  }

  while (true) {
    int32_t n_dims = 0, name_length = 0, type = 0;
    // No tensor count is read, so failing to read another n_dims is the normal way out of the
    // loop.
    if (!read_value(in, &n_dims)) break;
    read_value(in, &name_length);
    read_value(in, &type);
    tensor t;
    t.dims.resize(n_dims);
    size_t count = 1;
    for (int32_t& d : t.dims) {
      read_value(in, &d);
      count *= static_cast<size_t>(d);
    }
    std::string name(name_length, '\0');
    in.read(name.data(), name_length);
    // Type 0 holds 32-bit floats and type 1 halves. Any other type is refused, because the size of
    // its data, and so the start of the next tensor, would be unknown here.
    if (!in || (type != 0 && type != 1)) {
      *why = "unreadable tensor in " + path;
      return false;
    }
    t.values.resize(count);
    if (type == 0) {
      in.read(reinterpret_cast<char*>(t.values.data()), count * 4);
    } else {
      std::vector<uint16_t> halves(count);
      in.read(reinterpret_cast<char*>(halves.data()), count * 2);
      for (size_t i = 0; i < count; ++i) t.values[i] = widen(halves[i]);
    }
    if (!in) {
      *why = "truncated tensor " + name + " in " + path;
      return false;
    }
    // rfind with position 0 is a starts-with test. Tensors that don't match have still been read,
    // which leaves the stream at the next record. If a name occurs twice, emplace keeps the first.
    if (name.rfind(prefix, 0) == 0) model->tensors.emplace(name, std::move(t));
  }
  return true;
}

// The tanh approximation of GELU, not the exact form with the error function; gelu(1) is about
// 0.841.
float gelu(float x) {
  constexpr float kSqrt2OverPi = 0.79788456080286535588f;
  return 0.5f * x * (1.0f + std::tanh(kSqrt2OverPi * x * (1.0f + 0.044715f * x * x)));
}

// rows x width, normalised per row, then scaled and shifted.
void layer_norm(std::vector<float>& x, size_t width, const tensor& w, const tensor& b) {
  for (size_t r = 0; r < x.size() / width; ++r) {
    float* row = &x[r * width];
    // Sums are kept in double to limit rounding error over wide rows.
    double mean = 0, var = 0;
    for (size_t i = 0; i < width; ++i) mean += row[i];
    mean /= width;
    for (size_t i = 0; i < width; ++i) var += (row[i] - mean) * (row[i] - mean);
    var /= width;
    // The small term keeps the scale finite for a constant row, whose variance is 0; such a row
    // comes out as just the shift b. A row {1, 3} has mean 2 and variance 1, so it becomes about
    // {-1, 1} before w and b apply.
    const float scale = static_cast<float>(1.0 / std::sqrt(var + 1e-5));
    for (size_t i = 0; i < width; ++i) {
      row[i] = static_cast<float>(row[i] - mean) * scale * w.values[i] + b.values[i];
    }
  }
}

// y[r][o] = sum_i W[o][i] * x[r][i] (+ bias[o]); W has dims {in, out}. The
// input is rounded to half precision first, as the library's f16 products do.
std::vector<float> linear(const std::vector<float>& x, size_t in, const tensor& w,
                          const tensor* bias) {
  const size_t out = w.dims[1];
  const size_t rows = x.size() / in;
  std::vector<float> xr(x.size());
  // Rounding happens once per input value, before the products; the sums themselves stay in float.
  for (size_t i = 0; i < x.size(); ++i) xr[i] = round_half(x[i]);
  std::vector<float> y(rows * out);
  for (size_t r = 0; r < rows; ++r) {
    const float* xrow = &xr[r * in];
    for (size_t o = 0; o < out; ++o) {
      const float* wrow = &w.values[o * in];
      float sum = 0;
      for (size_t i = 0; i < in; ++i) sum += wrow[i] * xrow[i];
      // A null bias counts as zero, which the key projection relies on.
      y[r * out + o] = sum + (bias ? bias->values[o] : 0.0f);
    }
  }
  return y;
}

// Channel-major input (channels x length) to channel-major output, kernel 3,
// padding 1, then bias and GELU.
std::vector<float> conv_gelu(const std::vector<float>& x, size_t channels, size_t length,
                             const tensor& w, const tensor& b, size_t stride) {
  const size_t out_channels = w.dims[2];
  // With stride 2, an input of 3000 frames gives 1500 outputs.
  const size_t out_length = length / stride;
  std::vector<float> xr(x.size());
  for (size_t i = 0; i < x.size(); ++i) xr[i] = round_half(x[i]);
  std::vector<float> y(out_channels * out_length);
  for (size_t o = 0; o < out_channels; ++o) {
    for (size_t t = 0; t < out_length; ++t) {
      float sum = 0;
      for (size_t c = 0; c < channels; ++c) {
        // Kernels are stored by output channel, then input channel, with three weights each.
        const float* k = &w.values[(o * channels + c) * 3];
        const float* row = &xr[c * length];
        for (int j = 0; j < 3; ++j) {
          // The window is centred on t * stride. For stride 2, t = 0 covers frames -1, 0 and 1,
          // and t = 1 covers 1, 2 and 3. Signed arithmetic is needed for the -1; frames outside
          // the input are skipped, which equals padding with zeros.
          const long at = static_cast<long>(t * stride) + j - 1;
          if (at >= 0 && at < static_cast<long>(length)) sum += k[j] * row[at];
        }
      }
      y[o * out_length + t] = gelu(sum + b.values[o]);
    }
  }
  return y;
}

class encoder_program : public standin_program {
 public:
  explicit encoder_program(model_file model) : m_(std::move(model)) {}

  const tensor* find(const std::string& name) const {
    auto it = m_.tensors.find(name);
    return it == m_.tensors.end() ? nullptr : &it->second;
  }
  // Dereferences without a check, so complete() must have returned true before run() gets here.
  const tensor& get(const std::string& name) const { return *find(name); }

  bool complete(std::string* why) const {
    static const char* kTop[] = {"conv1.weight", "conv1.bias", "conv2.weight", "conv2.bias",
                                 "ln_post.weight", "ln_post.bias"};
    static const char* kLayer[] = {"attn_ln.weight", "attn_ln.bias", "attn.query.weight",
                                   "attn.query.bias", "attn.key.weight", "attn.value.weight",
                                   "attn.value.bias", "attn.out.weight", "attn.out.bias",
                                   "mlp_ln.weight", "mlp_ln.bias", "mlp.0.weight",
                                   "mlp.0.bias", "mlp.2.weight", "mlp.2.bias"};
    for (const char* name : kTop) {
      // The comma operator stores the message and then returns false in one statement.
      if (!find(std::string("encoder.") + name)) return *why = std::string("no ") + name, false;
    }
    for (int l = 0; l < m_.n_audio_layer; ++l) {
      for (const char* name : kLayer) {
        if (!find(layer(l) + name)) return *why = std::string("no ") + name, false;
      }
    }
    return true;
  }

  void run(const std::vector<std::vector<uint16_t>>& inputs, std::vector<uint16_t>& out) override {
    const size_t n_ctx = m_.n_audio_ctx, n_state = m_.n_audio_state, n_mels = m_.n_mels;
    // The second convolution halves the length, so the mel input needs two frames per output
    // position.
    const size_t frames = 2 * n_ctx;
    const auto& mel_in = inputs[0];
    const auto& pos_in = inputs[1];
    if (mel_in.size() != frames * n_mels || pos_in.size() != n_ctx * n_state ||
        out.size() != n_ctx * n_state) {
      // run() has no return value, so sizes that don't fit are signalled by filling the whole
      // output with NaN.
      std::fill(out.begin(), out.end(), narrow(NAN));
      return;
    }

    std::vector<float> mel(mel_in.size());
    for (size_t i = 0; i < mel.size(); ++i) mel[i] = widen(mel_in[i]);
    const std::vector<float> c1 =
        conv_gelu(mel, n_mels, frames, get("encoder.conv1.weight"), get("encoder.conv1.bias"), 1);
    const std::vector<float> c2 = conv_gelu(c1, n_state, frames, get("encoder.conv2.weight"),
                                            get("encoder.conv2.bias"), 2);

    // To position-major, plus the positional input.
    std::vector<float> x(n_ctx * n_state);
    // The convolutions leave each channel's positions together, while the layers need each
    // position's channels together, so this loop also transposes: c2[o * n_ctx + t] goes to x[t *
    // n_state + o].
    for (size_t t = 0; t < n_ctx; ++t) {
      for (size_t o = 0; o < n_state; ++o) {
        x[t * n_state + o] = c2[o * n_ctx + t] + widen(pos_in[t * n_state + o]);
      }
    }

    for (int l = 0; l < m_.n_audio_layer; ++l) layer_pass(l, x);

    layer_norm(x, n_state, get("encoder.ln_post.weight"), get("encoder.ln_post.bias"));
    for (size_t i = 0; i < x.size(); ++i) out[i] = narrow(x[i]);
  }

 private:
  static std::string layer(int l) { return "encoder.blocks." + std::to_string(l) + "."; }

  // Updates x in place with two residual steps, attention and then the feed-forward part. Each
  // works on a normalised copy in h and adds its result back to x, so x itself is not normalised
  // until the final norm in run().
  void layer_pass(int l, std::vector<float>& x) const {
    const size_t n_ctx = m_.n_audio_ctx, n_state = m_.n_audio_state;
    const size_t n_head = m_.n_audio_head, d = n_state / n_head;
    const std::string p = layer(l);

    std::vector<float> h = x;
    layer_norm(h, n_state, get(p + "attn_ln.weight"), get(p + "attn_ln.bias"));
    std::vector<float> q = linear(h, n_state, get(p + "attn.query.weight"), find(p + "attn.query.bias"));
    std::vector<float> k = linear(h, n_state, get(p + "attn.key.weight"), nullptr);
    std::vector<float> v = linear(h, n_state, get(p + "attn.value.weight"), find(p + "attn.value.bias"));
    // Queries, keys and values are rounded to half before use, as are the attention weights below.
    for (auto* a : {&q, &k, &v}) {
      for (float& f : *a) f = round_half(f);
    }

    const float scale = 1.0f / std::sqrt(static_cast<float>(d));
    std::vector<float> attn(n_ctx * n_state, 0.0f);
    std::vector<float> s(n_ctx);
    for (size_t hd = 0; hd < n_head; ++hd) {
      for (size_t i = 0; i < n_ctx; ++i) {
        // Heads are not split into separate arrays: head hd owns elements hd * d up to hd * d + d
        // - 1 of each row. With 384 values and 6 heads, d is 64 and head 1 starts at 64.
        const float* qi = &q[i * n_state + hd * d];
        float top = -INFINITY;
        for (size_t j = 0; j < n_ctx; ++j) {
          const float* kj = &k[j * n_state + hd * d];
          float dot = 0;
          for (size_t e = 0; e < d; ++e) dot += qi[e] * kj[e];
          s[j] = dot * scale;
          top = std::max(top, s[j]);
        }
        double total = 0;
        for (size_t j = 0; j < n_ctx; ++j) {
          // Subtracting the largest score makes the largest exponential exp(0) = 1. For finite
          // scores nothing overflows and the total is at least 1, while the ratios stay those of a
          // plain softmax.
          s[j] = std::exp(s[j] - top);
          total += s[j];
        }
        // Each head writes its own slice of the row, so the heads end up side by side, ready for
        // the output projection.
        float* ai = &attn[i * n_state + hd * d];
        for (size_t j = 0; j < n_ctx; ++j) {
          const float pj = round_half(static_cast<float>(s[j] / total));
          const float* vj = &v[j * n_state + hd * d];
          for (size_t e = 0; e < d; ++e) ai[e] += pj * vj[e];
        }
      }
    }
    std::vector<float> o = linear(attn, n_state, get(p + "attn.out.weight"), find(p + "attn.out.bias"));
    for (size_t i = 0; i < x.size(); ++i) x[i] += o[i];

    // The copy is taken after the attention result was added, so the feed-forward part sees it.
    h = x;
    layer_norm(h, n_state, get(p + "mlp_ln.weight"), get(p + "mlp_ln.bias"));
    std::vector<float> up = linear(h, n_state, get(p + "mlp.0.weight"), find(p + "mlp.0.bias"));
    for (float& f : up) f = gelu(f);
    // The hidden rows are four times as wide as the state, so mlp.0.weight must have 4 * n_state
    // outputs for the row count to come out right.
    std::vector<float> down = linear(up, 4 * n_state, get(p + "mlp.2.weight"), find(p + "mlp.2.bias"));
    for (size_t i = 0; i < x.size(); ++i) x[i] += down[i];
  }

  model_file m_;
};

}  // namespace

bool read_model_tensor(const std::string& path, const std::string& name, std::vector<float>* values) {
  model_file model;
  std::string why;
  // Passing the full name as the prefix avoids keeping the other weights. Longer names can still
  // match it, hence the exact lookup below. On failure *values is left untouched.
  if (!load_model(path, &model, &why, name)) return false;
  auto it = model.tensors.find(name);
  if (it == model.tensors.end()) return false;
  *values = std::move(it->second.values);
  return true;
}

std::unique_ptr<standin_program> load_standin_program(const std::string& path, std::string* why) {
  std::ifstream in(path);
  if (!in) {
    *why = "cannot read program " + path;
    return nullptr;
  }
  std::string kind, argument;
  in >> kind;
  if (kind == "mix") return std::make_unique<mix_program>();
  // The model path is read as one word, so it ends at the first whitespace. With no path the
  // condition fails and the program is reported as unknown.
  if (kind == "whisper-encoder" && (in >> argument)) {
    model_file model;
    if (!load_model(argument, &model, why)) return nullptr;
    auto program = std::make_unique<encoder_program>(std::move(model));
    if (!program->complete(why)) return nullptr;
    return program;
  }
  *why = "unknown program in " + path;
  return nullptr;
}
