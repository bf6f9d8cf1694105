#include "output.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace orlent {
namespace {

void expectSameSamples(const std::vector<float>& expected, const std::vector<float>& got, const std::string& name) {
  ASSERT_EQ(expected.size(), got.size()) << name;
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(0, std::memcmp(&expected[i], &got[i], 4))
        << name << " sample " << i << ": expected " << expected[i] << ", got " << got[i];
  }
}

// Resamples the blocks one after the other from the initial state.
std::vector<float> resampleAll(double step, const std::vector<std::vector<float>>& blocks) {
  double position = 0;
  float last = 0;
  std::vector<float> out;
  for (const auto& block : blocks) resampleBlock(step, position, last, block.data(), block.size(), out);
  return out;
}

struct ResampleCase {
  std::string name;
  double inputRate;
  std::vector<std::vector<float>> blocks;
  std::vector<float> expected;
};

TEST(UsableInputRate, FiniteAndAtLeastOneASecond) {
  struct Case {
    double rate;
    bool usable;
  };
  const Case cases[] = {
      {48000, true},
      {44100, true},
      {1, true},
      {192000, true},
      {0.5, false},
      {1e-320, false},  // the step underflows to 0
      {0, false},
      {-44100, false},
      {std::numeric_limits<double>::infinity(), false},
      {std::numeric_limits<double>::quiet_NaN(), false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.usable, usableInputRate(c.rate)) << c.rate;
}

TEST(ResampleBlock, WorkedRates) {
  const ResampleCase cases[] = {
      {"48 kHz: the stream runs one sample behind", 48000, {{1, 2, 3}}, {0, 1, 2}},
      {"48 kHz: the last sample carries into the next block", 48000, {{1, 2, 3}, {4, 5}}, {0, 1, 2, 3, 4}},
      {"96 kHz keeps every second sample", 96000, {{1, 2, 3, 4, 5, 6}}, {0, 2, 4}},
      {"96 kHz across odd blocks", 96000, {{1, 2, 3}, {4, 5, 6}}, {0, 2, 4}},
      {"24 kHz interpolates halfway", 24000, {{2, 4}, {6}}, {0, 1, 2, 3, 4, 5}},
      {"an empty block writes nothing", 48000, {{}, {1, 2}, {}, {3}}, {0, 1, 2}},
      {"the first sample of the stream is 0", 44100, {{0.75f}}, {0.0f, 0.91875f * 0.75f}},
  };
  for (const ResampleCase& c : cases) {
    expectSameSamples(c.expected, resampleAll(c.inputRate / 48000.0, c.blocks), c.name);
  }
}

TEST(ResampleBlock, OneSampleBlockBelowThePosition) {
  double position = 1.5;
  float last = 9;
  std::vector<float> out;
  const float sample = 0.25f;
  resampleBlock(2.0, position, last, &sample, 1, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(0.5, position);
  EXPECT_EQ(0.25f, last);
}

TEST(ResampleBlock, EmptyBlockKeepsTheState) {
  double position = 0.375;
  float last = -2;
  std::vector<float> out;
  resampleBlock(0.91875, position, last, nullptr, 0, out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(0.375, position);
  EXPECT_EQ(-2.0f, last);
}

TEST(ResampleBlock, CountIsThePositionsBelowTheBlockLength) {
  // At 44.1 kHz the count of each block follows the positions accumulated by
  // repeated addition of the step.
  const double step = 44100.0 / 48000.0;
  const size_t sizes[] = {1, 2, 441, 512, 7, 1000, 3};
  double position = 0;
  float last = 0;
  double expectedPosition = 0;
  for (size_t n : sizes) {
    std::vector<float> block(n, 0.5f), out;
    size_t expectedCount = 0;
    while (expectedPosition < double(n)) {
      ++expectedCount;
      expectedPosition += step;
    }
    expectedPosition -= double(n);
    resampleBlock(step, position, last, block.data(), n, out);
    EXPECT_EQ(expectedCount, out.size()) << "block of " << n;
    EXPECT_EQ(expectedPosition, position) << "block of " << n;
  }
}

TEST(ResampleBlock, SplittingDoesNotMatterAtStepOne) {
  std::vector<float> input(1000);
  for (size_t i = 0; i < input.size(); ++i) input[i] = float(i) * 0.001f - 0.3f;
  const std::vector<std::vector<size_t>> splits = {
      {1000}, {1, 999}, {999, 1}, {0, 500, 0, 500}, {7, 13, 480, 500}, std::vector<size_t>(1000, 1)};
  std::vector<float> whole;
  for (const auto& sizes : splits) {
    std::vector<std::vector<float>> blocks;
    size_t at = 0;
    for (size_t n : sizes) {
      blocks.emplace_back(input.begin() + at, input.begin() + at + n);
      at += n;
    }
    ASSERT_EQ(input.size(), at);
    std::vector<float> out = resampleAll(1.0, blocks);
    if (whole.empty()) {
      whole = out;
      // One sample behind: 0, then the input without its last sample.
      std::vector<float> expected(1, 0.0f);
      expected.insert(expected.end(), input.begin(), input.end() - 1);
      expectSameSamples(expected, whole, "whole block");
    }
    expectSameSamples(whole, out, "split into " + std::to_string(sizes.size()) + " blocks");
  }
}

// A sink that records what reaches it, from which queue, and can be held shut.
struct RecordingSink {
  std::mutex mutex;
  std::condition_variable changed;
  std::string bytes;
  std::vector<std::string> labels;
  bool held = false;
  bool entered = false;

  static ssize_t write(void* cookie, const char* data, size_t size) {
    auto* self = static_cast<RecordingSink*>(cookie);
    std::unique_lock<std::mutex> lock(self->mutex);
    self->entered = true;
    self->changed.notify_all();
    self->changed.wait(lock, [&] { return !self->held; });
    self->bytes.append(data, size);
    self->labels.push_back(platform::dispatchCurrentQueueLabel());
    return ssize_t(size);
  }

  FILE* open() {
    FILE* file = fopencookie(this, "w", cookie_io_functions_t{nullptr, &RecordingSink::write, nullptr, nullptr});
    setvbuf(file, nullptr, _IONBF, 0);
    return file;
  }

  std::vector<float> samples() {
    std::lock_guard<std::mutex> lock(mutex);
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
  }
};

class OutputTest : public ::testing::Test {
 protected:
  void SetUp() override { outputRate = 48000; }
};

TEST_F(OutputTest, WritesBlocksInOrderFromItsOwnQueue) {
  RecordingSink sink;
  FILE* file = sink.open();
  {
    Output output(96000, file);
    output.write({1, 2, 3, 4});
    output.write({});
    output.write({5, 6, 7, 8});
    output.drain();
    expectSameSamples({0, 2, 4, 6}, sink.samples(), "96 kHz through Output");
  }
  for (const std::string& label : sink.labels) EXPECT_EQ("orlent.audio-tap.output", label);
  EXPECT_FALSE(sink.labels.empty());
  fclose(file);
}

TEST_F(OutputTest, WriteDoesNotWaitForAStalledReader) {
  RecordingSink sink;
  sink.held = true;
  FILE* file = sink.open();
  Output output(48000, file);
  output.write({1, 2});
  {
    std::unique_lock<std::mutex> lock(sink.mutex);
    ASSERT_TRUE(sink.changed.wait_for(lock, std::chrono::seconds(60), [&] { return sink.entered; }));
  }
  // The sink is now stuck inside the first block's write. Further blocks
  // must still be taken at once.
  auto handedOver = std::async(std::launch::async, [&] {
    for (int i = 0; i < 100; ++i) output.write({3, 4});
  });
  EXPECT_EQ(std::future_status::ready, handedOver.wait_for(std::chrono::seconds(60)));
  {
    std::lock_guard<std::mutex> lock(sink.mutex);
    sink.held = false;
    sink.changed.notify_all();
  }
  handedOver.get();
  output.drain();
  std::vector<float> expected = {0, 1};
  for (int i = 0; i < 100; ++i) {
    expected.push_back(i == 0 ? 2.0f : 4.0f);
    expected.push_back(3);
  }
  expectSameSamples(expected, sink.samples(), "stalled then released");
  fclose(file);
}

// A sink that takes whole writes `accepted` times, then fails each with `error`.
struct FailingSink {
  int accepted = 0;
  int error = ENOSPC;
  std::string bytes;

  static ssize_t write(void* cookie, const char* data, size_t size) {
    auto* self = static_cast<FailingSink*>(cookie);
    if (self->accepted == 0) {
      errno = self->error;
      return -1;
    }
    --self->accepted;
    self->bytes.append(data, size);
    return ssize_t(size);
  }

  FILE* open() {
    FILE* file = fopencookie(this, "w", cookie_io_functions_t{nullptr, &FailingSink::write, nullptr, nullptr});
    setvbuf(file, nullptr, _IONBF, 0);
    return file;
  }
};

// writeAll on real descriptors, unbuffered as standard output is.
TEST(WriteAll, EveryByteOrTheError) {
  // A write to a pipe without reader must fail, not end the test.
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGPIPE, &ignore, &previous);
  std::string bytes(1 << 20, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
  struct Case {
    std::string name;
    std::function<int()> open;  // the descriptor to write to
    int expected;
    bool readOnly = false;  // replaced by one open for reading only once the stream has it
  };
  int pipeEnds[2] = {-1, -1};
  std::string arrived;
  std::thread reader;
  const Case cases[] = {
      {"a full device", [] { return ::open("/dev/full", O_WRONLY); }, ENOSPC},
      // fdopen wants a descriptor it can write to: the one for reading only
      // takes its place afterwards.
      {"a descriptor open for reading only", [] { return ::open("/dev/null", O_WRONLY); }, EBADF, true},
      {"a pipe whose reader has gone",
       [&] {
         EXPECT_EQ(0, pipe(pipeEnds));
         close(pipeEnds[0]);
         return pipeEnds[1];
       },
       EPIPE},
      // Far more than the pipe holds, to a slow reader: the writer waits
      // whenever the pipe is full, and every byte arrives.
      {"a non-blocking pipe to a slow reader",
       [&] {
         EXPECT_EQ(0, pipe(pipeEnds));
         fcntl(pipeEnds[1], F_SETFL, fcntl(pipeEnds[1], F_GETFL) | O_NONBLOCK);
         reader = std::thread([&, in = pipeEnds[0]] {
           char chunk[4096];
           ssize_t got;
           while ((got = read(in, chunk, sizeof chunk)) > 0) {
             arrived.append(chunk, size_t(got));
             std::this_thread::sleep_for(std::chrono::microseconds(100));
           }
           close(in);
         });
         return pipeEnds[1];
       },
       0},
  };
  for (const Case& c : cases) {
    const int fd = c.open();
    FILE* file = fdopen(fd, "w");
    ASSERT_NE(nullptr, file) << c.name;
    if (c.readOnly) {
      int readOnly = ::open("/dev/null", O_RDONLY);
      dup2(readOnly, fd);
      close(readOnly);
    }
    setvbuf(file, nullptr, _IONBF, 0);
    EXPECT_EQ(c.expected, writeAll(file, bytes.data(), bytes.size())) << c.name;
    fclose(file);
    if (reader.joinable()) {
      reader.join();
      EXPECT_TRUE(arrived == bytes) << c.name << ": " << arrived.size() << " bytes arrived";
    }
  }
  sigaction(SIGPIPE, &previous, nullptr);
}

TEST_F(OutputTest, AFailedWriteIsReportedOnceAndNothingFollowsIt) {
  FailingSink sink;
  sink.accepted = 1;
  FILE* file = sink.open();
  std::mutex mutex;
  std::vector<int> reported;
  std::vector<std::string> labels;
  {
    Output output(48000, file, [&](int error) {
      std::lock_guard<std::mutex> lock(mutex);
      reported.push_back(error);
      labels.push_back(platform::dispatchCurrentQueueLabel());
    });
    output.write({1, 2});  // written: 0 and 1
    output.write({3, 4});  // no space left
    output.write({5, 6});
    output.drain();
    EXPECT_EQ(ENOSPC, output.writeError());
    output.write({6, 7});
    output.drain();
    EXPECT_EQ(ENOSPC, output.writeError());
  }
  EXPECT_EQ(std::vector<int>{ENOSPC}, reported);
  EXPECT_EQ(std::vector<std::string>{"orlent.audio-tap.output"}, labels);
  // The first block, nothing after the failure.
  EXPECT_EQ(8u, sink.bytes.size());
  fclose(file);
}

TEST_F(OutputTest, NoErrorWhileEveryBlockIsWritten) {
  RecordingSink sink;
  FILE* file = sink.open();
  bool reported = false;
  Output output(48000, file, [&](int) { reported = true; });
  output.write({1, 2});
  output.drain();
  EXPECT_EQ(0, output.writeError());
  EXPECT_FALSE(reported);
  fclose(file);
}

}  // namespace
}  // namespace orlent
