// Ogg Opus read straight to 16 kHz: the Ogg pages through libogg, the
// packets through libopus (its single-stream decoder for mapping family 0,
// its multistream decoder otherwise), which decodes at 16 kHz itself, so no
// resampling follows.
//
// Opening reads the whole input once: each link's ID header (version,
// channel count, pre-skip, output gain, channel mapping) and the granule
// positions of its first and last audio pages, which give its length. The
// length counts the links that will be decoded: the first one and every
// following link whose Opus stream has the same channel count. Decoding ends
// where a link has no Opus stream or another channel count. Other logical
// streams multiplexed with the Opus one are passed over; comment headers are
// skipped. Granule positions are in 48 kHz units: a link's pre-skip is
// dropped from its start and its end is trimmed to its last granule, both
// rounded to 16 kHz frames.
//
// A damaged stream may claim any length and may deliver fewer frames than it
// claimed: a gap in the pages (a hole) is passed over, and a packet libopus
// cannot decode is replaced by its concealment of the packet's duration (or
// dropped when even that is unknown).
//
// One reader per input; not thread-safe; the input must outlive the reader.

#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Where the reader gets its bytes: `read` fills up to `n` bytes and returns
// how many (0 at the end or on an error); `rewind` goes back to the first
// byte and returns false when it cannot.
struct ogg_input {
  void* user;
  size_t (*read)(void* user, unsigned char* out, size_t n);
  bool (*rewind)(void* user);
};

class ogg_opus_reader {
 public:
  static constexpr uint32_t kRate = 16000;

  // nullptr when the input's first link carries no Opus stream with a valid
  // ID header, or the input cannot be rewound.
  static std::unique_ptr<ogg_opus_reader> open(const ogg_input& input);
  ~ogg_opus_reader();
  ogg_opus_reader(const ogg_opus_reader&) = delete;
  ogg_opus_reader& operator=(const ogg_opus_reader&) = delete;

  uint32_t channels() const;
  // Frames the links claim (see above); saturates at UINT64_MAX.
  uint64_t length() const;
  // Frames delivered so far.
  uint64_t cursor() const;

  // Writes up to `frames` interleaved frames to `out`; returns how many (0
  // at the end).
  uint64_t read(float* out, uint64_t frames);
  // Goes to frame `frame` by decoding from the start. False when the input
  // cannot be rewound.
  bool seek(uint64_t frame);

  struct state;

 private:
  explicit ogg_opus_reader(std::unique_ptr<state> s);
  std::unique_ptr<state> s_;
};
