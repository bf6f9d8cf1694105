// --live and --raw-f32 through the real program: a recording given whole and
// given through a pipe while it arrives, in pieces of random size at several
// times real time, gives the same segment lines and the same full JSON
// transcript (segments, texts, times, tokens), with the model trained here
// and with a forged one; raw floats at 48 kHz equal the same audio in a
// 48 kHz WAV file; the first segment is printed while the input is still
// open, and input that stalls there and then resumes gives the same result.
// The kinds of model file users bring (every weight type, 128 mel bands
// with large-v3's vocabulary, 4 and 2 text layers), forged in the test
// shape, give the same live and whole and a valid full JSON transcript.
// These are the live-quality runs (CTest label "quality"); what live input
// keeps, fails and refuses is orlent_audio_input/live_input_run_test.cc.
//
// The recording is held-out speech (tools/train/recognition_fixtures.py),
// about 45 s of it (two windows): the first sentence at full level, the
// others lower, so that its loudest moment lies in the first 30-second
// window, as the equality needs (README: the spectrogram's clamp level of a
// live run). Where the last sentence is the loudest instead, the live run
// may differ, by no more than the README says.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common_whisper.h"
#include "testing/child_process.h"
#include "testing/crafted_audio.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/word_errors.h"

namespace {

namespace fs = std::filesystem;
using crafted_audio::le;

const std::string kBin = ORLENT_WHISPER_BIN;
const std::string kFeeder = ORLENT_PIPE_FEEDER;
const std::string kTrained = std::string(ORLENT_MODEL_DIR) + "/trained-en.bin";
const std::string kForged = std::string(ORLENT_MODEL_DIR) + "/small-en.bin";
const std::string kClips = std::string(ORLENT_RECOGNITION_DIR) + "/held-out";

constexpr int kSentences = 9;
constexpr float kLaterLevel = 0.3f;
// Where the loudest moment comes after the first window, the words of the
// live run that may differ from the whole file's: the README's measurement
// found 77 % (833 word errors in 1080 words, this trained model).
constexpr int kClampChangesAtMostPercent = 80;

// `sentences`, the first at full level, the others at kLaterLevel.
std::vector<float> loudest_first(size_t sentences = kSentences) {
  std::vector<float> levels(sentences, kLaterLevel);
  levels[0] = 1.0f;
  return levels;
}

std::string float_bytes(const std::vector<float>& samples) {
  return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * sizeof(float));
}

// A 32-bit float mono WAV file of `samples` at `rate`.
std::string float_wav(const std::vector<float>& samples, uint32_t rate) {
  const std::string data = float_bytes(samples);
  return "RIFF" + le(36 + data.size(), 4) + "WAVE" + "fmt " + le(16, 4) + le(3, 2) + le(1, 2) + le(rate, 4) +
         le(rate * 4, 4) + le(4, 2) + le(32, 2) + "data" + le(data.size(), 4) + data;
}

// A meeting recording at 16 kHz: held-out sentences with a second of
// silence after each, sentence i at levels[i] of its clip's.
std::vector<float> meeting_samples(const std::vector<float>& levels) {
  std::vector<std::string> clips;
  for (const auto& entry : fs::directory_iterator(kClips)) {
    if (entry.path().extension() == ".wav") clips.push_back(entry.path());
  }
  std::sort(clips.begin(), clips.end());
  EXPECT_GE(clips.size(), levels.size());
  std::vector<float> meeting;
  for (size_t i = 0; i < levels.size() && i < clips.size(); i++) {
    std::vector<float> clip;
    std::vector<std::vector<float>> channels;
    testing::internal::CaptureStderr();
    EXPECT_TRUE(read_audio_data(clips[i], clip, channels, false));
    testing::internal::GetCapturedStderr();
    for (float v : clip) meeting.push_back(v * levels[i]);
    meeting.resize(meeting.size() + WHISPER_SAMPLE_RATE);
  }
  return meeting;
}

struct transcript {
  std::string lines;  // the segment lines on standard output
  std::string json;   // the full JSON transcript
  std::string err;
  int status = -1;
};

std::vector<std::string> recognition_options(const std::string& model) {
  return {"-m", model, "-t", "2", "-np", "-ojf"};
}

transcript batch(const temp_dir& dir, const std::string& model, const std::string& file,
                 const std::vector<std::string>& extra = {}) {
  program_run run;
  run.args = {kBin};
  for (const std::string& a : recognition_options(model)) run.args.push_back(a);
  run.args.insert(run.args.end(), extra.begin(), extra.end());
  run.args.insert(run.args.end(), {"-of", dir / "batch", file});
  const program_result r = run_program(run);
  return {r.out, file_text(dir / "batch.json"), r.err, r.status};
}

// `file` written into the program's standard input by the feeder, at
// `rate` bytes a second in pieces of up to `max_piece` bytes.
transcript live(const temp_dir& dir, const std::string& model, const std::string& file, unsigned long rate,
                unsigned max_piece, unsigned seed, const std::vector<std::string>& extra = {}) {
  std::string command = "'" + kFeeder + "' --rate " + std::to_string(rate) + " --max-piece " +
                        std::to_string(max_piece) + " --seed " + std::to_string(seed) + " '" + file + "' | '" + kBin +
                        "'";
  for (const std::string& a : recognition_options(model)) command += " '" + a + "'";
  for (const std::string& a : extra) command += " '" + a + "'";
  command += " -of '" + (dir / "live") + "' --live -";
  program_run run;
  run.args = {"/bin/sh", "-c", command};
  const program_result r = run_program(run);
  return {r.out, file_text(dir / "live.json"), r.err, r.status};
}

// The live run's messages, -np given: the input's size once it has ended,
// then the transcript file's.
std::string live_messages(const temp_dir& dir, size_t input_bytes) {
  return "read_audio_data: read " + std::to_string(input_bytes) + " bytes from stdin\n" +
         "output_json: saving output to '" + (dir / "live.json") + "'\n";
}

void expect_same_transcript(const transcript& whole, const transcript& taken_live, const std::string& messages,
                            const std::string& name) {
  ASSERT_EQ(whole.status, 0) << name << ": " << whole.err;
  ASSERT_EQ(taken_live.status, 0) << name << ": " << taken_live.err;
  EXPECT_NE(whole.lines.find("]  "), std::string::npos) << name << ": no segment line";
  EXPECT_EQ(taken_live.lines, whole.lines) << name;
  EXPECT_EQ(taken_live.json, whole.json) << name;
  EXPECT_EQ(taken_live.err, messages) << name;
}

class LiveRun : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    meeting_ = new std::vector<float>(meeting_samples(loudest_first()));
  }
  static void TearDownTestSuite() {
    delete meeting_;
    meeting_ = nullptr;
  }
  static std::vector<float>* meeting_;
  temp_dir dir_;
};
std::vector<float>* LiveRun::meeting_ = nullptr;

TEST_F(LiveRun, TrainedModelHearsTheSameLiveAsWhole) {
  const std::string wav = dir_ / "meeting.wav";
  const std::string bytes = float_wav(*meeting_, 16000);
  write_file(wav, bytes);
  const transcript whole = batch(dir_, kTrained, wav);
  // 64000 bytes a second is real time: 8 and 4 times that.
  const std::string messages = live_messages(dir_, bytes.size());
  expect_same_transcript(whole, live(dir_, kTrained, wav, 8 * 64000, 20000, 1), messages,
                         "8x, pieces up to 20000 bytes");
  expect_same_transcript(whole, live(dir_, kTrained, wav, 4 * 64000, 3000, 2), messages,
                         "4x, pieces up to 3000 bytes");
}

TEST_F(LiveRun, RawFloatsAt48kHzEqualTheSameAudioIn48kHzWavFile) {
  // The meeting at 48 kHz, as a recorder would deliver it.
  const std::string wav16 = dir_ / "meeting.wav", wav48 = dir_ / "meeting48.wav", raw48 = dir_ / "meeting48.raw";
  write_file(wav16, float_wav(*meeting_, 16000));
  program_run sox;
  sox.args = {"/usr/bin/sox", "-q", "-D", wav16, "-r", "48000", wav48};
  ASSERT_EQ(run_program(sox).status, 0);
  const std::string wav48_bytes = file_text(wav48);
  ASSERT_GT(wav48_bytes.size(), 44u);
  write_file(raw48, wav48_bytes.substr(wav48_bytes.find("data") + 8));

  const transcript whole = batch(dir_, kForged, wav48, {"-nf"});
  expect_same_transcript(whole, live(dir_, kForged, raw48, 6 * 192000, 50000, 3, {"-nf", "--raw-f32", "48000"}),
                         live_messages(dir_, file_text(raw48).size()), "raw floats at 6x");
}

// The forged model kinds of tools/CMakeLists.txt. An all-f32 file keeps
// its convolution kernels in f32 too, which the library's CPU convolution
// aborted on before deps/patches/12-f32-convolution.patch.
struct model_kind {
  const char* file;
  const char* what;
};

const model_kind kModelKinds[] = {
    {"small-en.bin", "f16"},
    {"small-en-f32.bin", "f32"},
    {"small-en-q8_0.bin", "q8_0"},
    {"small-en-q5_0.bin", "q5_0"},
    {"small-en-q5_1.bin", "q5_1"},
    {"small-en-q4_0.bin", "q4_0"},
    {"small-en-q4_1.bin", "q4_1"},
    {"small-v3-128.bin", "128 mel bands, v3 vocabulary, 4 text layers"},
    {"small-v3-128-2.bin", "128 mel bands, v3 vocabulary, 2 text layers, q5_0"},
};

TEST_F(LiveRun, EveryModelKindHearsTheSameLiveAsWholeAndWritesValidJson) {
  const std::string wav = dir_ / "meeting.wav";
  const std::string bytes = float_wav(*meeting_, 16000);
  write_file(wav, bytes);
  const std::string messages = live_messages(dir_, bytes.size());
  for (const model_kind& kind : kModelKinds) {
    const std::string model = std::string(ORLENT_MODEL_DIR) + "/" + kind.file;
    const transcript whole = batch(dir_, model, wav, {"-nf"});
    expect_same_transcript(whole, live(dir_, model, wav, 8 * 64000, 20000, 5, {"-nf"}), messages, kind.what);

    const nlohmann::json doc = nlohmann::json::parse(whole.json, nullptr, false);
    ASSERT_FALSE(doc.is_discarded()) << kind.what << ": the full JSON does not parse";
    ASSERT_TRUE(doc.contains("transcription") && doc["transcription"].is_array()) << kind.what;
    EXPECT_FALSE(doc["transcription"].empty()) << kind.what;
    for (const nlohmann::json& segment : doc["transcription"]) {
      EXPECT_TRUE(segment["text"].is_string()) << kind.what;
      EXPECT_LE(segment["offsets"]["from"].get<int>(), segment["offsets"]["to"].get<int>()) << kind.what;
      EXPECT_TRUE(segment["tokens"].is_array()) << kind.what;
    }
  }
}

TEST_F(LiveRun, SegmentsAppearWhileInputArrivesAndStalledInputIsWaitedFor) {
  const std::string wav = dir_ / "meeting.wav";
  const std::string bytes = float_wav(*meeting_, 16000);
  write_file(wav, bytes);
  const transcript whole = batch(dir_, kTrained, wav);
  ASSERT_EQ(whole.status, 0) << whole.err;

  orlent::testing::ProgramOptions options;
  options.arguments = recognition_options(kTrained);
  options.arguments.insert(options.arguments.end(), {"-of", dir_ / "live", "--live", "-"});
  options.inputPipe = true;
  orlent::testing::ChildProcess child(kBin, options);
  // The header and 33 s of samples: more than the first window.
  const size_t first_part = 44 + 33 * 16000 * sizeof(float);
  child.writeInput(std::string_view(bytes).substr(0, first_part));

  // The input stays open and stalls here until the first segment is printed.
  std::string out;
  while (out.find('\n', out.find("]  ")) == std::string::npos) {
    const std::string more = child.readOutput(4096);
    ASSERT_FALSE(more.empty()) << "output ended before a segment line; so far: " << out;
    out += more;
  }
  EXPECT_TRUE(child.running());

  child.writeInput(std::string_view(bytes).substr(first_part));
  child.closeInput();
  out += child.readAllOutput();
  EXPECT_EQ(child.wait(), orlent::testing::exitedWith(0)) << child.errors();
  EXPECT_EQ(out, whole.lines);
  EXPECT_EQ(file_text(dir_ / "live.json"), whole.json);
}

// The words of a run's segment lines, in order.
std::string words_of(const transcript& t) {
  std::string words;
  size_t at = 0;
  while ((at = t.lines.find("]  ", at)) != std::string::npos) {
    const size_t end = t.lines.find('\n', at);
    words += t.lines.substr(at + 3, end - at - 3) + " ";
    at = end;
  }
  return words;
}

TEST_F(LiveRun, LoudestMomentAfterTheFirstWindowChangesNoMoreThanMeasured) {
  // Fifteen sentences (about 70 s), the last, long after the first window,
  // 12 dB above the first, the others as in the other tests against the
  // first. At eight times real time the input is still arriving when the
  // first window is recognised (once 30.1 s are there): the live run then
  // knows only the loudest moment so far. (Input that has all arrived by
  // then is clamped as a whole file is.)
  std::vector<float> levels = loudest_first(15);
  for (float& level : levels) level *= 0.25f;
  levels.back() = 1.0f;
  const std::string wav = dir_ / "meeting.wav";
  write_file(wav, float_wav(meeting_samples(levels), 16000));
  const transcript whole = batch(dir_, kTrained, wav);
  const transcript taken_live = live(dir_, kTrained, wav, 8 * 64000, 20000, 4);
  ASSERT_EQ(whole.status, 0) << whole.err;
  ASSERT_EQ(taken_live.status, 0) << taken_live.err;
  const word_error_count changed = word_errors(words_of(whole), words_of(taken_live));
  ASSERT_GT(changed.reference_words, 20) << whole.lines;
  EXPECT_LE(changed.errors * 100, kClampChangesAtMostPercent * changed.reference_words)
      << "whole:\n" << whole.lines << "live:\n" << taken_live.lines;
}

}  // namespace
