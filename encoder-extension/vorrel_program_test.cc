// The external encoder through the real program, as the desktop application
// runs it: environment in; standard output, standard error and status out.

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "testing/encoder_dir.h"
#include "testing/run_program.h"

namespace {

const std::string kBin = ORLENT_WHISPER_BIN;
const std::string kModel = std::string(ORLENT_MODEL_DIR) + "/small-en.bin";
const std::string kSpeech = std::string(ORLENT_FIXTURE_DIR) + "/speech.wav";
const std::string kStandin = ORLENT_STANDIN;
// The driver's closing line when no context could be made; the set-up failure tests expect it
// last, together with status 3.
const std::string kLoadFailed = "error: failed to initialize whisper context\n";
// The driver's own lines about the input, which -np keeps.
const std::string kReading = "read_audio_data: reading audio data from '" + kSpeech +
                             "' ...\nread_audio_data: trying to decode with miniaudio\n";
// Printed even under -np, once for each state that is set up, so the number of copies in standard
// error also counts the states.
const std::string kReady = "vorrel: encoder ready (mel=mel_in pos=pos_in out=enc_out)\n";

// The suffix goes before the shared-library extension: "_no_compile" selects
// liborlent_ane_standin_no_compile plus ORLENT_SHARED_SUFFIX.
std::string standin_variant(const std::string& suffix) {
  return std::string(ORLENT_STANDIN_DIR) + "/liborlent_ane_standin" + suffix + ORLENT_SHARED_SUFFIX;
}

// Runs the program on speech.wav with the external encoder of `d` (none when
// null) and the given extra arguments.
program_result transcribe(const encoder_dir* d, std::vector<std::string> extra,
                          const std::string& dylib = kStandin) {
  program_run run;
  // -nf turns off temperature fallback, so a poor decode from the forged model is not tried again
  // at higher temperatures.
  run.args = {kBin, "-m", kModel, "-f", kSpeech, "-nf", "-t", "2"};
  run.args.insert(run.args.end(), extra.begin(), extra.end());
  // With no directory given, variables inherited from the shell that runs the tests must not
  // switch the encoder on.
  run.unset_env = {"VORREL_ENCODER", "VORREL_DYLIB", "VORREL_STANDIN_LOG", "VORREL_STANDIN_DUMP"};
  if (d != nullptr) {
    run.env = {{"VORREL_ENCODER", d->dir()},
               {"VORREL_STANDIN_LOG", d->log_path()},
               {"VORREL_STANDIN_DUMP", d->dump_dir()}};
    // Three of the names have just been given values, so the list starts again; a name must not be
    // both set and unset. VORREL_DYLIB goes to one side or the other below and is not left to the
    // caller's environment.
    run.unset_env = {};
    if (dylib.empty()) {
      run.unset_env.push_back("VORREL_DYLIB");
    } else {
      run.env.emplace_back("VORREL_DYLIB", dylib);
    }
  }
  return run_program(run);
}

bool starts_with(const std::string& s, const std::string& head) { return s.rfind(head, 0) == 0; }
// The length test has to come first: for a shorter s the subtraction would wrap around and
// compare() would throw.
bool ends_with(const std::string& s, const std::string& tail) {
  return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// Console segment lines: at least one, and every line that is not empty
// "[hh:mm:ss.mmm --> hh:mm:ss.mmm]  text".
bool all_segment_lines(const std::string& out) {
  int segments = 0;
  size_t at = 0;
  while (at < out.size()) {
    size_t end = out.find('\n', at);
    // A last line without a newline runs to the end of the text; at then becomes size + 1, which
    // ends the loop.
    if (end == std::string::npos) end = out.size();
    const std::string line = out.substr(at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    // Each time stamp is 12 characters, so '[' is at 0, the arrow at 13 to 17, the second stamp at
    // 18 to 29 and ']' at 30, giving the minimum of 31. The length test also guards the indexing
    // after it. Digits and text are not examined.
    if (line.size() < 31 || line[0] != '[' || line.substr(13, 5) != " --> " || line[30] != ']') {
      return false;
    }
    ++segments;
  }
  // Output that is empty or holds only blank lines counts as a failure.
  return segments > 0;
}

// The records of one program, and checks on the encoder passes in them.
std::vector<std::string> calls_of(const std::vector<std::string>& calls, int id) {
  const std::string tag = " P" + std::to_string(id);
  std::vector<std::string> mine;
  for (const std::string& c : calls) {
    const size_t space = c.find(' ');
    // The tag is matched with a space on both sides, so " P1 " finds "set_input P1 pos_in 96000"
    // but not a record of P10. Records that end with the id, such as "execute P1", have no
    // trailing space and are caught by the second branch.
    if (space != std::string::npos && c.compare(space, tag.size() + 1, tag + " ") == 0) {
      mine.push_back(c);
    } else if (ends_with(c, tag)) {
      mine.push_back(c);
    }
  }
  return mine;
}

// compile, positions, then `passes` x (window, execute, output), release.
void expect_program_life(const encoder_dir& d, const std::vector<std::string>& calls, int id,
                         size_t mel_count, size_t out_count, const std::string& where) {
  const std::string p = "P" + std::to_string(id);
  // Compile, positions, one pass of three records and release make six. Stopping here keeps the
  // fixed indices below in range, but it leaves only this function; the calling test goes on.
  ASSERT_GE(calls.size(), 6u) << where;
  EXPECT_EQ(calls[0], d.compile_record(id)) << where;
  EXPECT_EQ(calls[1], "set_input " + p + " pos_in " + std::to_string(d.pos_count)) << where;
  // Three records lie outside the passes: compile, positions and release. Nine records give 2
  // passes; ten also give 2 by integer division, and the equality check then reports the stray
  // one.
  const size_t passes = (calls.size() - 3) / 3;
  EXPECT_EQ(calls.size(), 3 + 3 * passes) << where;
  for (size_t i = 0; i < passes; ++i) {
    EXPECT_EQ(calls[2 + 3 * i], "set_input " + p + " mel_in " + std::to_string(mel_count)) << where;
    EXPECT_EQ(calls[3 + 3 * i], "execute " + p) << where;
    EXPECT_EQ(calls[4 + 3 * i], "get_output " + p + " enc_out " + std::to_string(out_count))
        << where;
  }
  EXPECT_EQ(calls.back(), "release " + p) << where;
}

// Asks the loader of this machine for its own wording, so the expected message need not be spelled
// out for each platform.
std::string dlopen_error(const std::string& path) {
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  // After a successful load dlerror() may return null, which cannot be made into a string. The
  // marker text makes the comparison fail visibly instead.
  if (handle != nullptr) {
    dlclose(handle);
    return "<loadable>";
  }
  return dlerror();
}

// Any stat() failure counts as absent, including a dangling link or a directory that may not be
// searched.
bool exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// ---------------------------------------------------------------------------
// Set-up failures: each fails model loading (status 3) with its message.
// ---------------------------------------------------------------------------

struct failure_case {
  const char* name;
  // A plain function pointer, so the lambdas in the table cannot capture anything; all they need
  // comes through d.
  void (*prepare)(const encoder_dir& d);  // changes to the directory
  std::string dylib;                      // "" leaves VORREL_DYLIB unset
  // Expanded only when the case runs, since each run has a new directory. An empty message means
  // the extension itself prints nothing.
  std::string message;                    // %DIR% stands for the directory
  // True for the two pos.f16 cases: the file is missing, or holds 95999 of the 96000 declared
  // values, when a program already exists and has to be released on the way out.
  bool released;                          // a program was compiled and released
};

void nothing(const encoder_dir&) {}

std::string expand(std::string text, const encoder_dir& d) {
  // The search restarts from the front after each replacement, so the directory's path must not
  // contain the marker itself.
  for (size_t at; (at = text.find("%DIR%")) != std::string::npos;) text.replace(at, 5, d.dir());
  return text;
}

const std::string kNoLibrary = "/nonexistent/libane_e5rt_dispatch.dylib";

// Built on first use and then shared by both set-up failure tests; the dlopen() probe therefore
// runs once.
const std::vector<failure_case>& failure_cases() {
  static const std::vector<failure_case> cases = {
      {"VORREL_DYLIB unset", nothing, "",
       "vorrel: set VORREL_DYLIB to libane_e5rt_dispatch.dylib\n", false},
      {"dispatch library cannot be loaded", nothing, kNoLibrary,
       "vorrel: dlopen(" + kNoLibrary + ") failed: " + dlopen_error(kNoLibrary) + "\n", false},
      {"no compile entry point", nothing, standin_variant("_no_compile"),
       "vorrel: missing dispatch symbols\n", false},
      {"no set-input entry point", nothing, standin_variant("_no_set_input"),
       "vorrel: missing dispatch symbols\n", false},
      {"no execute entry point", nothing, standin_variant("_no_execute"),
       "vorrel: missing dispatch symbols\n", false},
      {"no get-output entry point", nothing, standin_variant("_no_get_output"),
       "vorrel: missing dispatch symbols\n", false},
      {"no release entry point", nothing, standin_variant("_no_release"),
       "vorrel: missing dispatch symbols\n", false},
      {"no ports.txt",
       [](const encoder_dir& d) { std::remove((d.dir() + "/ports.txt").c_str()); }, kStandin,
       "vorrel: no ports.txt in %DIR%\n", false},
      {"ports.txt with two pairs",
       [](const encoder_dir& d) { d.put("ports.txt", "mel_in 240000\npos_in 96000\n"); },
       kStandin, "", false},
      {"compile fails", [](const encoder_dir& d) { d.put("model.mil", "unknown\n"); }, kStandin,
       "vorrel: compile failed\n", false},
      {"no pos.f16", [](const encoder_dir& d) { std::remove((d.dir() + "/pos.f16").c_str()); },
       kStandin, "vorrel: pos.f16 read failed\n", true},
      {"pos.f16 one value short",
       [](const encoder_dir& d) { d.put("pos.f16", halves_bytes(test_positions(95999))); },
       kStandin, "vorrel: pos.f16 read failed\n", true},
      {"output larger than the encoder output",
       [](const encoder_dir& d) { d.put("ports.txt", "mel_in 240000 pos_in 96000 enc_out 96001"); },
       kStandin, "vorrel: out size 96001 exceeds encoder output 96000\n", false},
  };
  return cases;
}

TEST(VorrelProgram, EverySetUpFailureFailsModelLoading) {
  for (const failure_case& c : failure_cases()) {
    // A new directory for each case keeps one case's damage, and its call records, out of the
    // next.
    encoder_dir d(kSmallMelCount, kSmallOutCount, kSmallOutCount);
    c.prepare(d);
    const program_result r = transcribe(&d, {"-np"}, c.dylib);
    EXPECT_EQ(r.status, 3) << c.name;
    // The reading lines are missing from the expected text because the program gives up before it
    // opens the audio.
    EXPECT_EQ(r.err, expand(c.message, d) + kLoadFailed) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    const std::vector<std::string> calls = d.calls();
    if (c.released) {
      // No set_input stands between the two records: the positions are checked before anything is
      // sent.
      EXPECT_EQ(calls, (std::vector<std::string>{d.compile_record(1), "release P1"})) << c.name;
    } else {
      // The release entry point is never called without a program.
      for (const std::string& call : calls) {
        EXPECT_FALSE(starts_with(call, "release")) << c.name << ": " << call;
      }
    }
  }
}

TEST(VorrelProgram, SetUpFailuresAreLoggedByTheLibrary) {
  for (const failure_case& c : failure_cases()) {
    encoder_dir d(kSmallMelCount, kSmallOutCount, kSmallOutCount);
    c.prepare(d);
    // Without -np the library's model loading lines come first, so only the end of standard error
    // is compared. The extension's message must fall between the library's compiling and failure
    // lines.
    const program_result r = transcribe(&d, {}, c.dylib);
    EXPECT_EQ(r.status, 3) << c.name;
    const std::string tail = "whisper_init_state: loading Vorrel encoder from '" + d.dir() +
                             "'\nwhisper_init_state: compiling for the ANE (one time) ...\n" +
                             expand(c.message, d) +
                             "whisper_init_state: failed to load Vorrel encoder from '" + d.dir() +
                             "'\n" + kLoadFailed;
    EXPECT_TRUE(ends_with(r.err, tail)) << c.name << "\n" << r.err;
  }
}

TEST(VorrelProgram, AnEmptyDirectoryNameLooksAtTheRoot) {
  // An empty name makes the path "/ports.txt"; a real file there would change the outcome.
  if (exists("/ports.txt")) GTEST_SKIP() << "/ports.txt exists on this machine";
  program_run run;
  run.args = {kBin, "-m", kModel, "-f", kSpeech, "-np"};
  // Set but empty still switches the external encoder on, unlike unset. The message therefore ends
  // right after "in ".
  run.env = {{"VORREL_ENCODER", ""}, {"VORREL_DYLIB", kStandin}};
  const program_result r = run_program(run);
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.err, "vorrel: no ports.txt in \n" + kLoadFailed);
}

TEST(VorrelProgram, WithoutTheVariableTheLibrarysOwnEncoderRuns) {
  encoder_dir d(kSmallMelCount, kSmallOutCount, kSmallOutCount);
  program_run run;
  run.args = {kBin, "-m", kModel, "-f", kSpeech, "-nf", "-t", "2"};
  // The dispatch library and log are configured here on purpose, which transcribe() without a
  // directory would not do: VORREL_ENCODER alone must decide.
  run.env = {{"VORREL_DYLIB", kStandin}, {"VORREL_STANDIN_LOG", d.log_path()}};
  run.unset_env = {"VORREL_ENCODER"};
  const program_result r = run_program(run);
  EXPECT_EQ(r.status, 0) << r.err;
  // The search is case-sensitive, so both spellings are needed: "Vorrel" for the library's lines,
  // "vorrel:" for the extension's.
  EXPECT_EQ(r.err.find("Vorrel"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("vorrel:"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("compute buffer (encode)"), std::string::npos);
  EXPECT_TRUE(all_segment_lines(r.out)) << r.out;
  EXPECT_FALSE(exists(d.log_path()));
}

// ---------------------------------------------------------------------------
// Transcription through the external encoder.
// ---------------------------------------------------------------------------

TEST(VorrelProgram, TranscribesThroughTheExternalEncoder) {
  encoder_dir d(kSmallMelCount, kSmallOutCount, kSmallOutCount);
  const program_result r = transcribe(&d, {"-np"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kReady + kReading);
  EXPECT_TRUE(all_segment_lines(r.out)) << r.out;
  expect_program_life(d, d.calls(), 1, kSmallMelCount, kSmallOutCount, "one processor");
  // Inputs are counted from 1 over all ports of a program, and the positions go in first, ahead of
  // any window.
  EXPECT_EQ(d.dumped(1, 1, "pos_in"), test_positions(kSmallOutCount));
}

TEST(VorrelProgram, TheLibraryLogsTheSetUpAndSkipsItsOwnEncoder) {
  encoder_dir d(kSmallMelCount, kSmallOutCount, kSmallOutCount);
  const program_result r = transcribe(&d, {});
  EXPECT_EQ(r.status, 0);
  const std::string setup = "whisper_init_state: loading Vorrel encoder from '" + d.dir() +
                            "'\nwhisper_init_state: compiling for the ANE (one time) ...\n"
                            + kReady + "whisper_init_state: Vorrel encoder loaded\n";
  // Searched as one block, so no other line may come between these four.
  EXPECT_NE(r.err.find(setup), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("compute buffer (encode)"), std::string::npos) << r.err;
  // Shows that buffer lines are being logged at all; otherwise the absence checked above would
  // prove nothing.
  EXPECT_NE(r.err.find("compute buffer (conv)"), std::string::npos) << r.err;
}

TEST(VorrelProgram, TwoProcessorsMakeTwoStatesWithTheirOwnPrograms) {
  encoder_dir d(kSmallMelCount, kSmallOutCount, kSmallOutCount);
  const program_result r = transcribe(&d, {"-np", "-p", "2"});
  EXPECT_EQ(r.status, 0);
  // The second state is made when the recognition starts.
  EXPECT_EQ(r.err, kReady + kReading + kReady);
  const std::vector<std::string> calls = d.calls();
  // Records of the two states may interleave in the log, so they are separated by program before
  // their order is checked.
  expect_program_life(d, calls_of(calls, 1), 1, kSmallMelCount, kSmallOutCount, "first state");
  expect_program_life(d, calls_of(calls, 2), 2, kSmallMelCount, kSmallOutCount, "second state");
  // The two shares must add up to the whole log, which rules out a third program.
  EXPECT_EQ(calls.size(), calls_of(calls, 1).size() + calls_of(calls, 2).size());
  EXPECT_EQ(d.dumped(2, 1, "pos_in"), test_positions(kSmallOutCount));
}

TEST(VorrelProgram, ExtraPositionalValuesAreIgnored) {
  encoder_dir d(kSmallMelCount, kSmallOutCount, kSmallOutCount);
  // One value more than the 96000 declared. A longer file is cut to size, whereas a shorter one
  // fails the set-up.
  d.put("pos.f16", halves_bytes(test_positions(kSmallOutCount + 1)));
  const program_result r = transcribe(&d, {"-np"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kReady + kReading);
  EXPECT_EQ(d.dumped(1, 1, "pos_in"), test_positions(kSmallOutCount));
}

// A reduced audio context makes the window smaller than declared: the pass,
// and with it the recognition, fails instead of decoding stale output.
TEST(VorrelProgram, AWindowOfAnotherSizeFailsTheRecognition) {
  encoder_dir d(kSmallMelCount, kSmallOutCount, kSmallOutCount);
  // With 750 context positions the window is 2 x 750 x 80 = 120000 values against the 240000
  // declared. Set-up has already succeeded by then, hence status 10 and not 3.
  const program_result r = transcribe(&d, {"-np", "-ac", "750"});
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(r.err, kReady + kReading + "vorrel: mel size 120000 != 240000\n" + kBin +
                       ": failed to process audio\n");
  EXPECT_EQ(r.out, "");
  // The size is checked before the window is sent, so there is no mel_in or execute record, and
  // the program is still released.
  EXPECT_EQ(d.calls(), (std::vector<std::string>{d.compile_record(1), "set_input P1 pos_in 96000",
                                                 "release P1"}));
}

TEST(VorrelProgram, AnOutputLargerThanAReducedContextFailsTheRecognition) {
  // Declaring 120000 mel values lets the reduced window pass its own check, so the output check is
  // reached: 96000 declared against 750 x 64 = 48000. Set-up accepts the same 96000 because it
  // measures against the full context.
  encoder_dir d(120000, kSmallOutCount, kSmallOutCount);
  const program_result r = transcribe(&d, {"-np", "-ac", "750"});
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(r.err, kReady + kReading + "vorrel: out size 96000 exceeds encoder output 48000\n" +
                       kBin + ": failed to process audio\n");
  EXPECT_EQ(d.calls(), (std::vector<std::string>{d.compile_record(1), "set_input P1 pos_in 96000",
                                                 "release P1"}));
}

TEST(VorrelProgram, AReducedContextWorksWhenDeclared) {
  // Window and output both match 750 positions, while the positional input keeps its full 96000
  // values. An output below the full encoder size is accepted at set-up.
  encoder_dir d(120000, kSmallOutCount, 48000);
  const program_result r = transcribe(&d, {"-np", "-ac", "750"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, kReady + kReading);
  expect_program_life(d, d.calls(), 1, 120000, 48000, "reduced context");
}

}  // namespace
