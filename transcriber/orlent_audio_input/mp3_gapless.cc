#include "mp3_gapless.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

// The synthesis filter bank's delay of every layer III decoder.
constexpr uint64_t kDecoderDelay = 529;
// An ID3v2 header; the tag's size follows in it.
constexpr size_t kId3HeaderSize = 10;
// Room for the longest first-frame header: frame header, CRC, side
// information, Xing fields with their table, and the LAME extension.
constexpr size_t kHeaderFrameBytes = 4 + 2 + 32 + 120 + 36;

uint32_t big_endian32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// The whole length of an ID3v2 tag at `data` (header, body and footer), or
// 0 when there is none.
size_t id3v2_size(const unsigned char* data, size_t size) {
  if (size < kId3HeaderSize || std::memcmp(data, "ID3", 3) != 0) return 0;
  const unsigned char* s = data + 6;  // four 7-bit bytes
  if ((s[0] | s[1] | s[2] | s[3]) & 0x80) return 0;
  const size_t body = (size_t{s[0]} << 21) | (size_t{s[1]} << 14) | (size_t{s[2]} << 7) | size_t{s[3]};
  const bool footer = (data[5] & 0x10) != 0;
  return kId3HeaderSize + body + (footer ? kId3HeaderSize : 0);
}

// The header of the frame at `frame`, from its Xing or Info fields.
bool parse_header_frame(const unsigned char* frame, size_t size, mp3_gapless* out) {
  if (size < 4 || frame[0] != 0xFF || (frame[1] & 0xE0) != 0xE0) return false;
  const int version = (frame[1] >> 3) & 3;  // 0 MPEG 2.5, 2 MPEG 2, 3 MPEG 1
  const int layer = (frame[1] >> 1) & 3;    // 1 layer III
  const bool crc = (frame[1] & 1) == 0;
  const int bitrate = frame[2] >> 4;
  const int rate_index = (frame[2] >> 2) & 3;
  const bool mono = (frame[3] >> 6) == 3;
  if (version == 1 || layer != 1 || bitrate == 15 || rate_index == 3) return false;

  static const uint32_t kRates[3] = {44100, 48000, 32000};
  const bool mpeg1 = version == 3;
  const uint32_t sample_rate = kRates[rate_index] >> (mpeg1 ? 0 : version == 2 ? 1 : 2);
  const uint64_t frame_samples = mpeg1 ? 1152 : 576;
  const size_t side_info = mpeg1 ? (mono ? 17 : 32) : (mono ? 9 : 17);

  size_t at = 4 + (crc ? 2 : 0) + side_info;
  if (size < at + 8) return false;
  if (std::memcmp(frame + at, "Xing", 4) != 0 && std::memcmp(frame + at, "Info", 4) != 0) return false;
  const uint32_t flags = big_endian32(frame + at + 4);
  at += 8;
  uint64_t frames = 0;
  if (flags & 1) {
    if (size < at + 4) return false;
    frames = big_endian32(frame + at);
    at += 4;
  }
  if (flags & 2) at += 4;    // byte count
  if (flags & 4) at += 100;  // seek table
  if (flags & 8) at += 4;    // quality

  *out = mp3_gapless{};
  out->sample_rate = sample_rate;
  out->skip = frame_samples;  // the header frame itself
  // The LAME extension: encoder name (ffmpeg writes its own), then at
  // offset 21 the delay and the padding, twelve bits each.
  if (size < at + 24) return true;
  const unsigned char* lame = frame + at;
  if (std::memcmp(lame, "LAME", 4) != 0 && std::memcmp(lame, "Lavc", 4) != 0 && std::memcmp(lame, "Lavf", 4) != 0) {
    return true;
  }
  const uint64_t delay = (uint64_t{lame[21]} << 4) | (lame[22] >> 4);
  const uint64_t padding = (static_cast<uint64_t>(lame[22] & 0x0F) << 8) | lame[23];
  out->skip += delay + kDecoderDelay;
  if (frames * frame_samples > delay + padding) out->length = frames * frame_samples - delay - padding;
  return true;
}

// `frames` at `from` Hz counted at `to` Hz.
size_t rescale(uint64_t frames, uint32_t from, uint32_t to) {
  return static_cast<size_t>(std::llround(static_cast<double>(frames) * to / from));
}

}  // namespace

bool mp3_gapless_parse(const unsigned char* data, size_t size, mp3_gapless* out) {
  const size_t tag = id3v2_size(data, size);
  if (tag >= size) return false;
  return parse_header_frame(data + tag, size - tag, out);
}

bool mp3_gapless_read_file(const char* path, mp3_gapless* out) {
  FILE* file = std::fopen(path, "rb");
  if (file == nullptr) return false;
  unsigned char head[kId3HeaderSize + kHeaderFrameBytes];
  size_t got = std::fread(head, 1, sizeof head, file);
  const size_t tag = id3v2_size(head, got);
  if (tag > 0) {
    // The tag may hold pictures: read on from where it ends.
    got = std::fseek(file, static_cast<long>(tag), SEEK_SET) == 0 ? std::fread(head, 1, sizeof head, file) : 0;
  }
  std::fclose(file);
  return parse_header_frame(head, got, out);
}

void mp3_gapless_trim(const mp3_gapless& gapless, uint32_t rate, std::vector<float>& mono,
                      std::vector<std::vector<float>>& channels) {
  if (gapless.sample_rate == 0 || rate == 0) return;
  const size_t skip = rescale(gapless.skip, gapless.sample_rate, rate);
  const size_t length = rescale(gapless.length, gapless.sample_rate, rate);
  const auto trim = [&](std::vector<float>& samples) {
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(std::min(skip, samples.size())));
    if (gapless.length > 0 && samples.size() > length) samples.resize(length);
  };
  trim(mono);
  for (std::vector<float>& channel : channels) trim(channel);
}
