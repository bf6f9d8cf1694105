#include "stream_decoder.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <miniaudio.h>

#include "audio_decoder_config.h"
#include "decoder_conversions.h"
#include "wav_data_warnings.h"

namespace {

constexpr uint32_t kFormatPcm = 1;
constexpr uint32_t kFormatFloat = 3;
constexpr uint32_t kFormatExtensible = 0xFFFE;
constexpr uint64_t kToTheEnd = UINT64_MAX;
// A format chunk is 16 to 40 bytes; anything near this is no WAV stream.
constexpr uint32_t kMaxFormatChunk = 1 << 16;
// What miniaudio converts (its MA_MAX_SAMPLE_RATE).
constexpr uint32_t kMaxRate = 384000;

uint32_t le16(const unsigned char* p) { return p[0] | (p[1] << 8); }
uint32_t le32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// The tail of the extensible format's sub-format GUID, after its leading
// format code: the same for integer PCM and IEEE float.
const unsigned char kSubFormatTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                          0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

int miniaudio_step(void* converter, const float* in, uint64_t* in_frames, float* out, uint64_t* out_frames) {
  ma_uint64 taken = *in_frames;
  ma_uint64 made = *out_frames;
  const ma_result result =
      ma_data_converter_process_pcm_frames(static_cast<ma_data_converter*>(converter), in, &taken, out, &made);
  *in_frames = taken;
  *out_frames = made;
  return result;
}

}  // namespace

struct stream_decoder::converter {
  ma_data_converter state;
};

stream_decoder::stream_decoder(uint32_t raw_rate, bool stereo, stream_converter_step step)
    : raw_rate_(raw_rate), stereo_(stereo), step_(step != nullptr ? step : miniaudio_step) {
  if (raw_rate_ > 0) start_samples(kFormatFloat, 1, raw_rate_, 32);
}

stream_decoder::~stream_decoder() {
  if (converter_) ma_data_converter_uninit(&converter_->state, nullptr);
}

bool stream_decoder::fail(std::string message) {
  error_ = std::move(message);
  return false;
}

bool stream_decoder::feed(const unsigned char* data, size_t size, decoded_samples out) {
  if (!error_.empty()) return false;
  bytes_ += size;
  if (in_samples_) return take_samples(data, size, out);
  header_.insert(header_.end(), data, data + size);
  return parse_header(out);
}

bool stream_decoder::parse_header(decoded_samples out) {
  size_t pos = 0;
  if (!riff_seen_) {
    // The stream's first bytes: "RIFF", a size nobody can know yet, "WAVE".
    if (header_.size() < 12) return true;
    if (std::memcmp(header_.data(), "RIFF", 4) != 0 || std::memcmp(header_.data() + 8, "WAVE", 4) != 0) {
      return fail("stdin is not a WAV stream (raw samples need --raw-f32 RATE)");
    }
    pos = 12;
    riff_seen_ = true;
  }
  for (;;) {
    const uint64_t skipped = std::min<uint64_t>(skip_, header_.size() - pos);
    pos += skipped;
    skip_ -= skipped;
    if (skip_ > 0 || header_.size() - pos < 8) break;

    const unsigned char* chunk = header_.data() + pos;
    const uint32_t size = le32(chunk + 4);
    if (std::memcmp(chunk, "data", 4) == 0) {
      if (!fmt_seen_) return fail("the WAV stream on stdin has no format chunk before its data");
      if (!start_samples(fmt_tag_, fmt_channels_, fmt_rate_, fmt_bits_)) return false;
      data_size_ = size;
      data_left_ = size == 0 || size == 0xFFFFFFFF ? kToTheEnd : size;
      const std::vector<unsigned char> rest(header_.begin() + pos + 8, header_.end());
      header_.clear();
      header_.shrink_to_fit();
      return take_samples(rest.data(), rest.size(), out);
    }
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (size < 16 || size > kMaxFormatChunk) return fail("the WAV stream on stdin has a broken format chunk");
      if (header_.size() - pos < 8 + size) break;
      const unsigned char* fmt = chunk + 8;
      fmt_tag_ = le16(fmt);
      fmt_channels_ = le16(fmt + 2);
      fmt_rate_ = le32(fmt + 4);
      fmt_bits_ = le16(fmt + 14);
      const uint32_t block_align = le16(fmt + 12);
      if (fmt_tag_ == kFormatExtensible && size >= 40 && std::memcmp(fmt + 26, kSubFormatTail, 14) == 0) {
        fmt_tag_ = le16(fmt + 24);
      }
      if (block_align != fmt_channels_ * (fmt_bits_ / 8)) fmt_tag_ = 0;  // refused below
      fmt_seen_ = true;
    }
    pos += 8;
    // The chunk's body (the format's was read above) and its pad byte.
    skip_ = static_cast<uint64_t>(size) + (size & 1);
  }
  header_.erase(header_.begin(), header_.begin() + pos);
  return true;
}

bool stream_decoder::start_samples(uint32_t format_tag, uint32_t channels, uint32_t rate, uint32_t bits) {
  const bool pcm = format_tag == kFormatPcm && (bits == 8 || bits == 16 || bits == 24 || bits == 32);
  const bool ieee = format_tag == kFormatFloat && (bits == 32 || bits == 64);
  if (!(pcm || ieee) || channels < 1 || channels > MA_MAX_CHANNELS || rate < 1 || rate > kMaxRate) {
    char message[160];
    std::snprintf(message, sizeof message,
                  "the WAV stream on stdin is not one this program reads live "
                  "(format %u, %u bits, %u channels, %u Hz)",
                  format_tag, bits, channels, rate);
    return fail(message);
  }

  ma_channel channel_map[MA_MAX_CHANNELS];
  ma_channel_map_init_standard(ma_standard_channel_map_microsoft, channel_map, MA_MAX_CHANNELS, channels);
  // What the file loader's decoder sets up behind its WAV reader, which
  // hands it 32-bit floats.
  const ma_decoder_config files = audio_decoder_config(stereo_);
  ma_data_converter_config config = ma_data_converter_config_init(ma_format_f32, files.format, channels, files.channels,
                                                                  rate, files.sampleRate);
  config.pChannelMapIn = channel_map;
  config.pChannelMapOut = files.pChannelMap;
  config.channelMixMode = files.channelMixMode;
  config.ditherMode = files.ditherMode;
  config.allowDynamicSampleRate = MA_FALSE;
  config.resampling = files.resampling;
  converter_ = std::make_unique<converter>();
  if (ma_data_converter_init(&config, nullptr, &converter_->state) != MA_SUCCESS) {
    converter_.reset();
    return fail("cannot convert the audio on stdin to 16 kHz");
  }

  in_samples_ = true;
  out_rate_ = files.sampleRate;
  format_tag_ = format_tag;
  bytes_per_sample_ = bits / 8;
  channels_ = channels;
  rate_ = rate;
  data_left_ = kToTheEnd;
  return true;
}

bool stream_decoder::take_samples(const unsigned char* data, size_t size, decoded_samples out) {
  if (data_left_ != kToTheEnd) {
    size = static_cast<size_t>(std::min<uint64_t>(size, data_left_));
    data_left_ -= size;
  }
  const size_t frame_bytes = static_cast<size_t>(bytes_per_sample_) * channels_;
  std::vector<unsigned char> joined;
  if (!partial_.empty()) {
    joined.reserve(partial_.size() + size);
    joined.assign(partial_.begin(), partial_.end());
    joined.insert(joined.end(), data, data + size);
    data = joined.data();
    size = joined.size();
  }
  const size_t frames = size / frame_bytes;
  const size_t samples = frames * channels_;

  std::vector<float> floats(samples);
  wav_samples_to_f32(floats.data(), data, samples, format_tag_, bytes_per_sample_);
  frames_in_ += frames;
  partial_.assign(data + frames * frame_bytes, data + size);
  return frames == 0 || convert(floats.data(), frames, out);
}

bool stream_decoder::convert(const float* frames, uint64_t count, decoded_samples out) {
  constexpr uint64_t kChunkFrames = 4096;
  float chunk[kChunkFrames * 2];
  for (;;) {
    uint64_t taken = count;
    uint64_t made = kChunkFrames;
    const int result = step_(&converter_->state, frames, &taken, chunk, &made);
    if (result != MA_SUCCESS) {
      return fail(std::string("cannot convert the audio on stdin to 16 kHz (") +
                  ma_result_description(static_cast<ma_result>(result)) + ")");
    }
    emit(chunk, made, out);
    frames += taken * channels_;
    count -= taken;
    if (taken == 0 && made == 0) return true;
  }
}

void stream_decoder::emit(const float* frames, uint64_t count, decoded_samples out) {
  const size_t width = stereo_ ? 2 : 1;
  held_.insert(held_.end(), frames, frames + count * width);
  // Never more than the length the input so far gives, so that the end of
  // the stream cannot take back what was given out.
  const uint64_t length = decoder_length_after_resampling(out_rate_, rate_, frames_in_);
  const uint64_t give = std::min<uint64_t>(held_.size() / width, length - std::min(length, frames_out_));
  for (uint64_t i = 0; i < give; i++) {
    if (stereo_) {
      const float left = held_[2 * i];
      const float right = held_[2 * i + 1];
      out.mono.push_back(left + right);
      out.channels[0].push_back(left);
      out.channels[1].push_back(right);
    } else {
      out.mono.push_back(held_[i]);
    }
  }
  held_.erase(held_.begin(), held_.begin() + give * width);
  frames_out_ += give;
}

bool stream_decoder::finish(decoded_samples out) {
  if (!error_.empty()) return false;
  if (!in_samples_ || (raw_rate_ > 0 && bytes_ == 0)) return fail("stdin ended before any audio data");
  const uint32_t frame_bytes = bytes_per_sample_ * channels_;
  if (raw_rate_ > 0 && !partial_.empty()) {
    char message[160];
    std::snprintf(message, sizeof message, "stdin ended in the middle of a sample (%zu bytes after the last whole %u-byte frame)",
                  partial_.size(), frame_bytes);
    return fail(message);
  }
  // A WAV stream keeps what came, as the file loader does with the same
  // bytes in a file, and says what was amiss in the same words.
  if (data_left_ != kToTheEnd && data_left_ > 0) {
    warnings_.push_back(wav_data_short_warning("stdin", data_size_ - data_left_, data_size_));
  }
  if (!partial_.empty()) warnings_.push_back(wav_data_partial_frame_warning("stdin", partial_.size(), frame_bytes));
  // Padded as the file loader pads a stream that delivers less than its
  // length: with zeros.
  const uint64_t length = decoder_length_after_resampling(out_rate_, rate_, frames_in_);
  const size_t width = stereo_ ? 2 : 1;
  held_.resize(std::max<uint64_t>(held_.size(), (length - std::min(length, frames_out_)) * width), 0.0f);
  emit(nullptr, 0, out);
  return true;
}
