// Audio that arrives as a byte stream (standard input), decoded piece by
// piece into the samples the recogniser takes: 32-bit float at 16 kHz, mono,
// and with `stereo` also the two channels (the mono sample is their sum, as
// for files).
//
// The stream is either headerless mono 32-bit float little-endian samples at
// a rate the caller names (what `orlent-audio-tap record` writes), or a WAV
// stream: RIFF, a format chunk of integer PCM (8, 16, 24 or 32 bits) or IEEE
// float (32 or 64 bits), plain or extensible, and a data chunk whose size may
// be unknown (0 or 0xFFFFFFFF, as a recorder writes it before it knows the
// length). The samples run to the end of the stream, or to the data size
// when the stream holds that many bytes. As from a file: data that ends
// before the size its header gives, or a few bytes into a frame, gives the
// whole frames that came, with a warning (warnings()); raw samples that end
// in the middle of a sample fail.
//
// The samples are those the file loader (common_whisper.h) gives for the
// same audio in a file: samples turn into floats with the WAV decoder's own
// conversion and go through a converter made from the loader's decoder
// configuration; at the end they are cut or padded with zeros to the length
// the loader's decoder reports for the stream. The decoder never gives out
// a sample that the end of the stream could take back.
//
// Not thread-safe; one stream per decoder.

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// One step of the converter from the stream's frames to the loader's:
// miniaudio's ma_data_converter_process_pcm_frames on `converter` (a
// ma_data_converter), taking up to *in_frames and making up to *out_frames,
// both set to what it took and made; returns a miniaudio result. Tests give
// one that fails.
using stream_converter_step = int (*)(void* converter, const float* in, uint64_t* in_frames, float* out,
                                      uint64_t* out_frames);

// Where decoded samples go: appended to `mono`, and with stereo to
// channels[0] and channels[1] (the caller sizes `channels` to two arrays).
struct decoded_samples {
  std::vector<float>& mono;
  std::vector<std::vector<float>>& channels;
};

class stream_decoder {
 public:
  // raw_rate > 0: headerless float samples at raw_rate Hz; 0: a WAV stream.
  // `step`: the converter's step; miniaudio's when null.
  stream_decoder(uint32_t raw_rate, bool stereo, stream_converter_step step = nullptr);
  ~stream_decoder();
  stream_decoder(const stream_decoder&) = delete;
  stream_decoder& operator=(const stream_decoder&) = delete;

  // Takes the next `size` bytes and appends the samples they complete. False
  // when the stream cannot be decoded (error() says why; nothing after it is
  // taken).
  bool feed(const unsigned char* data, size_t size, decoded_samples out);

  // The stream has ended: appends the last samples. False when it ended
  // before any audio data, or raw samples in the middle of a sample (error()
  // says why). A WAV stream whose data ended early or in the middle of a
  // frame gives its whole frames and adds a warning.
  bool finish(decoded_samples out);

  // Bytes taken so far.
  uint64_t bytes() const { return bytes_; }

  // Why feed() or finish() failed: a message without "error: " or line feed.
  const std::string& error() const { return error_; }

  // What finish() found amiss but decoded anyway, in the order found: each a
  // message without "warning: " or line feed, worded as the file loader's.
  const std::vector<std::string>& warnings() const { return warnings_; }

 private:
  struct converter;

  bool parse_header(decoded_samples out);
  bool start_samples(uint32_t format_tag, uint32_t channels, uint32_t rate, uint32_t bits);
  bool take_samples(const unsigned char* data, size_t size, decoded_samples out);
  bool convert(const float* frames, uint64_t count, decoded_samples out);
  void emit(const float* frames, uint64_t count, decoded_samples out);
  bool fail(std::string message);

  const uint32_t raw_rate_;
  const bool stereo_;
  const stream_converter_step step_;
  uint64_t bytes_ = 0;
  std::string error_;
  std::vector<std::string> warnings_;

  // WAV header bytes not parsed yet, and bytes of a chunk still to skip.
  std::vector<unsigned char> header_;
  bool riff_seen_ = false;
  uint64_t skip_ = 0;
  bool fmt_seen_ = false;
  uint32_t fmt_tag_ = 0, fmt_channels_ = 0, fmt_rate_ = 0, fmt_bits_ = 0;

  // Once the samples begin: their layout, the data size the header gives
  // and the data bytes still to come (UINT64_MAX: to the end of the stream),
  // a partial frame held back.
  bool in_samples_ = false;
  uint32_t format_tag_ = 0;  // 1 integer PCM, 3 IEEE float
  uint32_t bytes_per_sample_ = 0;
  uint32_t channels_ = 0;
  uint32_t rate_ = 0;
  uint32_t out_rate_ = 0;
  uint64_t data_size_ = 0;
  uint64_t data_left_ = 0;
  std::vector<unsigned char> partial_;
  uint64_t frames_in_ = 0;

  // Converted frames beyond what may be given out yet; frames given out.
  std::unique_ptr<converter> converter_;
  std::vector<float> held_;
  uint64_t frames_out_ = 0;
};
