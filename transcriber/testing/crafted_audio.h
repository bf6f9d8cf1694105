// Audio files whose headers claim lengths, for tests of the loader's limits.

#pragma once

#include <cstdint>
#include <string>

namespace crafted_audio {

// Little-endian bytes of `v`, `n` of them.
inline std::string le(uint64_t v, int n) {
  std::string b;
  for (int i = 0; i < n; i++) b += char((v >> (8 * i)) & 0xff);
  return b;
}

// The format chunk of 8-bit mono at `rate`.
inline std::string fmt_u8_mono(uint32_t rate) {
  return "fmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(rate, 4) + le(rate, 4) + le(1, 2) + le(8, 2);
}

// A WAV header whose data chunk claims `data_bytes` of 8-bit mono at `rate`,
// followed by a second of real samples.
inline std::string claimed_wav(uint32_t rate, uint32_t data_bytes) {
  return "RIFF" + le(0xffffffffu, 4) + "WAVE" + fmt_u8_mono(rate) + "data" + le(data_bytes, 4) +
         std::string(16000, '\x80');
}

// A WAV header of 16-bit mono at `rate` whose data chunk claims
// `data_bytes`, followed by `held_bytes` bytes of samples (a steady level):
// a recording cut off, or one whose data ends in the middle of a sample.
inline std::string claimed_wav16(uint32_t rate, uint32_t data_bytes, size_t held_bytes) {
  const std::string fmt = "fmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(rate, 4) + le(rate * 2, 4) + le(2, 2) + le(16, 2);
  return "RIFF" + le(0xffffffffu, 4) + "WAVE" + fmt + "data" + le(data_bytes, 4) + std::string(held_bytes, '\x10');
}

// A second of 8-bit mono at `rate` in a WAV with a "fact" chunk of
// `fact_size` bytes before the data (4 in a well-formed file).
inline std::string wav_with_fact(uint32_t rate, uint32_t fact_size) {
  return "RIFF" + le(0xffffffffu, 4) + "WAVE" + fmt_u8_mono(rate) + "fact" + le(fact_size, 4) +
         std::string(fact_size, '\0') + "data" + le(rate, 4) + std::string(rate, '\x80');
}

// A second of 8-bit mono at `rate` in an RF64 file whose "ds64" chunk says
// it has `ds64_size` bytes (28 in a well-formed file; the three sizes and the
// table length are written whatever it says).
inline std::string rf64_with_ds64(uint32_t rate, uint32_t ds64_size) {
  return "RF64" + le(0xffffffffu, 4) + "WAVE" + "ds64" + le(ds64_size, 4) + le(rate + 64, 8) + le(rate, 8) +
         le(rate, 8) + le(0, 4) + fmt_u8_mono(rate) + "data" + le(0xffffffffu, 4) + std::string(rate, '\x80');
}

// A second of 8-bit mono at `rate` in a Wave64 file with a "fact" chunk
// whose size field (which counts its own 24-byte header) says `fact_size`
// (32 in a well-formed file; its 8-byte count is written whatever it says).
inline std::string w64_with_fact(uint32_t rate, uint64_t fact_size) {
  const std::string tail("\xf3\xac\xd3\x11\x8c\xd1\x00\xc0\x4f\x8e\xdb\x8a", 12);
  const std::string riff("riff\x2e\x91\xcf\x11\xa5\xd6\x28\xdb\x04\xc1\x00\x00", 16);
  const std::string fmt = fmt_u8_mono(rate).substr(8);
  const std::string body = "wave" + tail + "fmt " + tail + le(24 + fmt.size(), 8) + fmt + "fact" + tail +
                           le(fact_size, 8) + le(rate, 8) + "data" + tail + le(24 + rate, 8) +
                           std::string(rate, '\x80');
  return riff + le(24 + body.size(), 8) + body;
}

// A FLAC stream of one STREAMINFO block claiming `total` samples of 16-bit
// mono at `rate` and nothing after it.
inline std::string claimed_flac(uint32_t rate, uint64_t total) {
  std::string info;
  info += std::string("\x10\x00\x10\x00", 4);  // min and max block size 4096, big-endian
  info += std::string(6, '\0');           // min/max frame size unknown
  // 20 bits rate, 3 bits channels-1, 5 bits bits-per-sample-1, 36 bits total.
  const uint64_t packed = (uint64_t(rate) << 44) | (uint64_t(0) << 41) | (uint64_t(15) << 36) | (total & 0xfffffffffull);
  for (int i = 7; i >= 0; i--) info += char((packed >> (8 * i)) & 0xff);
  info += std::string(16, '\0');  // MD5 unknown
  return "fLaC" + std::string("\x80\x00\x00\x22", 4) + info;
}

}  // namespace crafted_audio
