// End-to-end runs of orlent-whisper with forged models and spoken fixtures.
// The forged models' words are meaningless, so these check structure,
// messages and statuses; exact transcripts are the writers' tests.

#include "driver.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "common_whisper.h"
#include "testing/crafted_audio.h"
#include "testing/run_program.h"

namespace {

const std::string kBin = ORLENT_WHISPER_BIN;
const std::string kModels = ORLENT_MODEL_DIR;
const std::string kFixtures = ORLENT_FIXTURE_DIR;
const std::string kModel = kModels + "/small-en.bin";
const std::string kSpeech = kFixtures + "/speech.wav";

program_result whisper(std::vector<std::string> args, program_run run = {}) {
  args.insert(args.begin(), kBin);
  run.args = args;
  return run_program(run);
}

// The usage text as the program prints it for these arguments.
std::string usage_for(std::vector<std::string> args) {
  args.push_back("-h");
  return whisper(args).err;
}

std::string write_temp(const std::string& name, const std::string& bytes) {
  const std::string path = testing::TempDir() + name;
  std::ofstream(path, std::ios::binary) << bytes;
  return path;
}

std::string read_lines(const std::string& path) {
  return "read_audio_data: reading audio data from '" + path +
         "' ...\nread_audio_data: trying to decode with miniaudio\n";
}

bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

struct failure_case {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string err;  // exact standard error; "<usage>" stands for the usage text
  // How many leading arguments were taken before the failure: the usage shows
  // their values. -1: all of them.
  int parsed_words = -1;
};

TEST(Driver, FailuresEndWithTheirMessageAndStatus) {
  const std::string garbage_model = write_temp("garbage-model.bin", "not a model");
  const std::string garbage_audio = write_temp("garbage.wav", "not audio either");
  const failure_case cases[] = {
      {"response file missing", {"@/nonexistent/args.txt"}, 1,
       "error: response file '/nonexistent/args.txt' not found\n"},
      {"unknown argument", {"-t", "3", "-x", "a.wav"}, 2, "error: unknown argument: -x\n<usage>", 2},
      {"value missing", {"a.wav", "-m"}, 2, "error: argument -m requires value\n"},
      {"unreadable number", {"-t", "four", "a.wav"}, 2, "error: invalid number 'four' for -t\n<usage>", 0},
      {"no input", {}, 2, "error: no input files specified\n<usage>"},
      {"only missing inputs", {"-m", kModel, "/nonexistent/a.wav", ""}, 2,
       "error: input file not found '/nonexistent/a.wav'\nerror: input file not found ''\n"
       "error: no input files specified\n<usage>"},
      {"model missing", {"-m", "/nonexistent/model.bin", kSpeech}, 3,
       "error: model file not found '/nonexistent/model.bin'\n<usage>"},
      {"unknown language", {"-np", "-m", kModel, "-l", "XX", kSpeech}, 2,
       "whisper_lang_id: unknown language 'xx'\nerror: unknown language 'xx'\n<usage>"},
      {"diarize with tinydiarize", {"-m", kModel, "-di", "-tdrz", kSpeech}, 2,
       "error: cannot use both --diarize and --tinydiarize\n<usage>"},
      {"unknown DTW preset", {"-np", "-m", kModel, "-dtw", "Tiny", kSpeech}, 3,
       "error: unknown DTW preset 'Tiny'\n"},
      {"model not loadable", {"-np", "-m", garbage_model, kSpeech}, 3,
       "error: failed to initialize whisper context\n"},
      {"DTW preset for a larger model", {"-np", "-m", kModels + "/tiny-en.bin", "-dtw", "base.en", "-nfa", kSpeech},
       3, "error: failed to initialize whisper context\n"},
      {"audio unreadable", {"-np", "-m", kModel, garbage_audio}, 11,
       read_lines(garbage_audio) + "read_audio_data: failed to read audio data\n"
       "error: failed to read audio file '" + garbage_audio + "'\nerror: 1 input file(s) failed\n"},
      {"directory as input", {"-np", "-m", kModel, kFixtures}, 11,
       read_lines(kFixtures) + "read_audio_data: failed to read audio data\n"
       "error: failed to read audio file '" + kFixtures + "'\nerror: 1 input file(s) failed\n"},
      {"recognition fails", {"-np", "-m", kModel, "-ac", "100000", kSpeech, kSpeech}, 10,
       read_lines(kSpeech) + kBin + ": failed to process audio\n"},
  };
  for (const auto& c : cases) {
    const program_result r = whisper(c.args);
    std::string expected = c.err;
    if (const size_t at = expected.find("<usage>"); at != std::string::npos) {
      std::vector<std::string> usage_args = c.args;
      if (c.parsed_words >= 0) usage_args.resize(c.parsed_words);
      expected.replace(at, 7, usage_for(usage_args));
    }
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.err, expected) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
  }
}

TEST(Driver, GrammarThatDoesNotParseEndsWithStatus4) {
  const program_result r = whisper({"-np", "-m", kModel, "--grammar", "root ::= [", kSpeech});
  EXPECT_EQ(r.status, 4);
  EXPECT_TRUE(ends_with(r.err, "error: failed to parse grammar \"root ::= [\"\n")) << r.err;
  EXPECT_EQ(r.err.find("read_audio_data"), std::string::npos) << "no input is read after a grammar failure";
}

// The library recurses without end on a rule that reaches itself before
// reading a character; such a grammar is printed as parsed, then refused.
TEST(Driver, LeftRecursiveGrammarIsRefusedWhenApplied) {
  const struct {
    const char* grammar;
    const char* rule;
    const char* named;
  } cases[] = {
      {"root ::= root", "root", "root"},
      {"root ::= \"x\"**", "root", "root"},
      {"root ::= (\"x\"*)*", "root", "root"},
      {"a ::= a \"x\" | \"y\"", "a", "a"},
      {"root ::= \"x\" b\nb ::= c \"y\"\nc ::= b | \"z\"", "root", "b"},
  };
  for (const auto& c : cases) {
    const program_result r = whisper({"-np", "-m", kModel, "--grammar", c.grammar, "--grammar-rule", c.rule, kSpeech});
    EXPECT_EQ(r.status, 4) << c.grammar;
    EXPECT_EQ(r.err.rfind("main: grammar:\n", 0), 0u) << r.err;
    EXPECT_TRUE(ends_with(r.err, "\n\nerror: grammar rule '" + std::string(c.named) +
                                     "' calls itself before reading a character (left recursion)\n"
                                     "error: failed to parse grammar \"" + c.grammar + "\"\n"))
        << r.err;
    EXPECT_EQ(r.err.find("read_audio_data"), std::string::npos) << c.grammar;
  }
  // Not applied (no rule named), the grammar changes nothing, as before.
  const program_result unused =
      whisper({"-np", "-m", kModel, "-t", "1", "-nf", "-d", "1000", "--grammar", "root ::= root", kSpeech});
  EXPECT_EQ(unused.status, 0) << unused.err;
}

// A header claiming more than the machine holds fails that input only.
TEST(Driver, InputClaimingTooMuchMemoryFailsAloneAndTheNextRuns) {
  const std::string huge = write_temp("huge.flac", crafted_audio::claimed_flac(16000, 0xfffffffffull));
  const program_result r = whisper({"-m", kModel, "-t", "1", "-nf", "-d", "1000", huge, kSpeech});
  EXPECT_EQ(r.status, 11) << r.err;
  EXPECT_NE(r.err.find(read_lines(huge) + "error: failed to read the frames of the audio data (Out of memory)\n"
                       "error: failed to read audio file '" + huge + "'\n" + read_lines(kSpeech)),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("main: processing '" + kSpeech + "'"), std::string::npos) << r.err;
  EXPECT_TRUE(ends_with(r.err, "error: 1 input file(s) failed\n")) << r.err;
}

TEST(Driver, InformationalOptionsEndWithZero) {
  const program_result help = whisper({"-t", "8", "-ng", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.err.find("  -t N,      --threads N            [8      ] number of threads"), std::string::npos);
  EXPECT_NE(help.err.find("  -ng,       --no-gpu               [true   ] disable GPU\n"), std::string::npos);
  const program_result version = whisper({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, "whisper.cpp version: 1.9.1\n");
  EXPECT_EQ(version.err, "");
}

std::string processing_line(const std::string& input, size_t samples, const char* lang, const char* extra = "") {
  char line[1024];
  std::snprintf(line, sizeof line,
                "main: processing '%s' (%zu samples, %.1f sec), 1 threads, 1 processors, 5 beams + best of 5, "
                "lang = %s, task = transcribe, %stimestamps = 1 ...\n",
                input.c_str(), samples, float(samples) / 16000, lang, extra);
  return line;
}

size_t sample_count(const std::string& path) {
  std::vector<float> mono;
  std::vector<std::vector<float>> channels;
  testing::internal::CaptureStderr();
  EXPECT_TRUE(read_audio_data(path, mono, channels, false)) << path;
  testing::internal::GetCapturedStderr();
  return mono.size();
}

TEST(Driver, EveryFormatIsTranscribed) {
  for (const char* name : {"speech.wav", "speech.mp3", "speech.flac", "speech.ogg", "speech.opus",
                           "speech-44k.wav"}) {
    const std::string path = kFixtures + "/" + name;
    const program_result r = whisper({"-m", kModel, "-t", "1", "-nf", path});
    EXPECT_EQ(r.status, 0) << name << r.err;
    EXPECT_NE(r.err.find(read_lines(path)), std::string::npos) << name;
    const std::string system_info =
        "\nsystem_info: n_threads = 1 / " + std::to_string(std::thread::hardware_concurrency()) + " | ";
    EXPECT_NE(r.err.find(system_info), std::string::npos) << name;
    EXPECT_NE(r.err.find("\n\n" + processing_line(path, sample_count(path), "en") + "\n"), std::string::npos)
        << name << r.err;
    EXPECT_NE(r.err.find("total time ="), std::string::npos) << name << ": timings";
  }
}

TEST(Driver, NoPrintsLeavesOnlyTheLoaderLines) {
  const program_result r = whisper({"-np", "-m", kModel, "-nf", kSpeech});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, read_lines(kSpeech));
}

TEST(Driver, MissingInputIsCountedAndTheRestTranscribed) {
  const program_result r = whisper({"-np", "-m", kModel, "-nf", kSpeech, "/nonexistent/missing.wav"});
  EXPECT_EQ(r.status, 11);
  EXPECT_EQ(r.err, "error: input file not found '/nonexistent/missing.wav'\n" + read_lines(kSpeech) +
                       "error: 1 input file(s) failed\n");
}

TEST(Driver, LegendAndSpeakerTurnOptionsShowInTheProcessingInfo) {
  const size_t n = sample_count(kSpeech);
  const program_result colors = whisper({"-m", kModel, "-t", "1", "-nf", "-pc", "--print-confidence", kSpeech});
  EXPECT_NE(colors.err.find(processing_line(kSpeech, n, "en") +
                            "main: color scheme: red (low confidence), yellow (medium), green (high confidence)\n\n"),
            std::string::npos);
  const program_result confidence = whisper({"-m", kModel, "-t", "1", "-nf", "--print-confidence", "-tdrz", kSpeech});
  EXPECT_NE(confidence.err.find(processing_line(kSpeech, n, "en", "tdrz = 1, ") +
                                "main: confidence: highlighted (low confidence), underlined (medium), dim (high "
                                "confidence)\n\n"),
            std::string::npos);
}

TEST(Driver, LanguageHandling) {
  const size_t n = sample_count(kSpeech);
  const program_result english_only = whisper({"-m", kModel, "-t", "1", "-nf", "-l", "de", "-tr", kSpeech});
  EXPECT_EQ(english_only.status, 0);
  EXPECT_NE(english_only.err.find(read_lines(kSpeech) +
                                  "main: WARNING: model is not multilingual, ignoring language and translation "
                                  "options\n\nsystem_info"),
            std::string::npos);
  EXPECT_NE(english_only.err.find(processing_line(kSpeech, n, "en")), std::string::npos);

  const std::string multi = kModels + "/small-multi.bin";
  const program_result detect = whisper({"-m", multi, "-t", "1", "-nf", "-l", "de", "-dl", kSpeech});
  EXPECT_EQ(detect.status, 0);
  EXPECT_EQ(detect.err.find("WARNING: model is not multilingual"), std::string::npos);
  EXPECT_NE(detect.err.find(processing_line(kSpeech, n, "auto")), std::string::npos);

  const program_result german = whisper({"-m", multi, "-t", "1", "-nf", "-l", "German", kSpeech});
  EXPECT_EQ(german.status, 0);
  EXPECT_NE(german.err.find(processing_line(kSpeech, n, "german")), std::string::npos);
}

TEST(Driver, StandardInput) {
  program_run wav;
  wav.stdin_data = read_file(kSpeech);
  const program_result ok = whisper({"-np", "-m", kModel, "-nf", "-"}, wav);
  EXPECT_EQ(ok.status, 0);
  // Without -of the base path of standard input is "-" as well.
  EXPECT_EQ(ok.err, "read_audio_data: read " + std::to_string(wav.stdin_data.size()) +
                        " bytes from stdin\nwarning: '--output-file -' used without any other '--output-*'");
  EXPECT_EQ(ok.out, "") << "no segment lines when the transcripts go to standard output";

  const program_result empty = whisper({"-np", "-m", kModel, "-"});
  EXPECT_EQ(empty.status, 11);
  EXPECT_EQ(empty.err,
            "read_audio_data: failed to open audio data from stdin (Invalid argument)\n"
            "error: failed to read audio file '-'\nerror: 1 input file(s) failed\n");

  // A descriptor that cannot be read is a failure, not an empty input.
  program_run directory;
  directory.stdin_path = kFixtures;
  const program_result unreadable = whisper({"-np", "-m", kModel, "-nf", "-", kSpeech}, directory);
  EXPECT_EQ(unreadable.status, 11);
  EXPECT_EQ(unreadable.err,
            "read_audio_data: failed to read audio data from stdin (Is a directory)\n"
            "error: failed to read audio file '-'\n" +
                read_lines(kSpeech) + "error: 1 input file(s) failed\n");
}

TEST(Driver, ResponseFileStandsForTheCommandLine) {
  const std::string list = write_temp("args.txt", "-np\n-m\n" + kModel + "\n-nf\n" + kSpeech + "\n/nonexistent/b.wav");
  const program_result r = whisper({"@" + list});
  EXPECT_EQ(r.status, 11);
  EXPECT_EQ(r.err, "error: input file not found '/nonexistent/b.wav'\n" + read_lines(kSpeech) +
                       "error: 1 input file(s) failed\n");

  const std::string empty = write_temp("empty-args.txt", "");
  const program_result none = whisper({"@" + empty});
  EXPECT_EQ(none.status, 2);
  EXPECT_EQ(none.err.rfind("error: no input files specified\n", 0), 0u);
}

// Seconds from and to.
struct span {
  double from, to;
};

// 16-bit mono WAV at 16 kHz of `seconds`: digital silence, with a 440 Hz
// tone at a tenth of full scale over each of `tones`.
std::string tone_bursts_wav(double seconds, const std::vector<span>& tones) {
  using crafted_audio::le;
  constexpr uint32_t kRate = 16000;
  const size_t n = static_cast<size_t>(seconds * kRate);
  std::string data;
  for (size_t i = 0; i < n; i++) {
    const double t = static_cast<double>(i) / kRate;
    int16_t v = 0;
    for (const span& s : tones) {
      if (t >= s.from && t < s.to) v = static_cast<int16_t>(3277 * std::sin(2 * M_PI * 440 * t));
    }
    data += le(static_cast<uint16_t>(v), 2);
  }
  return "RIFF" + le(36 + data.size(), 4) + "WAVE" + "fmt " + le(16, 4) + le(1, 2) + le(1, 2) + le(kRate, 4) +
         le(kRate * 2, 4) + le(2, 2) + le(16, 2) + "data" + le(data.size(), 4) + data;
}

// The spans of the library's log lines of one kind ("VAD segment 0: start
// = 0.97, end = 3.03 ..." or "Including segment 0: 0.97 - 3.13 ...").
std::vector<span> logged_spans(const std::string& err, const std::regex& line) {
  std::vector<span> spans;
  for (auto m = std::sregex_iterator(err.begin(), err.end(), line); m != std::sregex_iterator(); ++m) {
    spans.push_back({std::stod((*m)[1].str()), std::stod((*m)[2].str())});
  }
  return spans;
}

std::string shown(const std::vector<span>& spans) {
  std::string text;
  char one[48];
  for (const span& s : spans) {
    std::snprintf(one, sizeof one, " [%.2f-%.2f]", s.from, s.to);
    text += one;
  }
  return text;
}

// Each VAD option through the program, with the forged detector (a fixed
// stand-in that takes the tone for speech and digital silence for none) on
// tones at known times: 1.0-3.0 s, 3.3-4.3 s (0.3 s after), a 0.15 s blip
// at 6.0 s, and 6 s of tone from 8.0 s. What the detector found is what
// the library logs of it; its probabilities come 32 ms a step, so the
// expected times hold within kSlack.
TEST(Driver, VoiceActivityDetectionOptionsDoWhatTheUsageSays) {
  const std::string wav =
      write_temp("tones.wav", tone_bursts_wav(16.0, {{1.0, 3.0}, {3.3, 4.3}, {6.0, 6.15}, {8.0, 14.0}}));
  constexpr double kSlack = 0.07;
  const std::regex found(R"(VAD segment \d+: start = ([0-9.]+), end = ([0-9.]+))");
  const std::regex included(R"(Including segment \d+: ([0-9.]+) - ([0-9.]+))");
  const struct {
    const char* name;
    std::vector<std::string> options;
    std::vector<span> segments;  // the speech found, padded
    std::vector<span> recognised;  // when not empty: what is cut out for recognition
  } cases[] = {
      {"defaults: 30 ms of padding, the blip shorter than 250 ms left out, 0.1 s overlap",
       {},
       {{0.97, 3.03}, {3.27, 4.33}, {7.97, 14.03}},
       {{0.97, 3.13}, {3.27, 4.43}, {7.97, 14.03}}},
      {"-vt: a threshold below digital silence's probability takes it all for speech",
       {"-vt", "0.01"},
       {{0.0, 16.0}},
       {}},
      {"-vspd: the blip is long enough", {"-vspd", "100"}, {{0.97, 3.03}, {3.27, 4.33}, {5.97, 6.18}, {7.97, 14.03}}, {}},
      {"-vsd: 0.3 s of silence no longer splits", {"-vsd", "500"}, {{0.97, 4.33}, {7.97, 14.03}}, {}},
      {"-vmsd: speech longer than 2.5 s is split, at its silence where there is one, else into pieces of "
       "2.5 s less a step and the padding",
       {"-vsd", "500", "-vmsd", "2.5"},
       {{0.97, 3.03}, {3.27, 4.33}, {7.97, 10.44}, {10.44, 12.9}, {12.9, 14.03}},
       {}},
      {"-vp: padding of 200 ms, halved between the two that are 0.3 s apart",
       {"-vp", "200"},
       {{0.8, 3.15}, {3.15, 4.5}, {7.8, 14.2}},
       {}},
      {"-vo: the speech cut out runs 0.5 s on", {"-vo", "0.5"}, {}, {{0.97, 3.53}, {3.27, 4.83}, {7.97, 14.03}}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-m", kModel, "-t", "1", "-nf", "--vad", "-vm", kModels + "/vad.bin"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(wav);
    const program_result r = whisper(args);
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
    for (const auto& [expected, line, what] : {std::tuple(&c.segments, &found, "found"),
                                               std::tuple(&c.recognised, &included, "recognised")}) {
      if (expected->empty()) continue;
      const std::vector<span> got = logged_spans(r.err, *line);
      bool near = got.size() == expected->size();
      for (size_t i = 0; near && i < got.size(); i++) {
        near = std::abs(got[i].from - (*expected)[i].from) <= kSlack && std::abs(got[i].to - (*expected)[i].to) <= kSlack;
      }
      EXPECT_TRUE(near) << c.name << ": " << what << shown(got) << ", expected" << shown(*expected);
    }
  }
}

// Recognised in two processors, an input in which the detector finds no
// speech gets an empty transcript, not the one of the input before it.
TEST(Driver, VoiceActivityDetectionFindsNoSpeechInASilentInputAfterAnother) {
  const std::string tones = write_temp("speaking.wav", tone_bursts_wav(6.0, {{0.5, 5.5}}));
  const std::string silent = write_temp("silent.wav", tone_bursts_wav(6.0, {}));
  const program_result r = whisper(
      {"-m", kModel, "-t", "1", "-p", "2", "-nf", "-otxt", "--vad", "-vm", kModels + "/vad.bin", tones, silent});
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_NE(read_file(tones + ".txt"), "") << "the forged model wrote nothing for the tone: nothing to tell apart";
  struct stat written;
  ASSERT_EQ(stat((silent + ".txt").c_str(), &written), 0) << "no transcript for the silent input";
  EXPECT_EQ(written.st_size, 0) << read_file(silent + ".txt");
}

TEST(Driver, DtwTimestampsRunWithTheTinyShape) {
  const program_result r =
      whisper({"-m", kModels + "/tiny-en.bin", "-t", "1", "-nf", "-bs", "1", "-dtw", "tiny.en", "-nfa", kSpeech});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("dtw"), std::string::npos);
}

}  // namespace

namespace {

TEST(Driver, GrammarFromAFileGuidesDecoding) {
  const std::string grammar = write_temp("answer.gbnf", "root ::= answer\nanswer ::= \" yes\" | \" no\"\n");
  const std::string out = testing::TempDir() + "grammar-run";
  const program_result r = whisper({"-np", "-m", kModel, "-t", "1", "-nf", "-bs", "1", "--grammar", grammar,
                                    "--grammar-rule", "root", "-otxt", "-of", out, kSpeech});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err.rfind("main: grammar:\nroot ::= answer \nanswer ::= [ ] [y] [e] [s] | [ ] [n] [o] \n\n", 0), 0u)
      << r.err;
  // Unguided, the forged model never says just yes or no.
  const std::string text = read_file(out + ".txt");
  ASSERT_FALSE(text.empty());
  for (size_t at = 0; at < text.size();) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    EXPECT_TRUE(line == "yes" || line == "no") << line;
    at = end + 1;
  }
}

TEST(Driver, GrammarStartRuleNotFoundWarnsForEveryInput) {
  const std::string warning = "main: warning: grammar rule 'start' not found - skipping grammar sampling\n";
  const program_result r = whisper({"-np", "-m", kModel, "-t", "1", "-nf", "--grammar", "root ::= \"a\"",
                                    "--grammar-rule", "start", kSpeech, kSpeech});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "main: grammar:\nroot ::= [a] \n\n" + read_lines(kSpeech) + warning + read_lines(kSpeech) +
                       warning);
}

}  // namespace
