#include "mp3_gapless.h"

#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace {

using bytes = std::vector<unsigned char>;

void put32(bytes& b, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) b.push_back(static_cast<unsigned char>(v >> shift));
}

struct frame_spec {
  unsigned char b1, b2, b3;  // frame header bytes after the sync byte
  size_t side_info;          // bytes between the header (and CRC) and the Xing fields
  const char* tag;           // "Xing" or "Info"
  uint32_t flags;
  uint32_t frames;
  const char* encoder;  // first four bytes of the LAME extension
  int delay, padding;
};

// A first frame as an encoder writes it: header, side information, Xing
// fields (no seek table), LAME extension.
bytes header_frame(const frame_spec& f) {
  bytes b = {0xFF, f.b1, f.b2, f.b3};
  b.resize(b.size() + f.side_info, 0);
  b.insert(b.end(), f.tag, f.tag + 4);
  put32(b, f.flags);
  if (f.flags & 1) put32(b, f.frames);
  if (f.flags & 2) put32(b, 12345);
  bytes lame(36, 0);
  std::memcpy(lame.data(), f.encoder, 4);
  lame[21] = static_cast<unsigned char>(f.delay >> 4);
  lame[22] = static_cast<unsigned char>(((f.delay & 0x0F) << 4) | (f.padding >> 8));
  lame[23] = static_cast<unsigned char>(f.padding & 0xFF);
  b.insert(b.end(), lame.begin(), lame.end());
  b.resize(b.size() + 200, 0);  // the rest of the frame
  return b;
}

bytes with_id3(bytes frame, size_t body) {
  bytes b = {'I', 'D', '3', 4, 0, 0, 0, 0, static_cast<unsigned char>(body >> 7), static_cast<unsigned char>(body & 0x7F)};
  b.resize(b.size() + body, 'x');
  b.insert(b.end(), frame.begin(), frame.end());
  return b;
}

// MPEG-1 layer III, 128 kbit/s, 44.1 kHz, joint stereo; no CRC.
const frame_spec kMpeg1 = {0xFB, 0x90, 0x40, 32, "Info", 3, 100, "LAME", 576, 1000};
// MPEG-2 layer III, 16 kHz, mono, as ffmpeg writes it.
const frame_spec kMpeg2 = {0xF3, 0x88, 0xC0, 9, "Info", 1, 80, "Lavc", 576, 949};

TEST(Mp3Gapless, ReadsTheHeaderFrame) {
  frame_spec no_count = kMpeg2;
  no_count.tag = "Xing", no_count.flags = 2;
  frame_spec no_lame = kMpeg1;
  no_lame.encoder = "\0\0\0";
  frame_spec mpeg25_crc = kMpeg2;  // 8 kHz, with a CRC after the header
  mpeg25_crc.b1 = 0xE2, mpeg25_crc.side_info = 9 + 2;
  struct parse_case {
    const char* name;
    bytes input;
    mp3_gapless expected;
  };
  const parse_case cases[] = {
      {"MPEG-1 stereo", header_frame(kMpeg1), {44100, 1152 + 576 + 529, 100 * 1152 - 576 - 1000}},
      {"MPEG-2 mono", header_frame(kMpeg2), {16000, 576 + 576 + 529, 80 * 576 - 576 - 949}},
      {"after an ID3v2 tag", with_id3(header_frame(kMpeg2), 300), {16000, 576 + 576 + 529, 80 * 576 - 576 - 949}},
      {"no frame count", header_frame(no_count), {16000, 576 + 576 + 529, 0}},
      {"no LAME extension: the header frame only", header_frame(no_lame), {44100, 1152, 0}},
      {"MPEG-2.5 with CRC", header_frame(mpeg25_crc), {8000, 576 + 576 + 529, 80 * 576 - 576 - 949}},
  };
  for (const parse_case& c : cases) {
    mp3_gapless g;
    ASSERT_TRUE(mp3_gapless_parse(c.input.data(), c.input.size(), &g)) << c.name;
    EXPECT_EQ(g.sample_rate, c.expected.sample_rate) << c.name;
    EXPECT_EQ(g.skip, c.expected.skip) << c.name;
    EXPECT_EQ(g.length, c.expected.length) << c.name;
  }
}

TEST(Mp3Gapless, OtherInputsHaveNoHeader) {
  frame_spec layer2 = kMpeg1;
  layer2.b1 = 0xFD;
  frame_spec plain = kMpeg1;
  plain.tag = "abcd";
  const bytes frame = header_frame(kMpeg1);
  const std::string wav = "RIFF\x24\x00\x00\x00WAVEfmt ";
  struct error_case {
    const char* name;
    bytes input;
  };
  const error_case cases[] = {
      {"a WAV file", bytes(wav.begin(), wav.end())},
      {"layer II", header_frame(layer2)},
      {"an audio frame first", header_frame(plain)},
      {"cut before the Xing fields", bytes(frame.begin(), frame.begin() + 38)},
      {"an ID3v2 tag longer than the input", [&] {
         bytes b = with_id3(frame, 100000);
         b.resize(500);
         return b;
       }()},
      {"nothing", bytes()},
  };
  for (const error_case& c : cases) {
    mp3_gapless g;
    EXPECT_FALSE(mp3_gapless_parse(c.input.data(), c.input.size(), &g)) << c.name;
  }
}

TEST(Mp3Gapless, TrimsAtTheOutputRate) {
  std::vector<float> mono(100);
  std::iota(mono.begin(), mono.end(), 0.0f);
  std::vector<std::vector<float>> channels = {mono, mono};
  // 20 frames to skip and 50 of audio at 32 kHz are 10 and 25 at 16 kHz.
  mp3_gapless_trim({32000, 20, 50}, 16000, mono, channels);
  std::vector<float> expected(25);
  std::iota(expected.begin(), expected.end(), 10.0f);
  EXPECT_EQ(mono, expected);
  EXPECT_EQ(channels[0], expected);
  EXPECT_EQ(channels[1], expected);

  // Without a length only the start goes; a skip beyond the samples empties them.
  std::vector<float> short_input(30, 1.0f);
  std::vector<std::vector<float>> none;
  mp3_gapless_trim({16000, 10, 0}, 16000, short_input, none);
  EXPECT_EQ(short_input.size(), 20u);
  mp3_gapless_trim({16000, 1000, 0}, 16000, short_input, none);
  EXPECT_TRUE(short_input.empty());
}

}  // namespace
