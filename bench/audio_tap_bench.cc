// Benchmark of the audio tap's sample path (not a test).
//
// 1. mixToMono and Output's resampler in input samples per second, next to
//    libsamplerate's linear converter on the same input in the same run.
// 2. The time the I/O handler spends per block while nobody reads standard
//    output, next to the same with a reader that keeps up.
#include <samplerate.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core_audio/mix.h"
#include "output.h"
#include "core_audio/core_audio_capture.h"

namespace {

using Clock = std::chrono::steady_clock;
using orlent::platform::AudioBuffer;
using orlent::platform::AudioBufferList;

FILE* report = stdout;  // standard output is taken over for the stall part

double secondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::vector<float> signal(size_t count, double frequency, double rate) {
  std::vector<float> samples(count);
  for (size_t i = 0; i < count; ++i) samples[i] = float(0.5 * std::sin(2 * M_PI * frequency * double(i) / rate));
  return samples;
}

// Best of several runs, in input samples per second.
template <typename Run>
double bestRate(size_t samples, Run run) {
  double best = 0;
  for (int round = 0; round < 5; ++round) {
    auto start = Clock::now();
    run();
    best = std::max(best, double(samples) / secondsSince(start));
  }
  return best;
}

volatile float sink;  // keeps results alive

// Returns libsamplerate's rate, for the other ratios.
double resamplerAgainstLibsamplerate(double inputRate, size_t block) {
  const size_t total = size_t(inputRate) * 60;  // one minute of mono input
  std::vector<float> input = signal(total, 440, inputRate);
  const double step = inputRate / 48000.0;
  std::vector<float> out;
  out.reserve(size_t(double(total) / step) + 16);

  double ours = bestRate(total, [&] {
    out.clear();
    double position = 0;
    float last = 0;
    for (size_t at = 0; at < total; at += block) {
      orlent::resampleBlock(step, position, last, input.data() + at, std::min(block, total - at), out);
    }
    sink = out.back();
  });

  std::vector<float> peerOut(size_t(double(block) / step) + 16);
  double theirs = bestRate(total, [&] {
    int error = 0;
    SRC_STATE* state = src_new(SRC_LINEAR, 1, &error);
    for (size_t at = 0; at < total; at += block) {
      SRC_DATA data{};
      data.data_in = input.data() + at;
      data.input_frames = long(std::min(block, total - at));
      data.data_out = peerOut.data();
      data.output_frames = long(peerOut.size());
      data.src_ratio = 48000.0 / inputRate;
      src_process(state, &data);
      sink = peerOut[0];
    }
    src_delete(state);
  });
  std::fprintf(report, "resample %6.0f Hz -> 48 kHz, blocks of %zu: Output %8.1f M samples/s, "
                       "libsamplerate linear %7.1f M samples/s, ratio %.2f\n",
               inputRate, block, ours / 1e6, theirs / 1e6, ours / theirs);
  return theirs;
}

void mixing(size_t channels, bool interleaved, size_t frames, double peerRate) {
  const size_t blocks = 20000;
  std::vector<float> data = signal(frames * channels, 1000, 48000);
  std::vector<AudioBuffer> buffers;
  if (interleaved) {
    buffers.push_back(AudioBuffer{uint32_t(channels), uint32_t(data.size() * 4), data.data()});
  } else {
    for (size_t c = 0; c < channels; ++c) buffers.push_back(AudioBuffer{1, uint32_t(frames * 4), data.data() + c * frames});
  }
  AudioBufferList list{uint32_t(buffers.size()), buffers.data()};
  double rate = bestRate(blocks * frames * channels, [&] {
    for (size_t b = 0; b < blocks; ++b) sink = orlent::mixToMono(list, interleaved, int64_t(channels))[0];
  });
  std::fprintf(report, "mixToMono %zu channels %s, %zu frames: %8.1f M input samples/s, ratio %.2f to libsamplerate linear at 44.1 kHz\n",
               channels, interleaved ? "interleaved" : "planar     ", frames, rate / 1e6, rate / peerRate);
}

struct HandlerTimes {
  double median, p99, max;
};

// Calls the I/O handler for `blocks` cycles at the device's pace and times
// each call. Standard output is a pipe that `readerKeepsUp` decides to drain
// or to leave full.
HandlerTimes handlerTimes(bool readerKeepsUp, size_t blocks) {
  int pipeFds[2];
  if (pipe(pipeFds) != 0) std::exit(1);
  int savedStdout = dup(1);
  dup2(pipeFds[1], 1);
  close(pipeFds[1]);
  std::atomic<bool> reading{readerKeepsUp};
  std::thread reader([&] {
    std::vector<char> chunk(1 << 16);
    for (;;) {
      if (!reading) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        continue;
      }
      if (read(pipeFds[0], chunk.data(), chunk.size()) <= 0) return;
    }
  });

  orlent::outputRate = 48000;
  auto* output = new orlent::Output(44100);
  orlent::platform::StreamDescription format{};
  format.mSampleRate = 44100;
  format.mFormatFlags = orlent::platform::kFormatFlagIsFloat | orlent::platform::kFormatFlagIsPacked;
  format.mChannelsPerFrame = 2;
  orlent::IOContext context =
      orlent::ioContextFor(format, [output](std::vector<float> block) { output->write(std::move(block)); });
  std::vector<float> frames = signal(441 * 2, 440, 44100);
  AudioBuffer buffer{2, uint32_t(frames.size() * 4), frames.data()};
  AudioBufferList list{1, &buffer};

  std::vector<double> times;
  times.reserve(blocks);
  for (size_t b = 0; b < blocks; ++b) {
    auto start = Clock::now();
    orlent::handleInput(context, &list);
    times.push_back(secondsSince(start) * 1e6);
    // A device cycle comes every 10 ms at this block size; 100 times faster
    // here, still far beyond what a stalled pipe takes.
    std::this_thread::sleep_for(std::chrono::microseconds(100));
  }
  reading = true;
  output->drain();
  delete output;
  dup2(savedStdout, 1);
  close(savedStdout);
  reader.join();
  close(pipeFds[0]);
  std::sort(times.begin(), times.end());
  return {times[times.size() / 2], times[times.size() * 99 / 100], times.back()};
}

}  // namespace

int main() {
  report = fdopen(dup(1), "w");
  setvbuf(report, nullptr, _IOLBF, 0);
  std::fprintf(report, "audio tap sample path (best of 5 runs of one minute of input)\n");
  double peer = resamplerAgainstLibsamplerate(44100, 441);
  resamplerAgainstLibsamplerate(48000, 480);
  resamplerAgainstLibsamplerate(96000, 960);
  resamplerAgainstLibsamplerate(44100, 4096);
  mixing(2, true, 512, peer);
  mixing(2, false, 512, peer);
  mixing(8, true, 512, peer);

  const size_t blocks = 5000;  // 5000 blocks of 441 stereo frames: about 19 MB behind a stalled reader
  HandlerTimes keepsUp = handlerTimes(true, blocks);
  HandlerTimes stalled = handlerTimes(false, blocks);
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::fprintf(report, "I/O handler per block of 441 stereo frames, reader keeps up: median %.1f us, p99 %.1f us, max %.1f us\n",
               keepsUp.median, keepsUp.p99, keepsUp.max);
  std::fprintf(report, "I/O handler per block of 441 stereo frames, reader stalled:  median %.1f us, p99 %.1f us, max %.1f us\n",
               stalled.median, stalled.p99, stalled.max);
  std::fprintf(report, "stalled / keeps up, median: %.2f; peak memory %.1f MB\n", stalled.median / keepsUp.median,
               double(usage.ru_maxrss) / 1024.0);
  return 0;
}
