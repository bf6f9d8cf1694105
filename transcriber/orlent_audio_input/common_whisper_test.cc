#include "common_whisper.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "testing/crafted_audio.h"
#include "testing/run_program.h"

namespace {

const std::string kFixtures = ORLENT_FIXTURE_DIR;

struct decoded {
  bool ok;
  std::vector<float> mono;
  std::vector<std::vector<float>> channels;
  std::string err;
};

decoded decode(const std::string& name, bool stereo) {
  decoded d;
  testing::internal::CaptureStderr();
  d.ok = read_audio_data(name, d.mono, d.channels, stereo);
  d.err = testing::internal::GetCapturedStderr();
  return d;
}

double rms(const std::vector<float>& v) {
  double sum = 0;
  for (float x : v) sum += double(x) * x;
  return v.empty() ? 0 : std::sqrt(sum / v.size());
}

class AudioInputTest : public testing::Test {
 protected:
  void SetUp() override { unsetenv("WHISPER_COMMON_MINIAUDIO_SKIP"); }
};

TEST_F(AudioInputTest, EveryFormatDecodesTo16kMono) {
  const decoded reference = decode(kFixtures + "/speech.wav", false);
  ASSERT_TRUE(reference.ok) << reference.err;
  const double reference_rms = rms(reference.mono);
  ASSERT_GT(reference_rms, 0.01);

  for (const char* name : {"speech.wav", "speech.mp3", "speech.flac", "speech.ogg", "speech.opus", "speech-44k.wav"}) {
    const std::string path = kFixtures + "/" + name;
    const decoded d = decode(path, false);
    ASSERT_TRUE(d.ok) << name << ": " << d.err;
    EXPECT_EQ(d.err, "read_audio_data: reading audio data from '" + path +
                         "' ...\nread_audio_data: trying to decode with miniaudio\n");
    EXPECT_TRUE(d.channels.empty()) << name;
    // Lossy codecs pad the stream a little; the length is the speech's length.
    EXPECT_NEAR(double(d.mono.size()), double(reference.mono.size()), 0.2 * 16000) << name;
    EXPECT_NEAR(rms(d.mono), reference_rms, 0.15 * reference_rms) << name;
  }
}

TEST_F(AudioInputTest, LosslessFormatsDecodeToTheSameSamples) {
  const decoded wav = decode(kFixtures + "/speech.wav", false);
  const decoded flac = decode(kFixtures + "/speech.flac", false);
  ASSERT_TRUE(wav.ok && flac.ok);
  EXPECT_EQ(wav.mono, flac.mono);
}

TEST_F(AudioInputTest, StereoSplitsChannelsAndSumsThem) {
  const decoded mono = decode(kFixtures + "/speech.wav", false);
  const decoded left = decode(kFixtures + "/left.wav", true);
  const decoded right = decode(kFixtures + "/right.wav", true);
  ASSERT_TRUE(mono.ok && left.ok && right.ok);

  ASSERT_EQ(left.channels.size(), 2u);
  ASSERT_EQ(left.channels[0].size(), left.mono.size());
  ASSERT_EQ(left.channels[1].size(), left.mono.size());
  EXPECT_EQ(left.channels[0], mono.mono);
  EXPECT_EQ(rms(left.channels[1]), 0.0);
  EXPECT_EQ(left.mono, mono.mono);  // the sum, with a silent second channel

  ASSERT_EQ(right.channels.size(), 2u);
  EXPECT_EQ(rms(right.channels[0]), 0.0);
  EXPECT_EQ(right.channels[1], mono.mono);
  EXPECT_EQ(right.mono, mono.mono);
}

TEST_F(AudioInputTest, StereoOfAMonoSourceIsTheSumOfTwoEqualChannels) {
  const decoded d = decode(kFixtures + "/speech.wav", true);
  ASSERT_TRUE(d.ok);
  ASSERT_EQ(d.channels.size(), 2u);
  EXPECT_EQ(d.channels[0], d.channels[1]);
  for (size_t i = 0; i < d.mono.size(); i += 997) EXPECT_FLOAT_EQ(d.mono[i], 2 * d.channels[0][i]);
}

TEST_F(AudioInputTest, OggStereoHasTwoChannelsOfTheLength) {
  for (const char* name : {"speech.ogg", "speech.opus"}) {
    const decoded mono = decode(kFixtures + "/" + name, false);
    const decoded d = decode(kFixtures + "/" + name, true);
    ASSERT_TRUE(mono.ok && d.ok) << name << ": " << d.err;
    ASSERT_EQ(d.channels.size(), 2u) << name;
    EXPECT_EQ(d.channels[0].size(), mono.mono.size()) << name;
    EXPECT_EQ(d.channels[0], d.channels[1]) << name;
    EXPECT_GT(rms(d.channels[0]), 0.01) << name;
  }
}

// The Ogg decodes stay within a
// small distance of the lossless source (the encoder's own loss), sample for
// sample, which a misplaced frame, a dropped channel or a wrong rate would
// break.
TEST_F(AudioInputTest, OggDecodesCloseToTheSource) {
  const decoded wav = decode(kFixtures + "/speech.wav", false);
  ASSERT_TRUE(wav.ok);
  for (const char* name : {"speech.ogg", "speech.opus"}) {
    const decoded d = decode(kFixtures + "/" + name, false);
    ASSERT_TRUE(d.ok) << name;
    // Opus delays by its pre-skip, which the decoder removes; compare the
    // best alignment within 10 ms.
    double best = 1e9;
    for (int lag = -160; lag <= 160; lag++) {
      double err = 0, sig = 0;
      for (size_t i = 200; i + 200 < wav.mono.size() && i + 200 < d.mono.size(); i++) {
        const double e = double(d.mono[i + lag]) - wav.mono[i];
        err += e * e;
        sig += double(wav.mono[i]) * wav.mono[i];
      }
      best = std::min(best, err / sig);
    }
    // Signal to error above 10 dB for these bit rates.
    EXPECT_LT(best, 0.1) << name;
  }
}

TEST_F(AudioInputTest, EmptyStreamIsEmptyNotAFailure) {
  for (bool stereo : {false, true}) {
    const decoded d = decode(kFixtures + "/silent.wav", stereo);
    EXPECT_TRUE(d.ok) << d.err;
    EXPECT_TRUE(d.mono.empty());
    EXPECT_EQ(d.channels.size(), stereo ? 2u : 0u);
    for (const auto& c : d.channels) EXPECT_TRUE(c.empty());
  }
}

// How many samples `d` runs late against `reference`, the lag in [from, to]
// with the least squared difference over a stretch of the speech.
long best_lag(const std::vector<float>& d, const std::vector<float>& reference, long from, long to) {
  const long start = 4000, length = 16000;
  long best = from;
  double least = -1;
  for (long lag = from; lag <= to; lag++) {
    if (start + lag < 0 || start + lag + length > long(d.size()) || start + length > long(reference.size())) continue;
    double err = 0;
    for (long i = start; i < start + length; i++) {
      const double e = double(d[i + lag]) - reference[i];
      err += e * e;
    }
    if (least < 0 || err < least) least = err, best = lag;
  }
  return best;
}

TEST_F(AudioInputTest, Mp3TimesMatchTheSourceWav) {
  const decoded wav = decode(kFixtures + "/speech.wav", false);
  ASSERT_TRUE(wav.ok) << wav.err;
  struct mp3_case {
    const char* name;
    long lag;          // samples late against the WAV
    bool same_length;  // within a sample or two of resampling
  };
  const mp3_case cases[] = {
      {"speech.mp3", 0, true},           // MPEG-2 mono, 16 kHz, with a LAME header
      {"speech-44k.mp3", 0, true},       // MPEG-1 stereo, 44.1 kHz, with a LAME header
      {"speech-bare.mp3", 1105, false},  // no header: the encoder's 576 and the decoder's 529, as decoded
  };
  for (const mp3_case& c : cases) {
    for (bool stereo : {false, true}) {
      const decoded d = decode(kFixtures + "/" + c.name, stereo);
      ASSERT_TRUE(d.ok) << c.name << d.err;
      std::vector<float> mono = d.mono;
      if (stereo) {
        ASSERT_EQ(d.channels.size(), 2u) << c.name;
        EXPECT_EQ(d.channels[0].size(), d.mono.size()) << c.name;
        EXPECT_EQ(d.channels[1].size(), d.mono.size()) << c.name;
        mono = d.channels[0];
      }
      EXPECT_NEAR(best_lag(mono, wav.mono, -300, 1400), c.lag, 1) << c.name << (stereo ? " stereo" : " mono");
      if (c.same_length) {
        EXPECT_NEAR(double(d.mono.size()), double(wav.mono.size()), 2) << c.name;
      }
    }
  }
}

TEST_F(AudioInputTest, FromMemoryMatchesFromFile) {
  for (const char* name : {"speech.ogg", "speech.mp3"}) {
    const std::string bytes = read_file(kFixtures + "/" + name);
    ASSERT_FALSE(bytes.empty()) << name;
    std::vector<float> mono;
    std::vector<std::vector<float>> channels;
    ASSERT_TRUE(read_audio_data(bytes.data(), bytes.size(), mono, channels, false)) << name;
    EXPECT_EQ(mono, decode(kFixtures + "/" + name, false).mono) << name;
  }
  std::vector<float> mono;
  std::vector<std::vector<float>> channels;

  const std::string junk = "this is not audio at all, just text";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(read_audio_data(junk.data(), junk.size(), mono, channels, false));
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "error: failed to decode audio data from memory buffer\n");
}

TEST_F(AudioInputTest, SkipVariableRefusesNamedFiles) {
  const std::string path = kFixtures + "/speech.wav";
  for (const char* value : {"1", "00", "no", " "}) {
    setenv("WHISPER_COMMON_MINIAUDIO_SKIP", value, 1);
    const decoded d = decode(path, false);
    EXPECT_FALSE(d.ok) << '"' << value << '"';
    EXPECT_EQ(d.err, "read_audio_data: reading audio data from '" + path +
                         "' ...\nread_audio_data: skipping miniaudio\nread_audio_data: failed to read audio data\n");
  }
  for (const char* value : {"", "0"}) {
    setenv("WHISPER_COMMON_MINIAUDIO_SKIP", value, 1);
    EXPECT_TRUE(decode(path, false).ok) << '"' << value << '"';
  }
}

std::string write_temp(const std::string& name, const std::string& bytes) {
  const std::string path = testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

TEST_F(AudioInputTest, BadFilesFailWithoutCrashing) {
  const std::string open_failure = "' ...\nread_audio_data: trying to decode with miniaudio\n"
                                   "read_audio_data: failed to read audio data\n";
  const struct {
    const char* name;
    std::string bytes;
  } refused[] = {
      {"empty.wav", ""},
      {"text.mp3", std::string(4096, 'x')},
      {"zeros.flac", std::string(4096, '\0')},
      {"riff-only.wav", "RIFF"},
      {"ogg-magic.ogg", "OggS" + std::string(60, '\x01')},
      {"flac-magic.flac", "fLaC" + std::string(8, '\xff')},
  };
  for (const auto& c : refused) {
    const std::string path = write_temp(c.name, c.bytes);
    const decoded d = decode(path, false);
    EXPECT_FALSE(d.ok) << c.name;
    EXPECT_EQ(d.err, "read_audio_data: reading audio data from '" + path + open_failure) << c.name;
  }

  const decoded missing = decode("/nonexistent/a.wav", false);
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.err, "read_audio_data: reading audio data from '/nonexistent/a.wav" + open_failure);
  const decoded directory = decode(kFixtures, false);
  EXPECT_FALSE(directory.ok);
}

TEST_F(AudioInputTest, TruncatedFilesNeverCrash) {
  // A cut file either decodes what is there (WAV: its whole frames; other
  // formats may pad the rest with zeros) or is refused.
  for (const char* name : {"speech.wav", "speech.mp3", "speech.flac", "speech.ogg", "speech.opus"}) {
    const std::string whole = read_file(kFixtures + "/" + name);
    for (size_t keep : {size_t(16), size_t(100), whole.size() / 2, whole.size() - 1}) {
      const std::string path = write_temp(std::to_string(keep) + "-" + name, whole.substr(0, keep));
      for (bool stereo : {false, true}) {
        const decoded d = decode(path, stereo);
        if (d.ok) {
          EXPECT_LT(d.mono.size(), size_t(16000 * 60)) << name << " " << keep;
          EXPECT_EQ(d.channels.size(), stereo ? 2u : 0u);
        } else {
          EXPECT_NE(d.err.find("failed to"), std::string::npos) << name << " " << keep << ": " << d.err;
        }
      }
    }
  }
}

// A header may claim a length whose buffers exceed the machine's memory; the
// input fails with the out-of-memory line instead of taking it all. (A WAV
// header no longer can: its data is read as far as the file holds it.)
TEST_F(AudioInputTest, LengthsBeyondMemoryAreRefused) {
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      // 2^36 - 1 frames at 16 kHz: 256 GiB of floats.
      {"huge.flac", crafted_audio::claimed_flac(16000, 0xfffffffffull)},
      {"huge-1hz.flac", crafted_audio::claimed_flac(1, 0xfffffffffull)},
  };
  for (const auto& c : cases) {
    const std::string path = write_temp(c.name, c.bytes);
    for (bool stereo : {false, true}) {
      const decoded d = decode(path, stereo);
      EXPECT_FALSE(d.ok) << c.name;
      EXPECT_EQ(d.err, "read_audio_data: reading audio data from '" + path +
                           "' ...\nread_audio_data: trying to decode with miniaudio\n"
                           "error: failed to read the frames of the audio data (Out of memory)\n")
          << c.name;
    }
  }
  // The bound is the machine's physical memory, with five floats a frame in stereo.
  const uint64_t memory = uint64_t(sysconf(_SC_PHYS_PAGES)) * uint64_t(sysconf(_SC_PAGESIZE));
  EXPECT_TRUE(audio_buffers_fit_in_memory(memory / 4, false));
  EXPECT_FALSE(audio_buffers_fit_in_memory(memory / 4 + 1, false));
  EXPECT_TRUE(audio_buffers_fit_in_memory(memory / 20, true));
  EXPECT_FALSE(audio_buffers_fit_in_memory(memory / 20 + 1, true));
  EXPECT_FALSE(audio_buffers_fit_in_memory(UINT64_MAX, false));
}

// A WAV file gives the audio data it holds, whatever its header's data size
// says, and warns where the two disagree: a size of 0 (a recorder that
// streams, or died before it wrote the length) gave no samples at all, and a
// recording cut off was padded with zeros to its claimed length (640 KB
// claiming 256 MiB gave 2.33 hours of silence). The same from memory; the
// stream decoder's tests check that standard input taken as it arrives gives
// the same samples and words.
TEST_F(AudioInputTest, WavDataTheHeaderMisstatesGivesWhatTheFileHolds) {
  using crafted_audio::claimed_wav16;
  const struct {
    const char* name;
    std::string bytes;
    size_t samples;
    std::string warnings;  // with NAME for how the input is named
  } cases[] = {
      {"data size 0", claimed_wav16(16000, 0, 32000), 16000, ""},
      {"data size unknown (0xFFFFFFFF)", claimed_wav16(16000, 0xffffffffu, 32000), 16000, ""},
      {"data size as held", claimed_wav16(16000, 32000, 32000), 16000, ""},
      {"a recording cut off", claimed_wav16(16000, 256u << 20, 640000), 320000,
       "warning: NAME holds 640000 bytes of audio data where its WAV header gives 268435456; decoding those\n"},
      {"cut off in the middle of a sample", claimed_wav16(16000, 64000, 32001), 16000,
       "warning: NAME holds 32001 bytes of audio data where its WAV header gives 64000; decoding those\n"
       "warning: the audio data of NAME ends in the middle of a sample (1 bytes after the last whole 2-byte "
       "frame), which are left out\n"},
      {"data size 0, a stray byte", claimed_wav16(16000, 0, 32001), 16000,
       "warning: the audio data of NAME ends in the middle of a sample (1 bytes after the last whole 2-byte "
       "frame), which are left out\n"},
      {"an odd data size", claimed_wav16(16000, 32001, 32001), 16000,
       "warning: the audio data of NAME ends in the middle of a sample (1 bytes after the last whole 2-byte "
       "frame), which are left out\n"},
      {"resampled, cut off", claimed_wav16(8000, 64000, 16000), 16000,
       "warning: NAME holds 16000 bytes of audio data where its WAV header gives 64000; decoding those\n"},
      {"8-bit, cut off", crafted_audio::claimed_wav(16000, 32000), 16000,
       "warning: NAME holds 16000 bytes of audio data where its WAV header gives 32000; decoding those\n"},
  };
  const auto named = [](std::string text, const std::string& name) {
    for (size_t at = text.find("NAME"); at != std::string::npos; at = text.find("NAME", at + name.size())) {
      text.replace(at, 4, name);
    }
    return text;
  };
  const std::string opened = "' ...\nread_audio_data: trying to decode with miniaudio\n";
  for (const auto& c : cases) {
    const std::string path = write_temp("misstated.wav", c.bytes);
    for (bool stereo : {false, true}) {
      const decoded d = decode(path, stereo);
      ASSERT_TRUE(d.ok) << c.name << ": " << d.err;
      EXPECT_EQ(d.mono.size(), c.samples) << c.name;
      EXPECT_EQ(d.err, "read_audio_data: reading audio data from '" + path + opened + named(c.warnings, "'" + path + "'"))
          << c.name;
      if (stereo) {
        ASSERT_EQ(d.channels.size(), 2u) << c.name;
        EXPECT_EQ(d.channels[0].size(), c.samples) << c.name;
      }
    }
    std::vector<float> mono;
    std::vector<std::vector<float>> channels;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(read_audio_data(c.bytes.data(), c.bytes.size(), mono, channels, false)) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), named(c.warnings, "the memory buffer")) << c.name;
    EXPECT_EQ(mono, decode(path, false).mono) << c.name;
  }
}

// Inputs the fuzz harnesses found (transcriber/fuzz/audio): each decodes or
// fails with a message, mono and stereo, from a file and from memory. The
// sanitized build of the tests checks that no read goes astray.
TEST_F(AudioInputTest, FuzzFindingsDecodeOrFailCleanly) {
  const std::string dir = std::string(ORLENT_SOURCE_DIR) + "/transcriber/fuzz/audio";
  size_t files = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string path = entry.path().string();
    const std::string bytes = read_file(path);
    files++;
    for (bool stereo : {false, true}) {
      const decoded d = decode(path, stereo);
      if (!d.ok) {
        EXPECT_NE(d.err.find("failed to"), std::string::npos) << path;
      }
      std::vector<float> mono;
      std::vector<std::vector<float>> channels;
      testing::internal::CaptureStderr();
      const bool ok = read_audio_data(bytes.data(), bytes.size(), mono, channels, stereo);
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(ok, d.ok) << path << ": " << err;
    }
  }
  EXPECT_GT(files, 0u);
}

// An MS-ADPCM block with a predictor index past the decoder's table is
// refused before decoding (the decoder would read past the table).
TEST_F(AudioInputTest, MsAdpcmWithAPredictorOutOfRangeIsRefused) {
  const std::string path = std::string(ORLENT_SOURCE_DIR) + "/transcriber/fuzz/audio/msadpcm-predictor-out-of-range.wav";
  const decoded d = decode(path, false);
  EXPECT_FALSE(d.ok);
  EXPECT_EQ(d.err, "read_audio_data: reading audio data from '" + path +
                       "' ...\nread_audio_data: trying to decode with miniaudio\n"
                       "read_audio_data: failed to read audio data\n");
  // The same file with every predictor in range decodes (mono: the block
  // align at byte 32 of this file, one predictor at the start of each block).
  std::string fixed = read_file(path);
  const size_t data = fixed.find("data") + 8;
  const size_t block = uint8_t(fixed[32]) | uint8_t(fixed[33]) << 8;
  ASSERT_TRUE(data > 8 && block > 0);
  for (size_t at = data; at < fixed.size(); at += block) {
    if (uint8_t(fixed[at]) >= 7) fixed[at] = 0;
  }
  std::vector<float> mono;
  std::vector<std::vector<float>> channels;
  EXPECT_TRUE(read_audio_data(fixed.data(), fixed.size(), mono, channels, false));
}

// Headers that miniaudio's decoders mishandle are refused as unreadable,
// from a file and from memory: a chunk size that wraps to near 2^64 sends the
// WAV parser forward in 2 GiB seeks that succeed at the end of the input,
// without end; a format chunk whose extension reaches past the end sends it
// there and back to where it began, again and again; a stream of 0 Hz fails the converter set-up after the decoder
// opened, and miniaudio releases the decoder twice. Well-formed neighbours, a
// streamed WAV whose data size is 0xFFFFFFFF and a data chunk that runs past
// the end of the file still decode.
TEST_F(AudioInputTest, HeadersTheDecodersMishandleAreRefused) {
  using crafted_audio::rf64_with_ds64;
  using crafted_audio::w64_with_fact;
  using crafted_audio::wav_with_fact;
  const std::string found = std::string(ORLENT_SOURCE_DIR) + "/transcriber/fuzz/audio/";
  const struct {
    const char* name;
    std::string bytes;
    size_t samples;  // 0: refused
  } cases[] = {
      {"fuzz finding: MS-ADPCM with an empty fact chunk", read_file(found + "wav-fact-size-wraps-seek-hang.wav"), 0},
      {"fuzz finding: FLAC of 0 Hz", read_file(found + "flac-0-hz-double-free.flac"), 0},
      {"fuzz finding: a format extension past the end, then back", read_file(found + "wav-clamped-seek-loop.wav"), 0},
      {"FLAC of 0 Hz", crafted_audio::claimed_flac(0, 16000), 0},
      {"WAV of 0 Hz", crafted_audio::claimed_wav(0, 16000), 0},
      {"Wave64 fact chunk of 24 bytes with its header", w64_with_fact(16000, 24), 0},
      {"Wave64 fact chunk of 32 bytes with its header", w64_with_fact(16000, 32), 16000},
      {"fact chunk of 0 bytes", wav_with_fact(16000, 0), 0},
      {"fact chunk of 2 bytes", wav_with_fact(16000, 2), 0},
      {"fact chunk of 4 bytes", wav_with_fact(16000, 4), 16000},
      {"fact chunk of 6 bytes", wav_with_fact(16000, 6), 16000},
      {"ds64 chunk of 0 bytes", rf64_with_ds64(16000, 0), 0},
      {"ds64 chunk of 20 bytes", rf64_with_ds64(16000, 20), 0},
      {"ds64 chunk of 28 bytes", rf64_with_ds64(16000, 28), 16000},
      {"streamed: data size 0xFFFFFFFF", crafted_audio::claimed_wav(16000, 0xffffffffu), 16000},
      {"data chunk runs past the end", crafted_audio::claimed_wav(16000, 32000), 16000},
  };
  for (const auto& c : cases) {
    const std::string path = write_temp("wrap.wav", c.bytes);
    const decoded d = decode(path, false);
    std::vector<float> mono;
    std::vector<std::vector<float>> channels;
    testing::internal::CaptureStderr();
    const bool ok = read_audio_data(c.bytes.data(), c.bytes.size(), mono, channels, false);
    const std::string err = testing::internal::GetCapturedStderr();
    if (c.samples == 0) {
      EXPECT_FALSE(d.ok) << c.name;
      EXPECT_EQ(d.err, "read_audio_data: reading audio data from '" + path +
                           "' ...\nread_audio_data: trying to decode with miniaudio\n"
                           "read_audio_data: failed to read audio data\n") << c.name;
      EXPECT_FALSE(ok) << c.name;
      EXPECT_EQ(err, "error: failed to decode audio data from memory buffer\n") << c.name;
    } else {
      ASSERT_TRUE(d.ok) << c.name << ": " << d.err;
      EXPECT_EQ(d.mono.size(), c.samples) << c.name;
      EXPECT_TRUE(ok) << c.name << ": " << err;
      EXPECT_EQ(mono, d.mono) << c.name;
    }
  }
}

}  // namespace
