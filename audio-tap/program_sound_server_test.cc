// The shipped program on a private sound server, PulseAudio and PipeWire's
// pipewire-pulse alike: record with players that start, end, move and are
// left out, through changes of the default sink and a restart of the server;
// watch with a client recording from the microphone; check; and all three
// without a server.
#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "testing/child_process.h"
#include "testing/sound_server.h"
#include "testing/reference_stream.h"

namespace orlent::testing {
namespace {

const std::string kProgram = AUDIO_TAP_PROGRAM;
constexpr double kRate = 48000;

// A mono 16-bit WAV file of a sine tone with 50 ms raised-cosine fades, so
// that the tone itself has no edge a glitch detector would see.
std::string toneWav(double frequency, double seconds, double amplitude, uint32_t rate) {
  const size_t frames = size_t(seconds * rate);
  const size_t fade = size_t(0.05 * rate);
  std::string data;
  for (size_t i = 0; i < frames; ++i) {
    double gain = 1;
    size_t edge = std::min(i, frames - 1 - i);
    if (edge < fade) gain = 0.5 - 0.5 * std::cos(M_PI * double(edge) / double(fade));
    auto sample = int16_t(std::lround(32767 * amplitude * gain * std::sin(2 * M_PI * frequency * double(i) / rate)));
    data.append(reinterpret_cast<const char*>(&sample), 2);
  }
  auto u32 = [](uint32_t v) { return std::string(reinterpret_cast<const char*>(&v), 4); };
  auto u16 = [](uint16_t v) { return std::string(reinterpret_cast<const char*>(&v), 2); };
  return "RIFF" + u32(uint32_t(36 + data.size())) + "WAVEfmt " + u32(16) + u16(1) + u16(1) + u32(rate) +
         u32(rate * 2) + u16(2) + u16(16) + "data" + u32(uint32_t(data.size())) + data;
}

// Amplitude of `frequency` in samples [begin, end), in dBFS (a full-scale
// sine is 0), by a Goertzel filter over a Hann window.
double levelDb(const std::vector<float>& samples, size_t begin, size_t end, double frequency) {
  end = std::min(end, samples.size());
  if (end <= begin + 1) return -400;
  const size_t n = end - begin;
  const double w = 2 * M_PI * frequency / kRate;
  const double coefficient = 2 * std::cos(w);
  double s1 = 0, s2 = 0, windowSum = 0;
  for (size_t i = 0; i < n; ++i) {
    double window = 0.5 - 0.5 * std::cos(2 * M_PI * double(i) / double(n - 1));
    windowSum += window;
    double s0 = window * samples[begin + i] + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  double amplitude = 2 * std::sqrt(std::max(power, 0.0)) / windowSum;
  return 20 * std::log10(amplitude + 1e-20);
}

// The blocks of `block` samples in which `frequency` stands above `threshold` dBFS.
std::vector<size_t> blocksWith(const std::vector<float>& samples, double frequency, double threshold, size_t block) {
  std::vector<size_t> found;
  for (size_t start = 0; start + block <= samples.size(); start += block) {
    if (levelDb(samples, start, start + block, frequency) > threshold) found.push_back(start / block);
  }
  return found;
}

double median(std::vector<double> values) {
  if (values.empty()) return -400;
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The largest second difference in [begin, end): small for a sum of smooth
// tones, large at any dropped, repeated or shifted stretch of samples.
double largestSecondDifference(const std::vector<float>& samples, size_t begin, size_t end) {
  double largest = 0;
  for (size_t i = std::max<size_t>(begin, 1); i + 1 < std::min(end, samples.size()); ++i) {
    largest = std::max(largest, std::fabs(double(samples[i + 1]) - 2.0 * samples[i] + samples[i - 1]));
  }
  return largest;
}

// Where the largest second difference in [begin, end) is, in blocks of 2400 samples.
double whereLargestSecondDifference(const std::vector<float>& samples, size_t begin, size_t end) {
  double largest = 0;
  size_t at = begin;
  for (size_t i = std::max<size_t>(begin, 1); i + 1 < std::min(end, samples.size()); ++i) {
    double difference = std::fabs(double(samples[i + 1]) - 2.0 * samples[i] + samples[i - 1]);
    if (difference > largest) largest = difference, at = i;
  }
  return double(at) / 2400;
}

// One character per block from the first to the last of `blocks`: '#' heard, '.' not.
std::string blockMap(const std::vector<size_t>& blocks) {
  if (blocks.empty()) return "";
  std::string map(blocks.back() - blocks.front() + 1, '.');
  for (size_t b : blocks) map[b - blocks.front()] = '#';
  return map;
}

// Reads a child's standard output as it comes.
class OutputCollector {
 public:
  explicit OutputCollector(ChildProcess& child)
      : child(child), reader([this, &child] {
          for (;;) {
            std::string piece = child.readOutput(1 << 16);
            if (piece.empty()) break;
            std::lock_guard<std::mutex> lock(mutex);
            bytes += piece;
          }
        }) {}
  // A test that gave up early leaves the child running, its output open.
  ~OutputCollector() {
    if (reader.joinable() && child.running()) child.sendSignal(SIGKILL);
    if (reader.joinable()) reader.join();
  }
  std::string sofar() {
    std::lock_guard<std::mutex> lock(mutex);
    return bytes;
  }
  // Everything, once the child has closed its output.
  std::string all() {
    reader.join();
    return bytes;
  }

 private:
  ChildProcess& child;
  std::mutex mutex;
  std::string bytes;
  std::thread reader;
};

// Each test on a server of its own, of the kind the parameter names.
class OnServer : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    server = std::make_unique<SoundServer>(GetParam());
    ASSERT_TRUE(server->ok()) << "no private " << GetParam() << " server: " << server->failure();
  }
  ProgramOptions clientOptions(std::vector<std::string> arguments) {
    ProgramOptions options;
    options.arguments = std::move(arguments);
    options.environment = server->environment();
    return options;
  }
  std::unique_ptr<ChildProcess> play(const std::string& file, bool throughShell = false) {
    ProgramOptions options = clientOptions({file});
    if (throughShell) {
      // The shell runs the player as its child, waits for it, and takes it
      // along when it is stopped.
      options.arguments = {"-c", "paplay \"$0\" & player=$!; trap 'kill $player' TERM; wait $player", file};
      return std::make_unique<ChildProcess>("/bin/sh", options);
    }
    return std::make_unique<ChildProcess>("/usr/bin/paplay", options);
  }

  std::unique_ptr<SoundServer> server;
};

INSTANTIATE_TEST_SUITE_P(Servers, OnServer, ::testing::Values("pulseaudio", "pipewire"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST_P(OnServer, RecordLeavesOutTheExcludedProcessAndMixesTheRest) {
  ScratchDirectory scratch;
  // Left out: 1000 Hz from a player that a shell started (a descendant of the
  // excluded PID). Kept: 440 Hz at 44.1 kHz started after recording began,
  // and 600 Hz that ends while the 440 Hz tone goes on.
  scratch.write("excluded.wav", toneWav(1000, 12, 0.25, 48000));
  scratch.write("long.wav", toneWav(440, 5, 0.25, 44100));
  scratch.write("short.wav", toneWav(600, 1.2, 0.25, 48000));
  std::unique_ptr<ChildProcess> excluded = play(scratch.file("excluded.wav"), true);

  ProgramOptions options = clientOptions({"record", "--exclude-pid", std::to_string(excluded->pid())});
  options.inputPipe = true;
  ChildProcess recorder(kProgram, options);
  OutputCollector output(recorder);
  // An idle null sink renders ahead: the clock's first data can take a while.
  ASSERT_TRUE(waitUntil([&] { return output.sofar().size() >= 4 * 4800; }, std::chrono::seconds(20)))
      << recorder.errors();

  std::unique_ptr<ChildProcess> kept = play(scratch.file("long.wav"));
  // The second player starts once the first has been recorded for a while.
  ASSERT_TRUE(waitUntil([&] { return blocksWith(samplesOf(output.sofar()), 440, -30, 2400).size() >= 16; },
                        std::chrono::seconds(20)));
  std::unique_ptr<ChildProcess> ending = play(scratch.file("short.wav"));
  EXPECT_EQ(exitedWith(0), ending->wait());
  // And the recording goes on 1.5 s past its end, at the program's own pace.
  const size_t endedAt = output.sofar().size();
  ASSERT_TRUE(waitUntil([&] { return output.sofar().size() >= endedAt + size_t(4 * 1.5 * kRate); },
                        std::chrono::seconds(20)));
  // Both the kept and the excluded player still play.
  EXPECT_TRUE(kept->running());
  EXPECT_TRUE(excluded->running());
  recorder.sendSignal(SIGTERM);
  EXPECT_EQ(exitedWith(0), recorder.wait());
  EXPECT_EQ("", recorder.errors());
  const std::string bytes = output.all();
  EXPECT_EQ(0u, bytes.size() % 4) << "whole float samples";
  const std::vector<float> samples = samplesOf(bytes);

  const size_t block = 2400;  // 50 ms
  std::vector<size_t> longBlocks = blocksWith(samples, 440, -30, block);
  std::vector<size_t> shortBlocks = blocksWith(samples, 600, -30, block);
  ASSERT_FALSE(longBlocks.empty());
  ASSERT_FALSE(shortBlocks.empty());
  // 440 Hz from its start to the stop, without a gap: about 3.7 s.
  EXPECT_EQ(longBlocks.back() - longBlocks.front() + 1, longBlocks.size()) << "a gap in the kept tone";
  EXPECT_GE(longBlocks.size() * block, size_t(3.0 * kRate));
  EXPECT_GE(shortBlocks.size() * block, size_t(1.0 * kRate));
  EXPECT_LE(shortBlocks.size() * block, size_t(1.3 * kRate));
  std::vector<double> longLevels, shortLevels;
  // Inner blocks only: the edges hold the fades.
  for (size_t b : longBlocks) {
    if (b > longBlocks.front() + 2 && b + 2 < longBlocks.back()) longLevels.push_back(levelDb(samples, b * block, (b + 1) * block, 440));
  }
  for (size_t b : shortBlocks) {
    if (b > shortBlocks.front() + 2 && b + 2 < shortBlocks.back()) shortLevels.push_back(levelDb(samples, b * block, (b + 1) * block, 600));
  }
  const double expected = 20 * std::log10(0.25);
  EXPECT_NEAR(expected, median(longLevels), 4.0);
  EXPECT_NEAR(expected, median(shortLevels), 4.0);
  // Over the whole stream, the excluded tone is not there.
  EXPECT_LT(levelDb(samples, 0, samples.size(), 1000), -60.0);
  // No sample of the kept tone is dropped or repeated, before the short one
  // starts, when it ends or anywhere else: a sum of two tones of amplitude
  // 0.25 at 440 and 600 Hz changes its slope by at most 0.0024 per sample.
  // Left out are what belongs to the server or to the stop: a new stream's
  // first 300 ms (before its tap exists the server loses samples, and
  // pipewire-pulse delivers the first ones with holes), and the last 300 ms
  // (one stream may have delivered up to two fragments, of 100 ms on
  // pipewire-pulse, more than another when recording stopped, and everything
  // captured is written).
  const size_t longStart = longBlocks.front() * block, shortStart = shortBlocks.front() * block;
  const size_t startMargin = 6 * block, stopMargin = 6 * block;
  ASSERT_GT(samples.size(), shortStart + startMargin + stopMargin);
  EXPECT_LT(largestSecondDifference(samples, longStart + startMargin, shortStart - 2 * block), 0.006)
      << "at " << whereLargestSecondDifference(samples, longStart + startMargin, shortStart - 2 * block)
      << "; the short tone in blocks " << blockMap(shortBlocks) << " from " << shortBlocks.front();
  // pipewire-pulse ends a pinned stream without the last fragment it still
  // holds (up to 100 ms of an ended player, the short tone's fade-out here):
  // the price of never letting it move the stream to the microphone. There
  // the check leaves out that fragment.
  const size_t shortEnd = (shortBlocks.back() + 1) * block;
  std::vector<std::pair<size_t, size_t>> spans = {{shortStart + startMargin, samples.size() - stopMargin}};
  if (GetParam() == "pipewire") {
    spans = {{shortStart + startMargin, shortEnd - 2 * block}, {shortEnd + 3 * block, samples.size() - stopMargin}};
  }
  for (const auto& [from, to] : spans) {
    EXPECT_LT(largestSecondDifference(samples, from, to), 0.006)
        << "at " << whereLargestSecondDifference(samples, from, to) << "; the short tone in blocks "
        << blockMap(shortBlocks) << " from " << shortBlocks.front();
  }

  kept->sendSignal(SIGTERM);
  excluded->sendSignal(SIGTERM);
}

// Standard output that cannot take the samples ends the recording at once,
// with a message and status 4 (it used to run on, silent, to a status 0; a
// reader that had gone ended it by SIGPIPE without a word).
TEST_P(OnServer, RecordEndsAtOnceWhenItsOutputFails) {
  {
    ProgramOptions options = clientOptions({"-c", "exec \"$0\" record >/dev/full", kProgram});
    options.inputPipe = true;  // only the failure can end it
    ChildProcess recorder("/bin/sh", options);
    EXPECT_EQ(exitedWith(4), recorder.wait(std::chrono::seconds(30)));
    EXPECT_EQ("Could not write the recording to standard output (No space left on device)\n", recorder.errors());
  }
  ProgramOptions options = clientOptions({"record"});
  options.inputPipe = true;
  ChildProcess recorder(kProgram, options);
  ASSERT_FALSE(recorder.readOutput(4).empty()) << recorder.errors();
  recorder.closeOutput();
  const auto closedAt = std::chrono::steady_clock::now();
  EXPECT_TRUE(waitUntil([&] { return !recorder.running(); }, std::chrono::seconds(20)));
  // The next block fails, and the capture ends (waiting up to 0.5 s for
  // its streams): well within a second on an idle machine.
  EXPECT_LT(std::chrono::steady_clock::now() - closedAt, std::chrono::seconds(2));
  EXPECT_EQ(exitedWith(4), recorder.wait());
  EXPECT_EQ("Could not write the recording to standard output (Broken pipe)\n", recorder.errors());
}

TEST_P(OnServer, WatchSeesAClientRecordFromTheMicrophone) {
  ProgramOptions options = clientOptions({"watch"});
  ChildProcess watcher(kProgram, options);
  OutputCollector output(watcher);
  // Nothing else may appear before, between or after the client's two
  // lines: watch's own connection and monitor captures are not microphone
  // use. Whether parec starts before watch's first look or after, the first
  // line is the same.
  // parec is pacat under another name; the server knows the binary.
  char* resolved = realpath("/usr/bin/parec", nullptr);
  ASSERT_NE(nullptr, resolved);
  std::string binary = resolved;
  free(resolved);
  binary = binary.substr(binary.rfind('/') + 1);
  auto recording = std::make_unique<ChildProcess>("/usr/bin/parec", clientOptions({"-d", "microphone", "/dev/null"}));
  const std::string started = "{\"app\":\"" + binary + "\",\"input\":true}\n";
  EXPECT_TRUE(waitUntil([&] { return output.sofar() == started; }, std::chrono::seconds(10))) << output.sofar();
  recording->sendSignal(SIGTERM);
  recording->wait();
  const std::string stopped = started + "{\"app\":\"" + binary + "\",\"input\":false}\n";
  EXPECT_TRUE(waitUntil([&] { return output.sofar() == stopped; }, std::chrono::seconds(10))) << output.sofar();
  watcher.sendSignal(SIGTERM);
  EXPECT_EQ(exitedWith(0), watcher.wait());
  EXPECT_EQ(stopped, output.all());
  EXPECT_EQ("", watcher.errors());
}

// record with its standard input on a pipe, and its output as it comes.
struct Recorder {
  explicit Recorder(const ProgramOptions& options) : child(kProgram, options), output(child) {}
  double seconds() { return double(output.sofar().size()) / 4 / kRate; }
  // When the recording began, were the output as long as the time it has run.
  std::chrono::steady_clock::time_point startedAt() {
    return std::chrono::steady_clock::now() -
           std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(seconds()));
  }
  // Waits until the output has grown `more` seconds past what it holds now:
  // the program's own pace, not the test's.
  bool advances(double more, std::chrono::seconds timeout = std::chrono::seconds(20)) {
    const double from = seconds();
    return waitUntil([&] { return seconds() >= from + more; }, timeout);
  }
  // Ends the recording as the application does (its standard input closes),
  // checks that it ended cleanly and gives the samples it wrote; `stoppedAt`
  // is when it had ended.
  std::vector<float> stop(std::chrono::steady_clock::time_point& stoppedAt) {
    child.closeInput();
    EXPECT_EQ(exitedWith(0), child.wait());
    stoppedAt = std::chrono::steady_clock::now();
    EXPECT_EQ("", child.errors());
    return samplesOf(output.all());
  }
  ChildProcess child;
  OutputCollector output;
};

// Seconds between two moments of the test's clock.
double secondsBetween(std::chrono::steady_clock::time_point from, std::chrono::steady_clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The longest run of consecutive blocks missing between the first and the last of `blocks`.
size_t longestGap(const std::vector<size_t>& blocks) {
  size_t longest = 0;
  for (size_t i = 1; i < blocks.size(); ++i) longest = std::max(longest, blocks[i] - blocks[i - 1] - 1);
  return longest;
}

class OnServerAsTheDesktopChanges : public OnServer {
 protected:
  std::unique_ptr<Recorder> startRecording(std::vector<std::string> arguments = {"record"}) {
    ProgramOptions options = clientOptions(std::move(arguments));
    options.inputPipe = true;
    auto recorder = std::make_unique<Recorder>(options);
    // An idle null sink renders ahead: the clock's first data can take a while.
    EXPECT_TRUE(recorder->advances(0.1)) << recorder->child.errors();
    return recorder;
  }
  // pactl on the test's server; its standard output.
  std::string pactl(std::vector<std::string> arguments) {
    ProgramResult result = runProgram("/usr/bin/pactl", clientOptions(std::move(arguments)));
    EXPECT_EQ(exitedWith(0), result.ending) << result.err;
    return result.out;
  }
  // How many record streams have the media name `name`.
  int streamsNamed(const std::string& name) {
    std::istringstream lines(pactl({"list", "source-outputs"}));
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) count += line.find("media.name = \"" + name + "\"") != std::string::npos;
    return count;
  }
  // The first column of each line of `pactl list short WHAT`.
  std::vector<std::string> indexes(const std::string& what) {
    std::vector<std::string> found;
    std::istringstream lines(pactl({"list", "short", what}));
    std::string line;
    while (std::getline(lines, line)) found.push_back(line.substr(0, line.find('\t')));
    return found;
  }
};

INSTANTIATE_TEST_SUITE_P(Servers, OnServerAsTheDesktopChanges, ::testing::Values("pulseaudio", "pipewire"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

// Headphones plugged in: the player's stream moves to them, then they become
// the default output, the stream moves back, and they are unplugged while
// they are the default. The tone stays in the recording once, and the
// recording keeps the pace of the clock on whichever sink is the default.
TEST_P(OnServerAsTheDesktopChanges, AMovedStreamAndTheDefaultSinkFollowed) {
  ScratchDirectory scratch;
  scratch.write("tone.wav", toneWav(440, 60, 0.25, 48000));
  std::string headphones = pactl({"load-module", "module-null-sink", "sink_name=headphones", "rate=48000"});
  headphones.erase(headphones.find_last_not_of('\n') + 1);
  std::unique_ptr<Recorder> recorder = startRecording();
  const auto recordingFrom = recorder->startedAt();
  std::unique_ptr<ChildProcess> player = play(scratch.file("tone.wav"));
  ASSERT_TRUE(waitUntil([&] { return blocksWith(samplesOf(recorder->output.sofar()), 440, -30, 2400).size() >= 10; },
                        std::chrono::seconds(20)));
  std::vector<std::string> sinkInputs = indexes("sink-inputs");
  ASSERT_EQ(1u, sinkInputs.size());
  const double movedAt = recorder->seconds();
  pactl({"move-sink-input", sinkInputs[0], "headphones"});
  ASSERT_TRUE(recorder->advances(2));
  pactl({"set-default-sink", "headphones"});
  ASSERT_TRUE(recorder->advances(1.5));
  pactl({"move-sink-input", sinkInputs[0], "speakers"});
  ASSERT_TRUE(recorder->advances(1.5));
  const double unpluggedAt = recorder->seconds();
  pactl({"unload-module", headphones});
  // The clock that paced the recording is gone with its sink: the next one
  // is on the new default, speakers.
  ASSERT_TRUE(recorder->advances(2)) << "the recording stopped with the default sink";
  EXPECT_TRUE(player->running());
  // One clock, on the new default's monitor: a clock opened and closed again
  // before the server had made it used to stay, a second one there.
  EXPECT_EQ(1, streamsNamed("Orlent meeting audio clock"));
  std::chrono::steady_clock::time_point stoppedAt;
  const std::vector<float> samples = recorder->stop(stoppedAt);

  // As long as the recording ran, within a fragment or two.
  EXPECT_NEAR(secondsBetween(recordingFrom, stoppedAt), double(samples.size()) / kRate, 0.5);
  const size_t block = 2400;
  std::vector<size_t> heard = blocksWith(samples, 440, -30, block);
  ASSERT_FALSE(heard.empty());
  EXPECT_LT(double(heard.front() * block) / kRate, movedAt);
  // To the end on both servers: after the unplugging the player is on the
  // default sink, whose monitor is the output. (On a busy machine
  // pipewire-pulse left a player's own stream unfed for seconds after the
  // default sink went, new streams on it as well, while the sink's monitor
  // had the player: the tone was checked on PipeWire up to the unplugging.)
  const double checkedTo = double(samples.size()) / kRate;
  EXPECT_GT(checkedTo, unpluggedAt);
  // To the end (before, a moved stream was lost for good), with no gap
  // longer than a new stream's start: on PulseAudio a few fragments (an idle
  // sink rendering 2 s ahead cost 2 s before the sinks were kept awake); on
  // a loaded machine pipewire-pulse delivers a stream's first data up to a
  // second late, past the mixer's wait, and that much is silence.
  const double longestLoss = GetParam() == "pipewire" ? 1.5 : 0.3;
  EXPECT_GE(double((heard.back() + 1) * block) / kRate, checkedTo - 0.5) << blockMap(heard);
  EXPECT_LE(longestGap(heard) * block, size_t(longestLoss * kRate))
      << "the tone was lost for a while: " << blockMap(heard);
  // Once, not twice: a doubled stream would stand 6 dB higher.
  std::vector<double> levels;
  for (size_t b : heard) levels.push_back(levelDb(samples, b * block, (b + 1) * block, 440));
  EXPECT_NEAR(20 * std::log10(0.25), median(levels), 4.0);
  player->sendSignal(SIGTERM);
}

// The server ends the stream that records a player while the player plays
// on, and says nothing more about the player (as when its change came before
// the end of the stream): the player gets a new stream and stays in the
// recording, once. (A left-out player on the default sink makes every other
// player's stream its own: the monitor is not the output.)
TEST_P(OnServerAsTheDesktopChanges, AStreamTheServerEndsIsTakenAgain) {
  ScratchDirectory scratch;
  scratch.write("tone.wav", toneWav(440, 60, 0.25, 48000));
  scratch.write("excluded.wav", toneWav(1000, 60, 0.25, 48000));
  std::unique_ptr<ChildProcess> excluded = play(scratch.file("excluded.wav"));
  std::unique_ptr<Recorder> recorder = startRecording({"record", "--exclude-pid", std::to_string(excluded->pid())});
  std::unique_ptr<ChildProcess> player = play(scratch.file("tone.wav"));
  ASSERT_TRUE(waitUntil([&] { return blocksWith(samplesOf(recorder->output.sofar()), 440, -30, 2400).size() >= 10; },
                        std::chrono::seconds(20)));
  // The player's stream, by its name ("Orlent meeting audio clock" paces the recording).
  std::istringstream lines(pactl({"list", "source-outputs"}));
  std::string line, current, ours;
  while (std::getline(lines, line)) {
    if (line.rfind("Source Output #", 0) == 0) current = line.substr(std::strlen("Source Output #"));
    if (line.find("media.name = \"Orlent meeting audio\"") != std::string::npos) ours = current;
  }
  ASSERT_FALSE(ours.empty()) << "no stream of the player's";
  const double endedAt = recorder->seconds();
  ProgramResult ended = runProgram(AUDIO_TAP_END_SOURCE_OUTPUT, clientOptions({ours}));
  ASSERT_EQ(exitedWith(0), ended.ending) << ended.err;
  ASSERT_TRUE(recorder->advances(2.5));
  std::chrono::steady_clock::time_point stoppedAt;
  const std::vector<float> samples = recorder->stop(stoppedAt);

  const size_t block = 2400;
  const std::vector<size_t> heard = blocksWith(samples, 440, -30, block);
  ASSERT_FALSE(heard.empty());
  EXPECT_LT(double(heard.front() * block) / kRate, endedAt);
  EXPECT_GE(double((heard.back() + 1) * block) / kRate, double(samples.size()) / kRate - 0.5)
      << "the player was lost with its stream: " << blockMap(heard);
  // A new stream's start: a few fragments on PulseAudio, up to a second on
  // a loaded machine with pipewire-pulse (see above).
  const double longestLoss = GetParam() == "pipewire" ? 1.5 : 0.3;
  EXPECT_LE(longestGap(heard) * block, size_t(longestLoss * kRate)) << blockMap(heard);
  std::vector<double> levels;
  for (size_t b : heard) levels.push_back(levelDb(samples, b * block, (b + 1) * block, 440));
  EXPECT_NEAR(20 * std::log10(0.25), median(levels), 4.0);
  EXPECT_LT(levelDb(samples, 0, samples.size(), 1000), -60.0) << "the left-out player was heard";
  player->sendSignal(SIGTERM);
  excluded->sendSignal(SIGTERM);
}

// parec on the default sink's monitor, beside the recording: what the
// desktop's own recorder gets.
std::unique_ptr<ChildProcess> parecOfTheMonitor(const ProgramOptions& client) {
  ProgramOptions options = client;
  options.arguments = {"-d", "speakers.monitor", "--format=float32le", "--rate=48000", "--channels=1",
                       "--latency-msec=40"};
  return std::make_unique<ChildProcess>("/usr/bin/parec", options);
}

// The 100 ms windows in which `frequency` stands above -30 dBFS.
size_t windowsWith(const std::vector<float>& samples, double frequency) {
  return blocksWith(samples, frequency, -30, 4800).size();
}

// Players already playing when the recording starts, and pairs that start
// together while it runs: every one of them is in the recording as parec
// hears it on the monitor (on pipewire-pulse under load, per-player streams
// left one to three of five players out for seconds, and the second of a
// pair lost 0.5-2.5 s at its start).
TEST_P(OnServerAsTheDesktopChanges, EveryPlayerAsParecHearsIt) {
  ScratchDirectory scratch;
  const std::vector<double> already = {440, 600, 760};
  const std::vector<double> pairs = {920, 1100, 1300, 1500};
  for (double frequency : already) {
    scratch.write(std::to_string(int(frequency)) + ".wav", toneWav(frequency, 60, 0.1, 48000));
  }
  for (double frequency : pairs) scratch.write(std::to_string(int(frequency)) + ".wav", toneWav(frequency, 1.5, 0.1, 48000));
  std::vector<std::unique_ptr<ChildProcess>> players;
  for (double frequency : already) players.push_back(play(scratch.file(std::to_string(int(frequency)) + ".wav")));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  std::unique_ptr<ChildProcess> parec = parecOfTheMonitor(clientOptions({}));
  OutputCollector reference(*parec);
  std::unique_ptr<Recorder> recorder = startRecording();
  ASSERT_TRUE(recorder->advances(1.0));
  for (size_t pair = 0; pair < pairs.size(); pair += 2) {
    std::unique_ptr<ChildProcess> first = play(scratch.file(std::to_string(int(pairs[pair])) + ".wav"));
    std::unique_ptr<ChildProcess> second = play(scratch.file(std::to_string(int(pairs[pair + 1])) + ".wav"));
    EXPECT_EQ(exitedWith(0), first->wait());
    EXPECT_EQ(exitedWith(0), second->wait());
    ASSERT_TRUE(recorder->advances(0.5));
  }
  std::chrono::steady_clock::time_point stoppedAt;
  const std::vector<float> samples = recorder->stop(stoppedAt);
  parec->sendSignal(SIGTERM);
  parec->wait();
  const std::vector<float> heard = samplesOf(reference.all());
  ASSERT_GT(heard.size(), 48000u) << "parec recorded nothing";
  // The players already playing: from the recording's first window to its
  // last, all of them (parec's recording is longer: it began first).
  for (double frequency : already) {
    const std::vector<size_t> windows = blocksWith(samples, frequency, -30, 4800);
    ASSERT_FALSE(windows.empty()) << frequency << " Hz missing";
    EXPECT_LE(windows.front(), 2u) << frequency << " Hz: " << blockMap(windows);
    EXPECT_GE(windows.back() + 3, samples.size() / 4800) << frequency << " Hz: " << blockMap(windows);
    EXPECT_EQ(windows.back() - windows.front() + 1, windows.size()) << frequency << " Hz: " << blockMap(windows);
  }
  // Each player of a pair: as many windows as parec has, but one at either
  // edge (the windows fall differently on the two recordings).
  for (double frequency : pairs) {
    const size_t ours = windowsWith(samples, frequency), parecs = windowsWith(heard, frequency);
    EXPECT_GE(parecs, 13u) << frequency << " Hz: parec";
    EXPECT_GE(ours + 1, parecs) << frequency << " Hz: " << blockMap(blocksWith(samples, frequency, -30, 4800));
    EXPECT_LE(ours, parecs + 1) << frequency << " Hz";
  }
  for (auto& player : players) player->sendSignal(SIGTERM);
}

// A left-out player comes to the default sink and goes again while another
// plays on: the recording leaves it out (the monitor, which carries it, is
// cut where it begins, and the other player's own stream takes over) and
// keeps the other one, handed back to the monitor when it has gone.
TEST_P(OnServerAsTheDesktopChanges, ALeftOutPlayerComingAndGoing) {
  ScratchDirectory scratch;
  scratch.write("kept.wav", toneWav(440, 60, 0.25, 48000));
  scratch.write("excluded.wav", toneWav(1000, 2, 0.25, 48000));
  // The shell is excluded; the player it starts descends from it.
  ProgramOptions shell = clientOptions({"-c", "read line; exec paplay \"$0\"", scratch.file("excluded.wav")});
  shell.inputPipe = true;
  auto excluded = std::make_unique<ChildProcess>("/bin/sh", shell);
  std::unique_ptr<Recorder> recorder = startRecording({"record", "--exclude-pid", std::to_string(excluded->pid())});
  std::unique_ptr<ChildProcess> kept = play(scratch.file("kept.wav"));
  ASSERT_TRUE(waitUntil([&] { return blocksWith(samplesOf(recorder->output.sofar()), 440, -30, 2400).size() >= 20; },
                        std::chrono::seconds(20)));
  excluded->writeInput("play\n");
  EXPECT_EQ(exitedWith(0), excluded->wait());
  ASSERT_TRUE(recorder->advances(2.0));
  std::chrono::steady_clock::time_point stoppedAt;
  const std::vector<float> samples = recorder->stop(stoppedAt);

  const size_t block = 2400;
  const std::vector<size_t> heard = blocksWith(samples, 440, -30, block);
  ASSERT_FALSE(heard.empty());
  EXPECT_GE(double((heard.back() + 1) * block) / kRate, double(samples.size()) / kRate - 0.3) << blockMap(heard);
  // A player's own stream starts a little after the left-out one came: a
  // few fragments on PulseAudio, up to a second on a loaded machine with
  // pipewire-pulse. Handed back to the monitor, nothing is lost.
  const double longestLoss = GetParam() == "pipewire" ? 1.5 : 0.3;
  EXPECT_LE(longestGap(heard) * block, size_t(longestLoss * kRate)) << blockMap(heard);
  for (size_t start = 0; start + 4800 <= samples.size(); start += 4800) {
    EXPECT_LT(levelDb(samples, start, start + 4800, 1000), -40.0) << "the left-out player at " << start / 4800;
  }
  kept->sendSignal(SIGTERM);
}

// Players that end leave nothing of the recording behind: pipewire-pulse
// moves an unpinned stream whose sink input has gone to the default source,
// the microphone, where watch would take it for microphone use.
TEST_P(OnServerAsTheDesktopChanges, EndedPlayersLeaveNoStreamOnTheMicrophone) {
  ScratchDirectory scratch;
  scratch.write("short.wav", toneWav(600, 0.4, 0.25, 48000));
  ChildProcess watcher(kProgram, clientOptions({"watch"}));
  OutputCollector watched(watcher);
  std::unique_ptr<Recorder> recorder = startRecording();
  for (int i = 0; i < 3; ++i) EXPECT_EQ(exitedWith(0), play(scratch.file("short.wav"))->wait());
  // Long enough for the server to deal with the ended streams, and for two
  // ticks of watch.
  ASSERT_TRUE(recorder->advances(2.5));
  const std::string microphone = pactl({"get-default-source"});
  std::istringstream lines(pactl({"list", "short", "sources"}));
  std::string line, microphoneIndex;
  while (std::getline(lines, line)) {
    if (line.find("\tmicrophone\t") != std::string::npos) microphoneIndex = line.substr(0, line.find('\t'));
  }
  ASSERT_FALSE(microphoneIndex.empty()) << microphone;
  std::istringstream outputs(pactl({"list", "short", "source-outputs"}));
  while (std::getline(outputs, line)) {
    std::istringstream fields(line);
    std::string index, source;
    fields >> index >> source;
    EXPECT_NE(microphoneIndex, source) << "a stream on the microphone: " << line;
  }
  watcher.sendSignal(SIGTERM);
  EXPECT_EQ(exitedWith(0), watcher.wait());
  EXPECT_EQ("", watched.all()) << "watch took a capture for microphone use";
  recorder->child.closeInput();
  EXPECT_EQ(exitedWith(0), recorder->child.wait());
}

// The server is killed and started again: the recording goes on, with
// silence for the time the server was gone, and ends as usual.
TEST_P(OnServerAsTheDesktopChanges, RecordGoesOnThroughAServerRestart) {
  ScratchDirectory scratch;
  scratch.write("before.wav", toneWav(440, 30, 0.25, 48000));
  scratch.write("after.wav", toneWav(600, 30, 0.25, 48000));
  std::unique_ptr<Recorder> recorder = startRecording();
  const auto recordingFrom = recorder->startedAt();
  std::unique_ptr<ChildProcess> before = play(scratch.file("before.wav"));
  ASSERT_TRUE(waitUntil([&] { return blocksWith(samplesOf(recorder->output.sofar()), 440, -30, 2400).size() >= 10; },
                        std::chrono::seconds(20)));
  server->stop(SIGKILL);
  const auto killedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(server->start()) << server->failure();
  std::unique_ptr<ChildProcess> after = play(scratch.file("after.wav"));
  const auto playedAt = std::chrono::steady_clock::now();
  ASSERT_TRUE(waitUntil([&] { return blocksWith(samplesOf(recorder->output.sofar()), 600, -30, 2400).size() >= 20; },
                        std::chrono::seconds(20)))
      << "nothing recorded from the new server: " << recorder->child.errors();
  std::chrono::steady_clock::time_point stoppedAt;
  const std::vector<float> samples = recorder->stop(stoppedAt);

  EXPECT_NEAR(secondsBetween(recordingFrom, stoppedAt), double(samples.size()) / kRate, 0.5);
  const size_t block = 2400;
  std::vector<size_t> first = blocksWith(samples, 440, -30, block), second = blocksWith(samples, 600, -30, block);
  ASSERT_FALSE(second.empty());
  // The block in which the second tone begins may show the first tone's
  // frequency as well (an abrupt start spreads over the band): that block,
  // and no other, may hold both.
  if (!first.empty() && first.back() == second.front()) first.pop_back();
  ASSERT_FALSE(first.empty());
  ASSERT_LT(first.back(), second.front()) << "the tones overlap: " << blockMap(first) << " and " << blockMap(second);
  // The silence between the tones lasts at least as long as the server was
  // gone and the new player took to start, and at most the 1-2 s more that
  // a freshly started null sink takes to deliver its first monitor data.
  const double silence = double((second.front() - first.back() - 1) * block) / kRate;
  EXPECT_GE(silence, secondsBetween(killedAt, playedAt) - 0.7);
  EXPECT_LE(silence, secondsBetween(killedAt, playedAt) + 2.5);
  EXPECT_EQ(first.back() - first.front() + 1, first.size()) << "a gap in the first tone";
  after->sendSignal(SIGTERM);
  before->sendSignal(SIGTERM);
}

// Started without a standard input, through a restart of the server (stopped,
// then started again a second later): descriptor 0 stays the program's (a
// closed one used to be taken by the connection, whose bytes the stop trigger
// read), the recording runs on, SIGTERM ends it, and everything captured
// before the restart is written. It used to hang at the stop in 4 of 7 runs:
// a thread joined the old connection's loop, which had missed its wake-up,
// while holding the lock the stop waited for.
TEST_P(OnServerAsTheDesktopChanges, WithoutStandardInputSigtermEndsItAfterARestart) {
  ScratchDirectory scratch;
  scratch.write("tone.wav", toneWav(440, 30, 0.25, 48000));
  ProgramOptions options = clientOptions({"-c", "exec \"$0\" record <&-", kProgram});
  ChildProcess recorder("/bin/sh", options);
  OutputCollector output(recorder);
  ASSERT_TRUE(waitUntil([&] { return output.sofar().size() >= 4 * 4800; }, std::chrono::seconds(20)))
      << recorder.errors();
  std::unique_ptr<ChildProcess> player = play(scratch.file("tone.wav"));
  ASSERT_TRUE(waitUntil([&] { return blocksWith(samplesOf(output.sofar()), 440, -30, 2400).size() >= 20; },
                        std::chrono::seconds(20)));
  server->stop(SIGTERM);
  const size_t heardBefore = blocksWith(samplesOf(output.sofar()), 440, -30, 2400).size();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(server->start()) << server->failure();
  std::this_thread::sleep_for(std::chrono::seconds(3));
  ASSERT_TRUE(recorder.running()) << "ended without being asked: " << recorder.errors();
  recorder.sendSignal(SIGTERM);
  EXPECT_TRUE(waitUntil([&] { return !recorder.running(); }, std::chrono::seconds(10))) << "hangs at the stop";
  EXPECT_EQ(exitedWith(0), recorder.wait());
  EXPECT_EQ("", recorder.errors());
  const std::vector<float> samples = samplesOf(output.all());
  const std::vector<size_t> heard = blocksWith(samples, 440, -30, 2400);
  // Everything up to the restart, without a gap, and nothing of the player
  // after it (the restart ended it).
  EXPECT_GE(heard.size(), heardBefore);
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back() - heard.front() + 1, heard.size()) << "a gap in the tone: " << blockMap(heard);
  // And the silence since: more than the 4 s the server was away and back.
  EXPECT_GE(double(samples.size()) / kRate - double((heard.back() + 1) * 2400) / kRate, 3.5);
  player->sendSignal(SIGTERM);
}

// The server dies and none comes back: record waits for one, then writes
// everything it captured, the silence since the server went, and ends with
// the line that says why.
TEST_P(OnServer, RecordEndsWhenNoServerComesBackAfterWritingWhatItCaptured) {
  ScratchDirectory scratch;
  scratch.write("tone.wav", toneWav(440, 30, 0.25, 48000));
  ProgramOptions options = clientOptions({"record"});
  options.inputPipe = true;
  ChildProcess recorder(kProgram, options);
  OutputCollector output(recorder);
  ASSERT_TRUE(waitUntil([&] { return output.sofar().size() >= 4 * 4800; }, std::chrono::seconds(20)))
      << recorder.errors();
  std::unique_ptr<ChildProcess> player = play(scratch.file("tone.wav"));
  // Half a second of the tone has come out.
  ASSERT_TRUE(waitUntil([&] { return blocksWith(samplesOf(output.sofar()), 440, -30, 2400).size() >= 10; },
                        std::chrono::seconds(20)));
  server->stop(SIGKILL);
  const auto killedAt = std::chrono::steady_clock::now();
  // It waits 10 s for a server.
  EXPECT_TRUE(waitUntil([&] { return !recorder.running(); }, std::chrono::seconds(20)))
      << "still recording without a server";
  const auto endedAt = std::chrono::steady_clock::now();
  EXPECT_EQ(exitedWith(3), recorder.wait());
  EXPECT_EQ("unsupported: system audio recording needs a running PulseAudio or PipeWire sound server "
            "(Connection terminated)\n",
            recorder.errors());
  const std::string bytes = output.all();
  EXPECT_EQ(0u, bytes.size() % 4) << "whole float samples";
  const std::vector<float> samples = samplesOf(bytes);
  // Where the server died on the recording's time line: the silence after
  // it lasts until the end.
  const double waited = secondsBetween(killedAt, endedAt);
  EXPECT_GE(waited, 9.5);
  const double killedOnRecording = double(samples.size()) / kRate - waited;
  const size_t block = 2400;
  std::vector<size_t> heard = blocksWith(samples, 440, -30, block);
  ASSERT_FALSE(heard.empty());
  // The tone up to the server's death: nothing captured before is lost.
  EXPECT_NEAR(killedOnRecording, double((heard.back() + 1) * block) / kRate, 0.6);
  EXPECT_EQ(heard.back() - heard.front() + 1, heard.size()) << "a gap in the tone";
  player->sendSignal(SIGTERM);
}

// The server dies and none comes back: watch waits for one as record does
// (it used to end at once), then ends with the line that says why.
TEST_P(OnServer, WatchEndsWhenTheServerGoesAway) {
  ChildProcess watcher(kProgram, clientOptions({"watch"}));
  OutputCollector output(watcher);
  auto recording = std::make_unique<ChildProcess>("/usr/bin/parec", clientOptions({"-d", "microphone", "/dev/null"}));
  ASSERT_TRUE(waitUntil([&] { return output.sofar().find("\"input\":true") != std::string::npos; },
                        std::chrono::seconds(10)))
      << output.sofar();
  const std::string seen = output.sofar();
  server->stop(SIGKILL);
  const auto killedAt = std::chrono::steady_clock::now();
  EXPECT_TRUE(waitUntil([&] { return !watcher.running(); }, std::chrono::seconds(25)))
      << "still watching without a server";
  EXPECT_GE(std::chrono::steady_clock::now() - killedAt, std::chrono::milliseconds(9500));
  EXPECT_EQ(exitedWith(3), watcher.wait());
  EXPECT_EQ("unsupported: watching microphone use needs a running PulseAudio or PipeWire sound server "
            "(Connection terminated)\n",
            watcher.errors());
  // The client was not seen to stop: no line says it did.
  EXPECT_EQ(seen, output.all());
  recording->sendSignal(SIGTERM);
}

// The server is stopped and started again a second later: watch waits for
// it, writes nothing meanwhile, and goes on on the new one: the client that
// the restart ended is reported stopped, and a new one is seen.
TEST_P(OnServer, WatchGoesOnThroughAServerRestart) {
  ChildProcess watcher(kProgram, clientOptions({"watch"}));
  OutputCollector output(watcher);
  char* resolved = realpath("/usr/bin/parec", nullptr);
  ASSERT_NE(nullptr, resolved);
  std::string binary = resolved;
  free(resolved);
  binary = binary.substr(binary.rfind('/') + 1);
  const std::string started = "{\"app\":\"" + binary + "\",\"input\":true}\n";
  const std::string stopped = "{\"app\":\"" + binary + "\",\"input\":false}\n";
  auto recording = std::make_unique<ChildProcess>("/usr/bin/parec", clientOptions({"-d", "microphone", "/dev/null"}));
  ASSERT_TRUE(waitUntil([&] { return output.sofar() == started; }, std::chrono::seconds(10))) << output.sofar();
  server->stop(SIGTERM);
  recording->wait();  // the restart ends the client
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(server->start()) << server->failure();
  EXPECT_TRUE(waitUntil([&] { return output.sofar() == started + stopped; }, std::chrono::seconds(15)))
      << output.sofar() << watcher.errors();
  recording = std::make_unique<ChildProcess>("/usr/bin/parec", clientOptions({"-d", "microphone", "/dev/null"}));
  EXPECT_TRUE(waitUntil([&] { return output.sofar() == started + stopped + started; }, std::chrono::seconds(10)))
      << output.sofar() << watcher.errors();
  ASSERT_TRUE(watcher.running()) << watcher.errors();
  watcher.sendSignal(SIGTERM);
  EXPECT_EQ(exitedWith(0), watcher.wait());
  EXPECT_EQ("", watcher.errors());
  EXPECT_EQ(started + stopped + started, output.all());
  recording->sendSignal(SIGTERM);
}

TEST_P(OnServer, CheckIsGrantedWithTheServer) {
  ProgramResult result = runProgram(kProgram, clientOptions({"check"}));
  EXPECT_EQ("{\"ok\":true,\"reason\":\"granted\"}\n", result.out);
  EXPECT_EQ("", result.err);
  EXPECT_EQ(exitedWith(0), result.ending);
}

// One command of the program, run to its end, and what it must give.
struct CommandCase {
  std::string command;
  std::string out;
  std::string err;
  int status;
};

// Runs each case's command alone in `environment` and checks its output,
// messages and status.
void expectCommands(const std::vector<std::pair<std::string, std::string>>& environment,
                    const std::vector<CommandCase>& cases) {
  for (const CommandCase& c : cases) {
    ProgramOptions options;
    options.arguments = {c.command};
    options.environment = environment;
    ProgramResult result = runProgram(kProgram, options);
    EXPECT_EQ(c.out, result.out) << c.command;
    EXPECT_EQ(c.err, result.err) << c.command;
    EXPECT_EQ(exitedWith(c.status), result.ending) << c.command;
  }
}

// A server that refuses this client (it lacks the server's cookie): check
// says denied, record ends as a denied capture does, watch as without a
// server.
TEST(OnLockedSoundServer, CommandsAreRefused) {
  SoundServer server("pulseaudio-locked");
  ASSERT_TRUE(server.ok()) << "no private locked server: " << server.failure();
  expectCommands(server.environment(), {
      {"check", "{\"ok\":false,\"reason\":\"denied\"}\n", "", 0},
      {"record", "", "denied: the sound server would not let Orlent record system audio (Access denied)\n", 2},
      {"watch", "",
       "unsupported: watching microphone use needs a running PulseAudio or PipeWire sound server (Access denied)\n",
       3},
  });
}

TEST(WithoutSoundServer, CommandsSayWhy) {
  ScratchDirectory scratch;
  expectCommands(environmentWithoutServer(scratch), {
      {"check", "{\"ok\":false,\"reason\":\"unsupported\"}\n", "", 0},
      {"record", "",
       "unsupported: system audio recording needs a running PulseAudio or PipeWire sound server (Connection refused)\n",
       3},
      {"watch", "",
       "unsupported: watching microphone use needs a running PulseAudio or PipeWire sound server (Connection "
       "refused)\n",
       3},
  });
}

}  // namespace
}  // namespace orlent::testing
