// libFuzzer harness: read_audio_data on encoded bytes in memory, built once
// per container (ORLENT_FUZZ_CONTAINER) so that each gets its own time. An
// input that does not carry the container's signature is skipped, so that
// the other decoders' harnesses own it; the MP3 build takes what no other
// container claims (MP3 has no fixed signature). The input's parity picks
// mono or stereo.
//
// A header may claim any length, and the loader sizes its buffers by it up
// to the machine's memory; the harness skips claims above a few minutes so
// that libFuzzer's memory limit stays meaningful (the refusal of larger
// claims has tests of its own).

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <miniaudio.h>

#include "common_whisper.h"
#include "ogg_decoders.h"
#include "decoder_screen.h"

namespace {

bool has(const uint8_t* data, size_t size, size_t at, const char* magic) {
  const size_t n = std::strlen(magic);
  return size >= at + n && std::memcmp(data + at, magic, n) == 0;
}

bool is_wav(const uint8_t* d, size_t n) {
  static const uint8_t w64[4] = {'r', 'i', 'f', 'f'};
  return has(d, n, 0, "RIFF") || has(d, n, 0, "RIFX") || has(d, n, 0, "RF64") || has(d, n, 0, "FORM") ||
         (n >= 4 && std::memcmp(d, w64, 4) == 0);
}
bool is_flac(const uint8_t* d, size_t n) { return has(d, n, 0, "fLaC"); }
bool is_ogg(const uint8_t* d, size_t n) { return has(d, n, 0, "OggS"); }
bool is_vorbis(const uint8_t* d, size_t n) { return is_ogg(d, n) && has(d, n, 28, "\x01vorbis"); }
bool is_opus(const uint8_t* d, size_t n) { return is_ogg(d, n) && has(d, n, 28, "OpusHead"); }

bool mine(const uint8_t* d, size_t n) {
  const std::string container = ORLENT_FUZZ_CONTAINER;
  if (container == "wav") return is_wav(d, n);
  if (container == "flac") return is_flac(d, n);
  if (container == "vorbis") return is_vorbis(d, n);
  if (container == "opus") return is_opus(d, n);
  return !is_wav(d, n) && !is_flac(d, n) && !is_ogg(d, n);  // mp3
}

constexpr ma_uint64 kMaxFrames = 16000ull * 60 * 5;

bool claims_too_much(const uint8_t* d, size_t n, bool stereo) {
  if (!decoder_screen_memory(d, n)) return false;  // refused before any decoder opens
  ma_decoder_config config = ma_decoder_config_init(ma_format_f32, stereo ? 2 : 1, 16000);
  ogg_decoders_attach(&config);
  ma_decoder decoder;
  if (ma_decoder_init_memory(d, n, &config, &decoder) != MA_SUCCESS) return false;
  ma_uint64 frames = 0;
  const bool too_much = ma_decoder_get_length_in_pcm_frames(&decoder, &frames) == MA_SUCCESS && frames > kMaxFrames;
  ma_decoder_uninit(&decoder);
  return too_much;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (!mine(data, size)) return -1;  // keep it out of this harness's corpus
  const bool stereo = size % 2 == 1;
  if (claims_too_much(data, size, stereo)) return 0;
  std::vector<float> mono;
  std::vector<std::vector<float>> channels;
  if (read_audio_data(data, size, mono, channels, stereo)) {
    if (stereo && (channels.size() != 2 || channels[0].size() != mono.size() || channels[1].size() != mono.size())) {
      __builtin_trap();
    }
    if (!stereo && !channels.empty()) __builtin_trap();
  }
  return 0;
}
