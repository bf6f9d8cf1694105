// The stream decoder against the file loader: the same audio given as a file
// and as a stream in pieces of random size gives the same samples, bit for
// bit, in every WAV sample format, at rates that resample and one that does
// not, in mono and stereo, and as raw float samples against the same samples
// in a float WAV file. Data cut short or ending in the middle of a frame
// gives what the file loader gives for the same bytes, with the same
// warnings. Then the streams it refuses, and a converter that fails.

#include "stream_decoder.h"

#include <gtest/gtest.h>
#include <miniaudio.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common_whisper.h"
#include "testing/crafted_audio.h"
#include "testing/temp_dir.h"

namespace {

using crafted_audio::le;

// A second and a bit of a tone over noise in `channels` channels at `rate`,
// as floats in [-0.9, 0.9], interleaved.
std::vector<double> test_signal(uint32_t rate, uint32_t channels) {
  std::mt19937 random(rate + channels);
  std::uniform_real_distribution<double> noise(-0.2, 0.2);
  const size_t frames = rate + rate / 7;
  std::vector<double> s(frames * channels);
  for (size_t i = 0; i < frames; i++) {
    for (uint32_t c = 0; c < channels; c++) {
      s[i * channels + c] = 0.6 * std::sin(2 * M_PI * (330.0 + 110 * c) * i / rate) + noise(random);
    }
  }
  return s;
}

// The samples of `signal` in one WAV sample layout.
std::string sample_bytes(const std::vector<double>& signal, uint32_t tag, uint32_t bits) {
  std::string b;
  for (double v : signal) {
    if (tag == 3 && bits == 32) {
      const float f = static_cast<float>(v);
      b.append(reinterpret_cast<const char*>(&f), 4);
    } else if (tag == 3) {
      b.append(reinterpret_cast<const char*>(&v), 8);
    } else if (bits == 8) {
      b += le(static_cast<uint8_t>(std::lround(v * 127) + 128), 1);
    } else {
      const int64_t scale = (int64_t{1} << (bits - 1)) - 1;
      b += le(static_cast<uint64_t>(std::llround(v * scale)), static_cast<int>(bits / 8));
    }
  }
  return b;
}

// A WAV file of `samples`; `data_size` as the data chunk's size field
// (a recorder's unknown length is 0 or 0xFFFFFFFF), a LIST chunk of odd
// length before the format when `list` is set.
std::string wav_file(const std::string& samples, uint32_t tag, uint32_t bits, uint32_t channels, uint32_t rate,
                     uint64_t data_size, bool extensible = false, bool list = false) {
  const uint32_t block = channels * bits / 8;
  std::string fmt = le(extensible ? 0xFFFE : tag, 2) + le(channels, 2) + le(rate, 4) + le(rate * block, 4) +
                    le(block, 2) + le(bits, 2);
  if (extensible) {
    fmt += le(22, 2) + le(bits, 2) + le(0, 4) + le(tag, 2) +
           std::string("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
  }
  std::string body = "WAVE";
  if (list) body += "LIST" + le(3, 4) + "abc" + std::string(1, '\0');
  body += "fmt " + le(fmt.size(), 4) + fmt + "data" + le(data_size, 4) + samples;
  return "RIFF" + le(body.size(), 4) + body;
}

struct samples {
  std::vector<float> mono;
  std::vector<std::vector<float>> channels;
  std::vector<std::string> warnings;  // the "warning: " lines, without that and the line feed
};

// The file loader's samples of `bytes` written to a file, and its warnings
// with the file's name in them as "NAME".
samples from_file(const std::string& bytes, bool stereo) {
  temp_dir dir;
  const std::string path = dir / "in.wav";
  write_file(path, bytes);
  samples s;
  testing::internal::CaptureStderr();
  const bool ok = read_audio_data(path, s.mono, s.channels, stereo);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(ok) << err;
  const std::string opened = "read_audio_data: reading audio data from '" + path +
                             "' ...\nread_audio_data: trying to decode with miniaudio\n";
  EXPECT_EQ(err.substr(0, opened.size()), opened);
  err.erase(0, opened.size());
  const std::string name = "'" + path + "'";
  for (size_t at = err.find(name); at != std::string::npos; at = err.find(name, at)) err.replace(at, name.size(), "NAME");
  for (size_t at = 0, end; (end = err.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = err.substr(at, end - at);
    EXPECT_EQ(line.substr(0, 9), "warning: ") << line;
    s.warnings.push_back(line.substr(9));
  }
  return s;
}

// The stream decoder's samples of `bytes`, fed in pieces of 1 to `max_piece`
// bytes.
samples from_stream(const std::string& bytes, uint32_t raw_rate, bool stereo, size_t max_piece, unsigned seed,
                    std::string* error = nullptr, stream_converter_step step = nullptr) {
  samples s;
  if (stereo) s.channels.resize(2);
  stream_decoder decoder(raw_rate, stereo, step);
  std::mt19937 random(seed);
  std::uniform_int_distribution<size_t> piece(1, max_piece);
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  bool ok = true;
  for (size_t at = 0; ok && at < bytes.size();) {
    const size_t n = std::min(piece(random), bytes.size() - at);
    ok = decoder.feed(data + at, n, {s.mono, s.channels});
    at += n;
  }
  ok = ok && decoder.finish({s.mono, s.channels});
  if (error != nullptr) {
    *error = ok ? "" : decoder.error();
  } else {
    EXPECT_TRUE(ok) << decoder.error();
  }
  if (ok) {
    EXPECT_EQ(decoder.bytes(), bytes.size());
  }
  s.warnings = decoder.warnings();
  for (std::string& w : s.warnings) {
    for (size_t at = w.find("stdin"); at != std::string::npos; at = w.find("stdin", at)) w.replace(at, 5, "NAME");
  }
  return s;
}

// Bit for bit: the same count and the same floats.
void expect_same(const std::vector<float>& want, const std::vector<float>& got, const std::string& name) {
  ASSERT_EQ(got.size(), want.size()) << name;
  ASSERT_FALSE(want.empty()) << name;
  EXPECT_EQ(std::memcmp(got.data(), want.data(), want.size() * sizeof(float)), 0) << name;
}

struct layout {
  const char* name;
  uint32_t tag, bits, channels, rate;
  bool extensible;
};

const layout kLayouts[] = {
    {"s16 mono 16 kHz", 1, 16, 1, 16000, false},
    {"s16 stereo 44.1 kHz", 1, 16, 2, 44100, false},
    {"u8 mono 8 kHz", 1, 8, 1, 8000, false},
    {"s24 mono 48 kHz", 1, 24, 1, 48000, false},
    {"s32 stereo 22.05 kHz", 1, 32, 2, 22050, false},
    {"f32 mono 48 kHz", 3, 32, 1, 48000, false},
    {"f64 mono 32 kHz", 3, 64, 1, 32000, false},
    {"extensible s16 three channels 48 kHz", 1, 16, 3, 48000, true},
};

TEST(StreamDecoder, WavStreamsGiveTheFileLoadersSamples) {
  unsigned seed = 1;
  for (const layout& l : kLayouts) {
    const std::string data = sample_bytes(test_signal(l.rate, l.channels), l.tag, l.bits);
    const std::string file = wav_file(data, l.tag, l.bits, l.channels, l.rate, data.size(), l.extensible);
    for (bool stereo : {false, true}) {
      const samples want = from_file(file, stereo);
      for (uint32_t unknown_size : {0u, 0xFFFFFFFFu}) {
        // A recorder's header, which does not know the length, and a LIST chunk before the format.
        const std::string stream = wav_file(data, l.tag, l.bits, l.channels, l.rate, unknown_size, l.extensible, true);
        for (size_t max_piece : {size_t{1} << 13, size_t{7}}) {
          const std::string name = std::string(l.name) + (stereo ? " as stereo" : "") + ", size field " +
                                   std::to_string(unknown_size) + ", pieces up to " + std::to_string(max_piece);
          const samples got = from_stream(stream, 0, stereo, max_piece, seed++);
          expect_same(want.mono, got.mono, name);
          EXPECT_TRUE(got.warnings.empty()) << name;
          if (stereo) {
            expect_same(want.channels.at(0), got.channels.at(0), name + ", channel 0");
            expect_same(want.channels.at(1), got.channels.at(1), name + ", channel 1");
          }
        }
      }
    }
  }
}

TEST(StreamDecoder, DataEndsAtItsSizeWhenTheStreamHoldsIt) {
  const std::string data = sample_bytes(test_signal(48000, 1), 1, 16);
  const std::string file = wav_file(data, 1, 16, 1, 48000, data.size());
  const samples want = from_file(file, false);
  // What follows the data chunk (here a trailing chunk) is not audio.
  const samples got = from_stream(file + "LIST" + le(4, 4) + "abcd", 0, false, 4096, 3);
  expect_same(want.mono, got.mono, "trailing chunk");
}

TEST(StreamDecoder, RawFloatsGiveTheSamplesOfTheSameFloatsInAWavFile) {
  for (uint32_t rate : {48000u, 16000u, 44100u}) {
    const std::string data = sample_bytes(test_signal(rate, 1), 3, 32);
    const samples want = from_file(wav_file(data, 3, 32, 1, rate, data.size()), false);
    const samples got = from_stream(data, rate, false, 5000, rate);
    expect_same(want.mono, got.mono, "raw at " + std::to_string(rate));

    const samples want_stereo = from_file(wav_file(data, 3, 32, 1, rate, data.size()), true);
    const samples got_stereo = from_stream(data, rate, true, 5000, rate);
    expect_same(want_stereo.mono, got_stereo.mono, "raw as stereo at " + std::to_string(rate));
    expect_same(want_stereo.channels.at(1), got_stereo.channels.at(1), "raw as stereo at " + std::to_string(rate));
  }
}

// A recording cut off (the data shorter than its header says), or whose data
// ends a few bytes into a frame, gives its whole frames, as the file loader
// gives them from the same bytes in a file, and the same warnings; raw
// samples that end inside a sample still fail (below).
TEST(StreamDecoder, WavDataCutShortOrEndingInAFrameGivesItsWholeFramesWithAWarning) {
  const std::string s16 = sample_bytes(test_signal(44100, 2), 1, 16);
  const std::string m16 = sample_bytes(test_signal(16000, 1), 1, 16);
  const std::string stray = "\x01\x02\x03";
  const std::string frame_warning = "the audio data of NAME ends in the middle of a sample (";
  struct kept {
    const char* name;
    std::string stream;
    std::string whole_frames;  // a file of the frames that came, with an honest header
    std::vector<std::string> warnings;
  };
  const kept cases[] = {
      {"a recorder's stream ending 3 bytes into a frame", wav_file(s16 + stray, 1, 16, 2, 44100, 0xFFFFFFFF),
       wav_file(s16, 1, 16, 2, 44100, s16.size()),
       {frame_warning + "3 bytes after the last whole 4-byte frame), which are left out"}},
      {"data size 0, one stray byte", wav_file(m16 + "\x7f", 1, 16, 1, 16000, 0),
       wav_file(m16, 1, 16, 1, 16000, m16.size()),
       {frame_warning + "1 bytes after the last whole 2-byte frame), which are left out"}},
      {"an odd data size", wav_file(m16 + "\x7f", 1, 16, 1, 16000, m16.size() + 1),
       wav_file(m16, 1, 16, 1, 16000, m16.size()),
       {frame_warning + "1 bytes after the last whole 2-byte frame), which are left out"}},
      {"cut off", wav_file(m16, 1, 16, 1, 16000, 4 * m16.size()), wav_file(m16, 1, 16, 1, 16000, m16.size()),
       {"NAME holds " + std::to_string(m16.size()) + " bytes of audio data where its WAV header gives " +
        std::to_string(4 * m16.size()) + "; decoding those"}},
      {"cut off in the middle of a frame", wav_file(s16 + stray, 1, 16, 2, 44100, 2 * s16.size()),
       wav_file(s16, 1, 16, 2, 44100, s16.size()),
       {"NAME holds " + std::to_string(s16.size() + 3) + " bytes of audio data where its WAV header gives " +
            std::to_string(2 * s16.size()) + "; decoding those",
        frame_warning + "3 bytes after the last whole 4-byte frame), which are left out"}},
  };
  unsigned seed = 10;
  for (const kept& c : cases) {
    for (bool stereo : {false, true}) {
      const std::string name = std::string(c.name) + (stereo ? " as stereo" : "");
      const samples want = from_file(c.whole_frames, stereo);
      ASSERT_TRUE(want.warnings.empty()) << name;
      const samples file = from_file(c.stream, stereo);
      const samples got = from_stream(c.stream, 0, stereo, 4096, seed++);
      expect_same(want.mono, file.mono, name + ", the same bytes from a file");
      expect_same(want.mono, got.mono, name);
      if (stereo) expect_same(want.channels.at(1), got.channels.at(1), name + ", channel 1");
      EXPECT_EQ(got.warnings, c.warnings) << name;
      EXPECT_EQ(file.warnings, c.warnings) << name << ", from a file";
    }
  }
}

TEST(StreamDecoder, AWavHeaderWithNoSamplesIsAnEmptyRecording) {
  const samples got = from_stream(wav_file("", 3, 32, 1, 48000, 0), 0, false, 100, 1);
  EXPECT_TRUE(got.mono.empty());
}

TEST(StreamDecoder, RefusesWhatItCannotDecode) {
  const std::string floats = sample_bytes(test_signal(48000, 1), 3, 32);
  const std::string s16 = sample_bytes(test_signal(16000, 2), 1, 16);
  struct refused {
    const char* name;
    std::string bytes;
    uint32_t raw_rate;
    std::string error;
  };
  const refused cases[] = {
      {"empty raw input", "", 48000, "stdin ended before any audio data"},
      {"empty WAV input", "", 0, "stdin ended before any audio data"},
      {"a header cut short", wav_file(floats, 3, 32, 1, 48000, 0).substr(0, 30), 0,
       "stdin ended before any audio data"},
      {"raw input ending inside a sample", floats + "\x01\x02", 48000,
       "stdin ended in the middle of a sample (2 bytes after the last whole 4-byte frame)"},
      {"not a WAV stream", "ID3\x04" + std::string(200, '\0'), 0,
       "stdin is not a WAV stream (raw samples need --raw-f32 RATE)"},
      {"data before the format", "RIFF" + le(0, 4) + "WAVE" + "data" + le(0, 4) + s16, 0,
       "the WAV stream on stdin has no format chunk before its data"},
      {"a compressed format", wav_file(s16, 2, 16, 2, 16000, 0), 0,
       "the WAV stream on stdin is not one this program reads live (format 2, 16 bits, 2 channels, 16000 Hz)"},
      {"0 Hz", wav_file(s16, 1, 16, 2, 0, 0), 0,
       "the WAV stream on stdin is not one this program reads live (format 1, 16 bits, 2 channels, 0 Hz)"},
  };
  for (const refused& c : cases) {
    std::string error;
    from_stream(c.bytes, c.raw_rate, false, 64, 1, &error);
    EXPECT_EQ(error, c.error) << c.name;
  }
}

// A converter step that fails, as miniaudio's would on arguments it refuses.
int failing_step(void*, const float*, uint64_t*, float*, uint64_t*) { return MA_INVALID_ARGS; }

// The converter's failure stops the stream with its reason; before, the
// decoder went on without the samples it could not convert, and said nothing.
TEST(StreamDecoder, AConverterThatFailsStopsTheStreamWithItsReason) {
  const std::string floats = sample_bytes(test_signal(48000, 1), 3, 32);
  const std::string s16 = sample_bytes(test_signal(44100, 2), 1, 16);
  const struct {
    const char* name;
    std::string bytes;
    uint32_t raw_rate;
  } cases[] = {
      {"raw floats", floats, 48000},
      {"a WAV stream", wav_file(s16, 1, 16, 2, 44100, 0), 0},
  };
  for (const auto& c : cases) {
    for (bool stereo : {false, true}) {
      std::string error;
      const samples got = from_stream(c.bytes, c.raw_rate, stereo, 4096, 1, &error, failing_step);
      EXPECT_EQ(error, "cannot convert the audio on stdin to 16 kHz (Invalid argument)") << c.name;
      EXPECT_TRUE(got.mono.empty()) << c.name;
    }
  }
}

}  // namespace
