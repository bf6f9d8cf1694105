// The signals of the sound-server benchmark (not a test).
//
//   audio_tap_signal ramp FILE.wav
//       writes a 48 kHz mono 16-bit WAV: a ramp from 0 rising by kStep a
//       sample for 0.25 s, then 0.25 s of silence. The first sample of the
//       ramp that reaches a recording tells how many were lost before it.
//   audio_tap_signal starts FILE.f32
//       for every ramp in a 48 kHz mono float stream (sound after at least
//       0.2 s of silence), prints the milliseconds of it that are missing.
#include <cmath>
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

int reportStarts(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<float> samples(bytes.size() / 4);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 4);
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

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "ramp") == 0) return writeRamp(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "starts") == 0) return reportStarts(argv[2]);
  std::fprintf(stderr, "usage: audio_tap_signal ramp FILE.wav | starts FILE.f32\n");
  return 64;
}
