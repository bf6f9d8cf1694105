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
//       -40 dBFS in parec's recordings of the same run (one sink's monitor
//       each) and not at the same time in ours, and how late each start of
//       a tone in parec's comes in ours. Each parec stream is laid where it
//       lies in ours by the starts of the tones in both.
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

// The starts of `frequency` in `samples`: 20 ms windows a hop of 10 ms
// apart, a start where it rises above -40 dBFS after at least 50 ms below.
// In samples from the stream's start.
std::vector<size_t> onsets(const std::vector<float>& samples, double frequency) {
  const size_t window = size_t(kRate / 50), hop = size_t(kRate / 100);
  std::vector<size_t> starts;
  size_t quiet = 5;
  for (size_t at = 0; at + window <= samples.size(); at += hop) {
    if (levelDb(samples, at, window, frequency) <= -40) {
      ++quiet;
      continue;
    }
    if (quiet >= 5) starts.push_back(at);
    quiet = 0;
  }
  return starts;
}

// Where parec's stream lies in ours: the median distance from each start
// of a tone in parec's to the nearest in ours (within a second).
long offsetOf(const std::vector<float>& ours, const std::vector<float>& peer, char** frequencies, int count) {
  std::vector<long> distances;
  for (int i = 0; i < count; ++i) {
    const double frequency = std::atof(frequencies[i]);
    const std::vector<size_t> mine = onsets(ours, frequency);
    for (size_t theirs : onsets(peer, frequency)) {
      long best = long(kRate);
      for (size_t m : mine) {
        const long d = long(m) - long(theirs);
        if (std::labs(d) < std::labs(best)) best = d;
      }
      if (std::labs(best) < long(kRate)) distances.push_back(best);
    }
  }
  if (distances.empty()) return 0;
  std::nth_element(distances.begin(), distances.begin() + std::ptrdiff_t(distances.size() / 2), distances.end());
  return distances[distances.size() / 2];
}

// Each parec stream (one sink's monitor, started a moment after ours) is
// laid where it lies in ours; then every 100 ms window in which a tone of
// HZ stands above -40 dBFS in parec's must have it in ours too, and each
// of its starts must come in ours within 100 ms of parec's.
int reportWindows(const char* ours, const char* parecs, char** frequencies, int count) {
  const std::vector<float> a = readSamples(ours);
  const size_t window = size_t(kRate / 10);
  size_t missing = 0, late = 0, starts = 0;
  long latest = 0;
  for (std::string list = parecs; !list.empty();) {
    const size_t comma = list.find(',');
    const std::string path = list.substr(0, comma);
    list = comma == std::string::npos ? "" : list.substr(comma + 1);
    const std::vector<float> b = readSamples(path.c_str());
    const long offset = offsetOf(a, b, frequencies, count);
    std::printf("%s lies %+.1f ms into ours\n", path.c_str(), double(offset) * 1000 / kRate);
    for (int i = 0; i < count; ++i) {
      const double frequency = std::atof(frequencies[i]);
      size_t theirs = 0, lacking = 0;
      for (size_t at = 0; at + window <= b.size(); at += window) {
        const long there = long(at) + offset;
        if (there < 0 || size_t(there) + window > a.size()) continue;
        if (levelDb(b, at, window, frequency) <= -40) continue;
        ++theirs;
        lacking += levelDb(a, size_t(there), window, frequency) <= -40;
      }
      const std::vector<size_t> mine = onsets(a, frequency);
      for (size_t start : onsets(b, frequency)) {
        const long there = long(start) + offset;
        if (start == 0 || there <= 0) continue;  // playing before parec's or ours began
        ++starts;
        long lateness = long(kRate);
        for (size_t m : mine) {
          if (long(m) + long(kRate / 50) >= there) lateness = std::min(lateness, std::max(0L, long(m) - there));
        }
        latest = std::max(latest, lateness);
        late += lateness > long(kRate / 10);
      }
      missing += lacking;
      if (theirs) std::printf("%6.0f Hz: parec %zu windows of 100 ms, the recording lacks %zu\n", frequency, theirs, lacking);
    }
  }
  std::printf("windows parec has and the recording lacks: %zu; of %zu starts, %zu later than 100 ms (latest %.0f ms)\n",
              missing, starts, late, double(latest) * 1000 / kRate);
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
