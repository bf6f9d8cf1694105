// record through the real program on scenarios of the simulated system.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "testing/child_process.h"
#include "testing/reference_stream.h"
#include "testing/trace.h"

namespace orlent::testing {
namespace {

using nlohmann::json;

const std::string kProgram = AUDIO_TAP_PROGRAM;
const std::string kDenied =
    "denied: macOS would not let Orlent record system audio (System Settings > Privacy & Security > Screen & "
    "System Audio Recording)\n";

// A system with a few processes, a default output device and a tap.
json baseScenario(const ScratchDirectory& scratch) {
  return json{
      {"os", "14.2.0"},
      {"trace", scratch.file("trace.txt")},
      {"processes",
       {{{"object", 100}, {"pid", 10}, {"bundle", "com.example.a"}},
        {{"object", 105}, {"pid", -5}},
        {{"object", 107}, {"pid", 7}},
        {{"object", 300}, {"pid", "self"}},
        {{"object", 400}, {"pid", "parent"}}}},
      {"devices", {{{"object", 50}, {"uid", "Built-in Speakers"}}}},
      {"defaultOutput", 50},
      {"tap", {{"rate", 48000}, {"channels", 2}}},
  };
}

ProgramOptions optionsFor(const ScratchDirectory& scratch, const json& scenario,
                          std::vector<std::string> arguments = {"record"}) {
  scratch.write("scenario.json", scenario.dump());
  ProgramOptions options;
  options.arguments = std::move(arguments);
  options.environment.push_back({"ORLENT_AUDIO_TAP_SCENARIO", scratch.file("scenario.json")});
  return options;
}

const std::vector<std::string> kSetUpAndStop = {
    "AudioHardwareCreateProcessTap",      "AudioHardwareCreateAggregateDevice", "AudioDeviceCreateIOProcIDWithBlock",
    "AudioDeviceStart",                   "AudioDeviceStop",                    "AudioDeviceDestroyIOProcID",
    "AudioHardwareDestroyAggregateDevice", "AudioHardwareDestroyProcessTap"};

TEST(ProgramRecord, FailuresUndoWhatExists) {
  struct Case {
    std::string name;
    json change;  // merged into the base scenario
    std::string err;
    int status;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"tap refused", {{"failures", {"createTap"}}}, kDenied, 2, {"AudioHardwareCreateProcessTap"}},
      {"tap format unreadable",
       {{"failures", {"tapFormat"}}},
       "The system audio tap has no format\n",
       1,
       {"AudioHardwareCreateProcessTap", "AudioHardwareDestroyProcessTap"}},
      {"sample rate 0",
       {{"tap", {{"rate", 0}, {"channels", 2}}}},
       "The system audio tap has no format\n",
       1,
       {"AudioHardwareCreateProcessTap", "AudioHardwareDestroyProcessTap"}},
      {"negative sample rate",
       {{"tap", {{"rate", -44100}}}},
       "The system audio tap has no format\n",
       1,
       {"AudioHardwareCreateProcessTap", "AudioHardwareDestroyProcessTap"}},
      {"sample rate not a number",
       {{"tap", {{"rate", "nan"}}}},
       "The system audio tap has no format\n",
       1,
       {"AudioHardwareCreateProcessTap", "AudioHardwareDestroyProcessTap"}},
      // Rates the resampler cannot follow: each input sample would stand for
      // endless output, or the position would not advance.
      {"infinite sample rate",
       {{"tap", {{"rate", "inf"}}}},
       "The system audio tap has no format\n",
       1,
       {"AudioHardwareCreateProcessTap", "AudioHardwareDestroyProcessTap"}},
      {"sample rate so small that the step is 0",
       {{"tap", {{"rate", 1e-320}}}},
       "The system audio tap has no format\n",
       1,
       {"AudioHardwareCreateProcessTap", "AudioHardwareDestroyProcessTap"}},
      {"sample rate below one a second",
       {{"tap", {{"rate", 0.5}}}},
       "The system audio tap has no format\n",
       1,
       {"AudioHardwareCreateProcessTap", "AudioHardwareDestroyProcessTap"}},
      {"device not created",
       {{"failures", {"createDevice"}}},
       "Could not create the system audio device\n",
       1,
       {"AudioHardwareCreateProcessTap", "AudioHardwareCreateAggregateDevice", "AudioHardwareDestroyProcessTap"}},
      {"I/O procedure not created",
       {{"failures", {"createIOProc"}}},
       "Could not start the system audio device\n",
       1,
       {"AudioHardwareCreateProcessTap", "AudioHardwareCreateAggregateDevice", "AudioDeviceCreateIOProcIDWithBlock",
        "AudioHardwareDestroyAggregateDevice", "AudioHardwareDestroyProcessTap"}},
      {"I/O procedure null",
       {{"failures", {"nullIOProc"}}},
       "Could not start the system audio device\n",
       1,
       {"AudioHardwareCreateProcessTap", "AudioHardwareCreateAggregateDevice", "AudioDeviceCreateIOProcIDWithBlock",
        "AudioHardwareDestroyAggregateDevice", "AudioHardwareDestroyProcessTap"}},
      {"device not started",
       {{"failures", {"start"}}},
       "Could not start the system audio device\n",
       1,
       {"AudioHardwareCreateProcessTap", "AudioHardwareCreateAggregateDevice", "AudioDeviceCreateIOProcIDWithBlock",
        "AudioDeviceStart", "AudioHardwareDestroyAggregateDevice", "AudioHardwareDestroyProcessTap"}},
  };
  for (const Case& c : cases) {
    ScratchDirectory scratch;
    json scenario = baseScenario(scratch);
    scenario.update(c.change);
    ProgramResult result = runProgram(kProgram, optionsFor(scratch, scenario));
    EXPECT_EQ("", result.out) << c.name;
    EXPECT_EQ(c.err, result.err) << c.name;
    EXPECT_EQ(exitedWith(c.status), result.ending) << c.name << ": " << describe(result.ending);
    EXPECT_EQ(c.calls, hardwareCalls(readTrace(scratch.file("trace.txt")))) << c.name;
  }
}

// With few descriptors left, setting up fails somewhere; wherever it does,
// the program ends through a message with what it created undone, never by
// an abort.
TEST(ProgramRecord, OutOfDescriptorsUndoesWhatExists) {
  const std::string kScenarioPrefix = "orlent-audio-tap: scenario ";
  int triggerFailures = 0;
  // Below 5 the dynamic loader itself has no descriptor for the libraries.
  for (int limit = 5; limit <= 10; ++limit) {
    const std::string name = "ulimit -n " + std::to_string(limit);
    ScratchDirectory scratch;
    json scenario = baseScenario(scratch);
    scenario["blocks"] = {{{"buffers", {{{"samples", {0.5, 0.25}}}}}}};
    // Descriptors inherited from whoever runs the test are closed first. In
    // a sanitized build the leak check at exit would need a descriptor of
    // its own to read /proc: it is left out there.
    const std::string command =
        "for fd in 3 4 5 6 7 8 9; do eval \"exec $fd>&-\"; done; ulimit -n " + std::to_string(limit) +
        " && export ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" && exec \"$0\" record";
    ProgramResult result = runProgram("/bin/sh", optionsFor(scratch, scenario, {"-c", command, kProgram}));
    ASSERT_TRUE(result.ending.exited) << name << ": " << describe(result.ending) << "\n" << result.err;
    if (result.ending.status == 127 && result.err.find("error while loading shared libraries") != std::string::npos) {
      continue;  // too few for the dynamic loader: the program did not run
    }
    if (result.ending.status == 0) {
      EXPECT_EQ("", result.err) << name;
      EXPECT_EQ(kSetUpAndStop, hardwareCalls(readTrace(scratch.file("trace.txt")))) << name;
      continue;
    }
    EXPECT_EQ(1, result.ending.status) << name;
    if (result.err.rfind(kScenarioPrefix, 0) == 0) continue;  // the trace file itself did not open
    EXPECT_EQ("Could not watch for the end of recording (", result.err.substr(0, 42)) << name << ": " << result.err;
    ++triggerFailures;
    EXPECT_EQ(kSetUpAndStop, hardwareCalls(readTrace(scratch.file("trace.txt")))) << name;
  }
  EXPECT_GT(triggerFailures, 0);
}

TEST(ProgramRecord, ExcludedProcesses) {
  const std::string parent = std::to_string(getpid());
  struct Case {
    std::string name;
    std::vector<std::string> arguments;
    std::vector<unsigned> excluded;
  };
  const Case cases[] = {
      {"own process only", {"record"}, {300}},
      {"one PID", {"record", "--exclude-pid", "10"}, {100, 300}},
      {"option as last argument", {"record", "--exclude-pid"}, {300}},
      {"letters", {"record", "--exclude-pid", "abc"}, {300}},
      {"trailing letter", {"record", "--exclude-pid", "12x"}, {300}},
      {"lone plus", {"record", "--exclude-pid", "+"}, {300}},
      {"one above the 32-bit maximum", {"record", "--exclude-pid", "2147483648"}, {300}},
      {"minus five", {"record", "--exclude-pid", "-5"}, {105, 300}},
      {"plus seven", {"record", "--exclude-pid", "+7"}, {107, 300}},
      {"first option counts", {"record", "--exclude-pid", "10", "--exclude-pid", "7"}, {100, 300}},
      {"PID without a process object", {"record", "--exclude-pid", "999"}, {300}},
      {"the parent only when named", {"record", "--exclude-pid", parent}, {400, 300}},
      {"other arguments ignored", {"record", "extra", "--exclude-pid", "7", "more"}, {107, 300}},
  };
  for (const Case& c : cases) {
    ScratchDirectory scratch;
    ProgramResult result = runProgram(kProgram, optionsFor(scratch, baseScenario(scratch), c.arguments));
    EXPECT_EQ("", result.err) << c.name;
    EXPECT_EQ(exitedWith(0), result.ending) << c.name << ": " << describe(result.ending);
    std::vector<TraceLine> trace = readTrace(scratch.file("trace.txt"));
    EXPECT_EQ(kSetUpAndStop, hardwareCalls(trace)) << c.name;
    const TraceLine* tap = findCall(trace, "AudioHardwareCreateProcessTap");
    ASSERT_NE(nullptr, tap) << c.name;
    EXPECT_EQ(json(c.excluded), json(tap->details["excluded"])) << c.name;
  }
}

TEST(ProgramRecord, TapAndDeviceDescriptions) {
  const std::regex uuidText("^[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}$");
  struct Case {
    std::string name;
    json change;
    bool withOutput;
  };
  const Case cases[] = {
      {"with the default output device", json::object(), true},
      {"no default output device", {{"defaultOutput", 0}}, false},
      {"default output device without a UID", {{"devices", {{{"object", 50}, {"uid", ""}}}}}, false},
  };
  for (const Case& c : cases) {
    ScratchDirectory scratch;
    json scenario = baseScenario(scratch);
    scenario.update(c.change);
    ProgramResult result = runProgram(kProgram, optionsFor(scratch, scenario));
    EXPECT_EQ(exitedWith(0), result.ending) << c.name << ": " << describe(result.ending);
    std::vector<TraceLine> trace = readTrace(scratch.file("trace.txt"));
    const TraceLine* tap = findCall(trace, "AudioHardwareCreateProcessTap");
    const TraceLine* device = findCall(trace, "AudioHardwareCreateAggregateDevice");
    const TraceLine* proc = findCall(trace, "AudioDeviceCreateIOProcIDWithBlock");
    ASSERT_TRUE(tap && device && proc) << c.name;
    EXPECT_EQ(true, tap->details["mono"]) << c.name;
    EXPECT_EQ(true, tap->details["global"]) << c.name;
    EXPECT_EQ(true, tap->details["private"]) << c.name;
    EXPECT_EQ(0, tap->details["mute"]) << c.name;
    const std::string tapUUID = tap->details["uuid"];
    const auto& description = device->details["description"];
    const std::string deviceUID = description["uid"];
    EXPECT_TRUE(std::regex_match(tapUUID, uuidText)) << c.name << ": " << tapUUID;
    EXPECT_TRUE(std::regex_match(deviceUID, uuidText)) << c.name << ": " << deviceUID;
    EXPECT_NE(tapUUID, deviceUID) << c.name;
    nlohmann::ordered_json expected = {{"name", "Orlent meeting audio"},
                                       {"uid", deviceUID},
                                       {"private", true},
                                       {"stacked", false},
                                       {"tapautostart", true},
                                       {"taps", {{{"uid", tapUUID}, {"drift", true}}}}};
    if (c.withOutput) {
      expected["master"] = "Built-in Speakers";
      expected["subdevices"] = {{{"uid", "Built-in Speakers"}}};
    }
    EXPECT_EQ(expected.dump(), description.dump()) << c.name;
    EXPECT_EQ("orlent.audio-tap.io", proc->details["queue"]) << c.name;
    // Each tap and device comes with a new UUID.
    ScratchDirectory again;
    json second = baseScenario(again);
    second.update(c.change);
    runProgram(kProgram, optionsFor(again, second));
    std::vector<TraceLine> otherTrace = readTrace(again.file("trace.txt"));
    const TraceLine* otherTap = findCall(otherTrace, "AudioHardwareCreateProcessTap");
    ASSERT_NE(nullptr, otherTap);
    EXPECT_NE(tapUUID, otherTap->details["uuid"].get<std::string>()) << c.name;
  }
}

// A signal with distinct values, as interleaved frames.
std::vector<float> knownSignal(size_t frames, size_t channels) {
  std::vector<float> samples;
  for (size_t f = 0; f < frames; ++f) {
    for (size_t k = 0; k < channels; ++k) {
      samples.push_back(float(0.5 * std::sin(0.031 * double(f) * double(k + 1)) + 0.001 * double(k)));
    }
  }
  return samples;
}

std::vector<std::vector<float>> monoBlocks(const std::vector<float>& frames, size_t channels, bool planar,
                                           size_t blockFrames, size_t blocks) {
  std::vector<float> mono = monoOf(frames, channels, planar);
  std::vector<std::vector<float>> result;
  size_t fileBlocks = (mono.size() + blockFrames - 1) / blockFrames;
  for (size_t b = 0; b < blocks; ++b) {
    size_t start = (b % fileBlocks) * blockFrames;
    size_t end = std::min(start + blockFrames, mono.size());
    result.emplace_back(mono.begin() + start, mono.begin() + end);
  }
  return result;
}

TEST(ProgramRecord, KnownSignalAt48kHz) {
  struct Case {
    std::string name;
    double rate;
    size_t channels;
    bool interleaved;
    size_t frames;
    size_t blockFrames;
  };
  const Case cases[] = {
      {"48 kHz stereo interleaved", 48000, 2, true, 48000, 480},
      {"44.1 kHz stereo interleaved", 44100, 2, true, 44100, 441},
      {"44.1 kHz stereo planar, odd blocks", 44100, 2, false, 30000, 509},
      {"44.1 kHz mono, last block short", 44100, 1, true, 10000, 512},
      {"96 kHz four channels", 96000, 4, true, 9600, 960},
  };
  for (const Case& c : cases) {
    ScratchDirectory scratch;
    const std::vector<float> frames = knownSignal(c.frames, c.channels);
    scratch.write("signal.f32", bytesOf(frames));
    json scenario = baseScenario(scratch);
    scenario["tap"] = {{"rate", c.rate}, {"channels", c.channels}, {"interleaved", c.interleaved}};
    scenario["file"] = "signal.f32";
    scenario["blockFrames"] = c.blockFrames;
    ProgramOptions options = optionsFor(scratch, scenario);
    options.inputPipe = true;
    ChildProcess child(kProgram, options);
    // Read while the device plays; stop once it has played everything.
    std::string out;
    std::thread reader([&] { out = child.readAllOutput(); });
    EXPECT_TRUE(waitUntil([&] { return countCalls(scratch.file("trace.txt"), "DeviceIdle") > 0; })) << c.name;
    child.closeInput();
    reader.join();
    EXPECT_EQ(exitedWith(0), child.wait()) << c.name;
    EXPECT_EQ("", child.errors()) << c.name;
    size_t blocks = (c.frames + c.blockFrames - 1) / c.blockFrames;
    std::vector<float> expected = streamAt48k(monoBlocks(frames, c.channels, !c.interleaved, c.blockFrames, blocks),
                                              c.rate);
    std::vector<float> got = samplesOf(out);
    EXPECT_EQ(expected.size(), got.size()) << c.name;
    EXPECT_EQ(-1, firstDifference(expected, got)) << c.name;
    EXPECT_EQ(0u, out.size() % 4) << c.name;
    EXPECT_EQ(kSetUpAndStop, hardwareCalls(readTrace(scratch.file("trace.txt")))) << c.name;
  }
}

TEST(ProgramRecord, CyclesWithoutUsableData) {
  // Cycles without buffers or without data write nothing; a first buffer too
  // short for a frame gives an empty block, which writes nothing either.
  ScratchDirectory scratch;
  json scenario = baseScenario(scratch);
  scenario["blocks"] = {
      {{"buffers", json::array()}},
      {{"buffers", {{{"samples", {1, 1}}, {"null", true}}}}},
      {{"buffers", {{{"samples", {0.5}}}}}},
      {{"buffers", {{{"samples", {0.25, 0.75, 1.0, 3.0}}}}}},
  };
  ProgramOptions options = optionsFor(scratch, scenario);
  options.inputPipe = true;
  ChildProcess child(kProgram, options);
  ASSERT_TRUE(waitUntil([&] { return countCalls(scratch.file("trace.txt"), "DeviceIdle") > 0; }));
  child.closeInput();
  std::string out = child.readAllOutput();
  EXPECT_EQ(exitedWith(0), child.wait());
  EXPECT_EQ(-1, firstDifference({0.0f, 0.5f}, samplesOf(out)));
}

struct StopCase {
  std::string name;
  int signalNumber;  // 0: close standard input
};

// Recording goes on while the reader of standard output reads nothing at
// all, far beyond what the pipe holds; then the stop trigger fires. Every
// block handed over before it must reach standard output, in order.
TEST(ProgramRecord, StopsDrainEverythingHandedOver) {
  const StopCase cases[] = {{"SIGTERM", SIGTERM}, {"SIGINT", SIGINT}, {"end of standard input", 0}};
  const size_t blockFrames = 480;
  for (const StopCase& c : cases) {
    ScratchDirectory scratch;
    std::vector<float> frames(48000);
    for (size_t i = 0; i < frames.size(); ++i) frames[i] = float(i) / 65536.0f;  // every value distinct
    scratch.write("signal.f32", bytesOf(frames));
    json scenario = baseScenario(scratch);
    scenario["tap"] = {{"rate", 48000}, {"channels", 1}};
    scenario["file"] = "signal.f32";
    scenario["blockFrames"] = blockFrames;
    scenario["loop"] = true;
    scenario["period"] = 0.001;
    scenario["traceEvery"] = 50;
    ProgramOptions options = optionsFor(scratch, scenario);
    options.inputPipe = true;
    ChildProcess child(kProgram, options);
    // 300 blocks of 480 floats are 576000 bytes, several times a pipe.
    ASSERT_TRUE(waitUntil([&] { return deliveredSoFar(scratch.file("trace.txt")) >= 300; })) << c.name;
    if (c.signalNumber != 0) child.sendSignal(c.signalNumber);
    else child.closeInput();
    ASSERT_TRUE(waitUntil([&] { return countCalls(scratch.file("trace.txt"), "AudioDeviceStop") > 0; })) << c.name;
    // Read slowly now, in small pieces.
    std::string out;
    for (;;) {
      std::string piece = child.readOutput(4096);
      if (piece.empty()) break;
      out += piece;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_EQ(exitedWith(0), child.wait()) << c.name;
    EXPECT_EQ("", child.errors()) << c.name;
    std::vector<TraceLine> trace = readTrace(scratch.file("trace.txt"));
    EXPECT_EQ(kSetUpAndStop, hardwareCalls(trace)) << c.name;
    const TraceLine* stop = findCall(trace, "AudioDeviceStop");
    ASSERT_NE(nullptr, stop);
    long delivered = stop->details["delivered"];
    EXPECT_GE(delivered, 300) << c.name;
    std::vector<float> expected = streamAt48k(monoBlocks(frames, 1, false, blockFrames, size_t(delivered)), 48000);
    std::vector<float> got = samplesOf(out);
    EXPECT_EQ(expected.size(), got.size()) << c.name;
    EXPECT_EQ(-1, firstDifference(expected, got)) << c.name;
  }
}

TEST(ProgramRecord, BytesOnStandardInputDoNotStop) {
  ScratchDirectory scratch;
  json scenario = baseScenario(scratch);
  scenario["tap"] = {{"rate", 48000}, {"channels", 1}};
  scenario["blocks"] = {{{"buffers", {{{"samples", {0.5, 0.25}}}}}}};
  scenario["loop"] = true;
  scenario["period"] = 0.001;
  scenario["traceEvery"] = 10;
  ProgramOptions options = optionsFor(scratch, scenario);
  options.inputPipe = true;
  ChildProcess child(kProgram, options);
  std::thread reader([&] {
    while (!child.readOutput(1 << 16).empty()) {
    }
  });
  ASSERT_TRUE(waitUntil([&] { return deliveredSoFar(scratch.file("trace.txt")) >= 10; }));
  child.writeInput("keep going\n");
  child.writeInput(std::string(1, '\0'));
  // Still recording well after the bytes were read.
  long seen = deliveredSoFar(scratch.file("trace.txt"));
  ASSERT_TRUE(waitUntil([&] { return deliveredSoFar(scratch.file("trace.txt")) >= seen + 100; }));
  EXPECT_EQ(0, countCalls(scratch.file("trace.txt"), "AudioDeviceStop"));
  child.closeInput();
  reader.join();
  EXPECT_EQ(exitedWith(0), child.wait());
  EXPECT_EQ(kSetUpAndStop, hardwareCalls(readTrace(scratch.file("trace.txt"))));
}

// Standard output that cannot take the samples: the program says so and
// ends with status 4 at once, with the capture ended (it used to run on,
// silent, and end with status 0 at the stop; a reader that had gone ended it
// by SIGPIPE without a word).
TEST(ProgramRecord, WriteFailuresEndItAtOnce) {
  const std::string kCannotWrite = "Could not write the recording to standard output (";
  struct Case {
    std::string name;
    std::string redirection;  // of the program's standard output, in sh; empty: the test's pipe, closed
    std::string err;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"a full device", ">/dev/full", kCannotWrite + "No space left on device)\n", kSetUpAndStop},
      {"a descriptor open for reading only", "1</dev/null", kCannotWrite + "Bad file descriptor)\n", kSetUpAndStop},
      // Nothing is set up: the descriptor is known closed at start.
      {"closed", ">&-", kCannotWrite + "Bad file descriptor)\n", {}},
      {"a pipe whose reader has gone", "", kCannotWrite + "Broken pipe)\n", kSetUpAndStop},
  };
  for (const Case& c : cases) {
    ScratchDirectory scratch;
    json scenario = baseScenario(scratch);
    scenario["tap"] = {{"rate", 48000}, {"channels", 1}};
    scenario["blocks"] = {{{"buffers", {{{"samples", {0.5, 0.25}}}}}}};
    scenario["loop"] = true;
    scenario["period"] = 0.001;
    ProgramOptions options =
        optionsFor(scratch, scenario, {"-c", "exec \"$0\" record " + c.redirection, kProgram});
    // Standard input stays open: only the failure can end the recording.
    options.inputPipe = true;
    ChildProcess child("/bin/sh", options);
    if (c.redirection.empty()) {
      EXPECT_FALSE(child.readOutput(16).empty()) << c.name;
      child.closeOutput();
    }
    const auto from = std::chrono::steady_clock::now();
    EXPECT_EQ(exitedWith(4), child.wait(std::chrono::seconds(20))) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - from, std::chrono::seconds(5)) << c.name;
    EXPECT_EQ(c.err, child.errors()) << c.name;
    EXPECT_EQ(c.calls, hardwareCalls(readTrace(scratch.file("trace.txt")))) << c.name;
  }
}

// Without a standard input there is no life line: descriptor 0 is the
// null device's from the start, and the recording runs until a signal ends
// it (the null device given as standard input ends it at once instead).
TEST(ProgramRecord, WithoutStandardInputOnlyASignalEndsIt) {
  ScratchDirectory scratch;
  json scenario = baseScenario(scratch);
  scenario["tap"] = {{"rate", 48000}, {"channels", 1}};
  scenario["blocks"] = {{{"buffers", {{{"samples", {0.5, 0.25}}}}}}};
  scenario["loop"] = true;
  scenario["period"] = 0.001;
  scenario["traceEvery"] = 10;
  ChildProcess child("/bin/sh", optionsFor(scratch, scenario, {"-c", "exec \"$0\" record <&-", kProgram}));
  std::thread reader([&] {
    while (!child.readOutput(1 << 16).empty()) {
    }
  });
  ASSERT_TRUE(waitUntil([&] { return deliveredSoFar(scratch.file("trace.txt")) >= 10; }));
  const long seen = deliveredSoFar(scratch.file("trace.txt"));
  ASSERT_TRUE(waitUntil([&] { return deliveredSoFar(scratch.file("trace.txt")) >= seen + 200; }));
  EXPECT_EQ(0, countCalls(scratch.file("trace.txt"), "AudioDeviceStop"));
  child.sendSignal(SIGTERM);
  reader.join();
  EXPECT_EQ(exitedWith(0), child.wait());
  EXPECT_EQ("", child.errors());
  EXPECT_EQ(kSetUpAndStop, hardwareCalls(readTrace(scratch.file("trace.txt"))));
}

}  // namespace
}  // namespace orlent::testing
