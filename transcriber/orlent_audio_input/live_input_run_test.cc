// Standard input taken as it arrives (--live, --raw-f32) through the real
// program with a forged model: WAV streams that a recorder cut off, that
// never got their length, or that end a byte into a frame are transcribed as
// far as they came, as the same bytes in a file are, with the same warnings;
// the inputs that fail are reported and the other inputs still written; the
// command lines that cannot work live are refused. (The live runs compared
// with whole-file runs of long recordings, with the model trained here, are
// orlent_transcriber/live_run_test.cc.)

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/crafted_audio.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using crafted_audio::le;

const std::string kBin = ORLENT_WHISPER_BIN;
const std::string kForged = std::string(ORLENT_MODEL_DIR) + "/small-en.bin";
const std::string kFixtures = ORLENT_FIXTURE_DIR;

// The 16-bit samples of the spoken fixture (16 kHz mono), as its data chunk
// holds them.
std::string speech_samples() {
  const std::string wav = read_file(kFixtures + "/speech.wav");
  const size_t data = wav.find("data");
  EXPECT_NE(data, std::string::npos);
  const size_t size = uint8_t(wav[data + 4]) | uint8_t(wav[data + 5]) << 8 | uint8_t(wav[data + 6]) << 16 |
                      size_t(uint8_t(wav[data + 7])) << 24;
  return wav.substr(data + 8, size);
}

// A 16 kHz mono 16-bit WAV whose data chunk's size field says `data_size`,
// followed by `samples`.
std::string wav16(const std::string& samples, uint32_t data_size) {
  return "RIFF" + le(0xFFFFFFFFu, 4) + "WAVE" + "fmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(16000, 4) +
         le(32000, 4) + le(2, 2) + le(16, 2) + "data" + le(data_size, 4) + samples;
}

struct run_result {
  program_result r;
  std::string text;  // the transcript file, "<missing>" when there is none
};

// Transcribes `bytes` with the forged model, given on standard input (with
// `stdin_options`) or as the file in.wav.
run_result transcribe(const temp_dir& dir, const std::string& bytes, const std::vector<std::string>& stdin_options,
                      bool from_file) {
  program_run run;
  run.args = {kBin, "-m", kForged, "-t", "2", "-np", "-nf", "-otxt", "-of", "out"};
  if (from_file) {
    write_file(dir / "in.wav", bytes);
    run.args.push_back("in.wav");
  } else {
    run.args.insert(run.args.end(), stdin_options.begin(), stdin_options.end());
    run.args.push_back("-");
    run.stdin_data = bytes;
  }
  run.working_dir = dir.path();
  run_result result{run_program(run), ""};
  result.text = file_text(dir / "out.txt");
  return result;
}

std::string named(std::string text, const std::string& name) {
  for (size_t at = text.find("NAME"); at != std::string::npos; at = text.find("NAME", at + name.size())) {
    text.replace(at, 4, name);
  }
  return text;
}

// What a recorder leaves, on standard input while it arrives, whole on
// standard input, and in a file: the same transcript as the frames that came
// in an honest file, and the same warnings, naming stdin or the file.
TEST(LiveInputRun, WavDataCutShortUnsizedOrEndingInAFrameIsTranscribedAsFarAsItCame) {
  const std::string speech = speech_samples();
  ASSERT_GT(speech.size(), 32000u);
  const std::string frame_warning =
      "warning: the audio data of NAME ends in the middle of a sample (1 bytes after the last whole 2-byte frame), "
      "which are left out\n";
  const struct {
    const char* name;
    std::string bytes;
    std::string warnings;
  } cases[] = {
      // A file gave no samples at all: no transcript.
      {"data size 0, as a recorder that died before writing it leaves it", wav16(speech, 0), ""},
      // Live, status 11 and no transcript at all.
      {"a recorder's stream ending one byte into a frame", wav16(speech + "\x7f", 0xFFFFFFFFu), frame_warning},
      {"data size 0 and a stray byte", wav16(speech + "\x7f", 0), frame_warning},
      // A file was padded with silence to the claimed length.
      {"a recording cut off", wav16(speech, 64u << 20),
       "warning: NAME holds " + std::to_string(speech.size()) +
           " bytes of audio data where its WAV header gives 67108864; decoding those\n"},
  };
  temp_dir reference_dir;
  const run_result reference = transcribe(reference_dir, wav16(speech, speech.size()), {}, true);
  ASSERT_EQ(reference.r.status, 0) << reference.r.err;
  ASSERT_NE(reference.text, "<missing>");
  for (const auto& c : cases) {
    const std::vector<std::vector<std::string>> ways = {{"--live"}, {}};
    for (const std::vector<std::string>& options : ways) {
      const std::string name = std::string(c.name) + (options.empty() ? ", whole stdin" : ", live");
      temp_dir dir;
      const run_result got = transcribe(dir, c.bytes, options, false);
      EXPECT_EQ(got.r.status, 0) << name << ": " << got.r.err;
      EXPECT_EQ(got.r.err, "read_audio_data: read " + std::to_string(c.bytes.size()) + " bytes from stdin\n" +
                               named(c.warnings, "stdin") + "output_txt: saving output to 'out.txt'\n")
          << name;
      EXPECT_EQ(got.text, reference.text) << name;
    }
    temp_dir dir;
    const run_result file = transcribe(dir, c.bytes, {}, true);
    EXPECT_EQ(file.r.status, 0) << c.name << ", file: " << file.r.err;
    EXPECT_EQ(file.r.err, "read_audio_data: reading audio data from 'in.wav' ...\n"
                          "read_audio_data: trying to decode with miniaudio\n" +
                              named(c.warnings, "'in.wav'") + "output_txt: saving output to 'out.txt'\n")
        << c.name << ", file";
    EXPECT_EQ(file.text, reference.text) << c.name << ", file";
  }
}

TEST(LiveInputRun, FailedInputsAreReportedAndTheOthersWritten) {
  const std::vector<float> two_seconds(2 * 16000, 0.25f);
  const std::string floats(reinterpret_cast<const char*>(two_seconds.data()), two_seconds.size() * sizeof(float));
  const std::string not_audio = "ID3\x04" + std::string(100, '\0');
  struct failing {
    const char* name;
    std::vector<std::string> options;
    std::string input;
    std::string reason;
  };
  const failing cases[] = {
      {"live raw input ending inside a sample", {"--live", "--raw-f32", "16000"}, floats + "\x01\x02",
       "stdin ended in the middle of a sample (2 bytes after the last whole 4-byte frame)"},
      {"raw input ending inside a sample", {"--raw-f32", "16000"}, floats + "\x01",
       "stdin ended in the middle of a sample (1 bytes after the last whole 4-byte frame)"},
      {"empty live input", {"--live"}, "", "stdin ended before any audio data"},
      {"empty live raw input", {"--live", "--raw-f32", "48000"}, "", "stdin ended before any audio data"},
      {"live input that is not WAV", {"--live"}, not_audio,
       "stdin is not a WAV stream (raw samples need --raw-f32 RATE)"},
  };
  for (const failing& c : cases) {
    temp_dir dir;
    fs::create_symlink(kFixtures + "/speech.wav", dir / "speech.wav");
    program_run run;
    run.args = {kBin, "-m", kForged, "-np", "-nf", "-otxt"};
    run.args.insert(run.args.end(), c.options.begin(), c.options.end());
    run.args.insert(run.args.end(), {"-", "speech.wav"});
    run.stdin_data = c.input;
    run.working_dir = dir.path();
    const program_result r = run_program(run);
    EXPECT_EQ(r.status, 11) << c.name;
    const std::string reported = "read_audio_data: " + c.reason + "\nerror: failed to read audio file '-'\n";
    const std::string summary = "error: 1 input file(s) failed\n";
    EXPECT_EQ(r.err.substr(0, reported.size()), reported) << c.name << ": " << r.err;
    EXPECT_GE(r.err.size(), summary.size()) << c.name;
    EXPECT_EQ(r.err.substr(r.err.size() - std::min(r.err.size(), summary.size())), summary) << c.name;
    EXPECT_FALSE(fs::exists(dir / "-.txt")) << c.name;
    EXPECT_NE(file_text(dir / "speech.wav.txt"), "<missing>") << c.name << ": the other input's transcript";
  }
}

TEST(LiveInputRun, RefusesWhatCannotWorkLive) {
  struct refused {
    std::vector<std::string> args;
    std::string error;
  };
  const std::string speech = kFixtures + "/speech.wav";
  const refused cases[] = {
      {{"--live", speech}, "error: --live transcribes standard input: give - as an input\n"},
      {{"--raw-f32", "48000", speech}, "error: --raw-f32 describes standard input: give - as an input\n"},
      {{"--live", "-p", "2", "-"}, "error: --live transcribes with one processor (-p 1)\n"},
      {{"--live", "--vad", "-"}, "error: --live cannot be used with --vad, which needs the whole input\n"},
      {{"--live", "--raw-f32", "48k", "-"}, "error: invalid number '48k' for --raw-f32\n"},
  };
  for (const refused& c : cases) {
    program_run run;
    run.args = {kBin, "-m", kForged};
    run.args.insert(run.args.end(), c.args.begin(), c.args.end());
    const program_result r = run_program(run);
    EXPECT_EQ(r.status, 2) << c.error;
    EXPECT_EQ(r.err.substr(0, c.error.size()), c.error);
    EXPECT_NE(r.err.find("\nusage: "), std::string::npos) << c.error;
    EXPECT_EQ(r.out, "") << c.error;
  }
}

}  // namespace
