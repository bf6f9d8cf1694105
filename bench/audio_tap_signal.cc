// The signals of the sound-server benchmark (not a test).
//
//   audio_tap_signal ramp FILE.wav
//       writes a 48 kHz mono 16-bit WAV: a ramp from 0 rising by kStep a
//       sample for 0.25 s, then 0.25 s of silence. The first sample of the
//       ramp that reaches a recording tells how many were lost before it.
//   audio_tap_signal starts FILE.f32
//       for every ramp in a 48 kHz mono float stream (sound after at least
//       0.2 s of silence), prints the milliseconds of it that are missing.
//   audio_tap_signal steady FILE.f32 HZ FROM
//       for a reference tone of HZ that plays all along from second FROM,
//       prints the stream's length and the 100 ms windows in which the tone
//       stands more than 3 dB below its median level: a dropped, repeated or
//       shifted stretch breaks the sine's phase and shows there. The windows
//       come as stretches of seconds of the stream.
//   audio_tap_signal windows OURS.f32 PAREC.f32[,PAREC.f32...] HZ...
//       for each tone of HZ, the 100 ms windows in which it stands above
//       -40 dBFS in our recording and in parec's of the same run (of one
//       sink's monitor each, started together: a window counts when any of
//       them has the tone): a player the recording missed for a while has
//       fewer (the two start a moment apart, so a window or two at the
//       edges is no loss).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

constexpr double kRate = 48000;
constexpr double kStep = 2.0 / 32768;  // two steps of 16 bits a sample: exact through the server

void put32(std::string& out, uint32_t v) { out.append(reinterpret_cast<const char*>(&v), 4); }
void put16(std::string& out, uint16_t v) { out.append(reinterpret_cast<const char*>(&v), 2); }

int writeRamp(const char* path) {
  std::string data;
  const size_t ramp = size_t(0.25 * kRate);
  for (size_t i = 0; i < 2 * ramp; ++i) put16(data, uint16_t(int16_t(i < ramp ? std::lround(i * kStep * 32768) : 0)));
  std::string file = "RIFF";
  put32(file, uint32_t(36 + data.size()));
  file += "WAVEfmt ";
  put32(file, 16);
  put16(file, 1);
  put16(file, 1);
  put32(file, uint32_t(kRate));
  put32(file, uint32_t(kRate * 2));
  put16(file, 2);
  put16(file, 16);
  file += "data";
  put32(file, uint32_t(data.size()));
  file += data;
  std::ofstream(path, std::ios::binary) << file;
  return 0;
}

std::vector<float> readSamples(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
  return samples;
}

int reportStarts(const char* path) {
  std::vector<float> samples = readSamples(path);
  size_t quiet = 0;
  for (size_t i = 0; i < samples.size(); ++i) {
    if (std::fabs(samples[i]) < 1e-6) {
      ++quiet;
      continue;
    }
    if (quiet >= size_t(0.2 * kRate)) {
      double lost = std::round(samples[i] / kStep) - 1;  // the ramp's sample 0 is silent too
      std::printf("%.1f\n", lost * 1000 / kRate);
    }
    quiet = 0;
  }
  return 0;
}

// Level of `frequency` in [begin, begin + n), in dB, by a Goertzel filter.
double levelDb(const std::vector<float>& samples, size_t begin, size_t n, double frequency) {
  const double coefficient = 2 * std::cos(2 * M_PI * frequency / kRate);
  double s1 = 0, s2 = 0;
  for (size_t i = 0; i < n; ++i) {
    double s0 = samples[begin + i] + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
  }
  double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  return 10 * std::log10(std::max(power, 1e-30) * 4 / (double(n) * double(n)));
}

int reportSteady(const char* path, double frequency, double from) {
  std::vector<float> samples = readSamples(path);
  const size_t window = size_t(0.1 * kRate);
  std::vector<double> levels;
  for (size_t at = size_t(from * kRate); at + window <= samples.size(); at += window) {
    levels.push_back(levelDb(samples, at, window, frequency));
  }
  std::vector<double> sorted = levels;
  std::sort(sorted.begin(), sorted.end());
  const double median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
  // The dips as stretches "from-to" in seconds of the stream (the first 30).
  size_t dips = 0, stretches = 0;
  std::string where;
  for (size_t i = 0; i < levels.size(); ++i) {
    if (levels[i] >= median - 3) continue;
    size_t last = i;
    while (last + 1 < levels.size() && levels[last + 1] < median - 3) ++last;
    dips += last - i + 1;
    if (++stretches <= 30) {
      char stretch[64];
      std::snprintf(stretch, sizeof stretch, " %.1f-%.1f", from + 0.1 * double(i), from + 0.1 * double(last + 1));
      where += stretch;
    }
    i = last;
  }
  std::printf("length %.3f s, reference median %.1f dB, %zu windows of 100 ms below it by 3 dB%s%s\n",
              double(samples.size()) / kRate, median, dips, dips ? " (seconds):" : "", where.c_str());
  return 0;
}

// Whether `frequency` stands above `threshold` dB in each 100 ms window.
std::vector<bool> windowsAbove(const std::vector<float>& samples, double frequency, double threshold) {
  const size_t window = size_t(kRate / 10);
  std::vector<bool> above;
  for (size_t at = 0; at + window <= samples.size(); at += window) {
    above.push_back(levelDb(samples, at, window, frequency) > threshold);
  }
  return above;
}

int reportWindows(const char* ours, const char* parecs, char** frequencies, int count) {
  const std::vector<float> a = readSamples(ours);
  std::vector<std::vector<float>> peers;
  for (std::string list = parecs; !list.empty();) {
    const size_t comma = list.find(',');
    peers.push_back(readSamples(list.substr(0, comma).c_str()));
    list = comma == std::string::npos ? "" : list.substr(comma + 1);
  }
  size_t missing = 0;
  for (int i = 0; i < count; ++i) {
    const double frequency = std::atof(frequencies[i]);
    const std::vector<bool> mine = windowsAbove(a, frequency, -40);
    std::vector<bool> theirs;
    for (const std::vector<float>& peer : peers) {
      const std::vector<bool> one = windowsAbove(peer, frequency, -40);
      theirs.resize(std::max(theirs.size(), one.size()));
      for (size_t w = 0; w < one.size(); ++w) theirs[w] = theirs[w] || one[w];
    }
    const size_t ourCount = size_t(std::count(mine.begin(), mine.end(), true));
    const size_t theirCount = size_t(std::count(theirs.begin(), theirs.end(), true));
    missing += theirCount > ourCount ? theirCount - ourCount : 0;
    std::printf("%6.0f Hz: %zu windows of 100 ms, parec %zu\n", frequency, ourCount, theirCount);
  }
  std::printf("windows parec has and the recording lacks: %zu\n", missing);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 5 && std::strcmp(argv[1], "windows") == 0) return reportWindows(argv[2], argv[3], argv + 4, argc - 4);
  if (argc == 3 && std::strcmp(argv[1], "ramp") == 0) return writeRamp(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "starts") == 0) return reportStarts(argv[2]);
  if (argc == 5 && std::strcmp(argv[1], "steady") == 0) return reportSteady(argv[2], std::atof(argv[3]), std::atof(argv[4]));
  std::fprintf(stderr,
               "usage: audio_tap_signal ramp FILE.wav | starts FILE.f32 | steady FILE.f32 HZ FROM"
               " | windows OURS.f32 PAREC.f32[,PAREC.f32...] HZ...\n");
  return 64;
}
