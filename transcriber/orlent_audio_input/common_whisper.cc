#include "common_whisper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include <miniaudio.h>

#include "audio_decoder_config.h"
#include "decoder_screen.h"
#include "linear_resampler.h"
#include "mp3_gapless.h"
#include "ogg_decoders.h"
#include "wav_data_size.h"
#include "wav_data_warnings.h"

namespace {

const char* const kFunc = "read_audio_data";

// Releases the decoder exactly once on every way out of the loader.
struct decoder_guard {
  ma_decoder decoder;
  bool opened = false;

  decoder_guard() = default;
  decoder_guard(const decoder_guard&) = delete;
  decoder_guard& operator=(const decoder_guard&) = delete;
  ~decoder_guard() {
    if (opened) ma_decoder_uninit(&decoder);
  }
};

// The machine's physical memory in bytes (0 when unknown).
uint64_t physical_memory() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size);
}

// Reads all of standard input into `bytes`. False after a read error.
bool read_stdin(std::vector<unsigned char>& bytes) {
  unsigned char chunk[1024];
  for (;;) {
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    if (n > 0) {
      bytes.insert(bytes.end(), chunk, chunk + n);
    } else if (n == 0) {
      return true;
    } else if (errno != EINTR) {
      std::fprintf(stderr, "%s: failed to read audio data from stdin (%s)\n", kFunc, std::strerror(errno));
      return false;
    }
  }
}

// Decodes the whole stream, then drops what an MP3 header marks as not audio
// (mp3_gapless.h); `gapless` is null for an input without such a header.
bool read_audio(ma_decoder* decoder, const mp3_gapless* gapless, std::vector<float>& pcmf32,
                std::vector<std::vector<float>>& pcmf32s, bool stereo) {
  if (!read_audio_from_decoder(decoder, pcmf32, pcmf32s, stereo)) return false;
  if (gapless != nullptr) mp3_gapless_trim(*gapless, WHISPER_SAMPLE_RATE, pcmf32, pcmf32s);
  return true;
}

// Makes the decoder of a WAV input of `input_size` bytes read the audio data
// the input holds (wav_data_size.h), and warns where that is not what its
// header says: data cut short, or ending in the middle of a frame (the
// decoder leaves those bytes out). `source` names the input in the warning.
void read_held_wav_data(ma_decoder* decoder, uint64_t input_size, const std::string& source) {
  wav_data_size size;
  if (!wav_data_size_mend(decoder, input_size, &size) || size.frame_bytes == 0) return;
  if (size.claimed != 0 && size.held < size.claimed) {
    std::fprintf(stderr, "warning: %s\n", wav_data_short_warning(source, size.held, size.claimed).c_str());
  }
  if (size.held % size.frame_bytes != 0) {
    std::fprintf(stderr, "warning: %s\n",
                 wav_data_partial_frame_warning(source, size.held % size.frame_bytes, size.frame_bytes).c_str());
  }
}

// The size of the regular file at `path`; 0 for anything else (then its
// decoder is left as it opened).
uint64_t regular_file_size(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<uint64_t>(st.st_size);
}

bool miniaudio_skipped() {
  const char* skip = std::getenv("WHISPER_COMMON_MINIAUDIO_SKIP");
  return skip != nullptr && std::strcmp(skip, "") != 0 && std::strcmp(skip, "0") != 0;
}

}  // namespace

ma_decoder_config audio_decoder_config(bool stereo) {
  ma_decoder_config config = ma_decoder_config_init(ma_format_f32, stereo ? 2 : 1, WHISPER_SAMPLE_RATE);
  ogg_decoders_attach(&config);
  linear_resampler_attach(&config);
  return config;
}

bool audio_buffers_fit_in_memory(uint64_t frame_count, bool stereo) {
  const uint64_t memory = physical_memory();
  if (memory == 0) return true;
  const uint64_t floats_per_frame = stereo ? 5 : 1;
  return frame_count <= memory / (floats_per_frame * sizeof(float));
}

bool read_audio_from_decoder(ma_decoder* decoder, std::vector<float>& pcmf32,
                             std::vector<std::vector<float>>& pcmf32s, bool stereo) {
  ma_uint64 frame_count = 0;
  ma_result result = ma_decoder_get_length_in_pcm_frames(decoder, &frame_count);
  if (result != MA_SUCCESS) {
    std::fprintf(stderr, "error: failed to retrieve the length of the audio data (%s)\n",
                 ma_result_description(result));
    return false;
  }

  // A corrupt header can claim any length. An allocation beyond physical
  // memory may still succeed under overcommit, and filling it with zeros
  // would then get the process killed: refuse such a length first.
  bool sized = audio_buffers_fit_in_memory(frame_count, stereo);
  if (sized) {
    try {
      pcmf32.clear();
      pcmf32.reserve(frame_count);
      if (stereo) {
        pcmf32s.resize(2);
        for (std::vector<float>& channel : pcmf32s) {
          channel.clear();
          channel.reserve(frame_count);
        }
      }
    } catch (const std::exception&) {
      sized = false;
    }
  }
  if (!sized) {
    std::fprintf(stderr, "error: failed to read the frames of the audio data (%s)\n",
                 ma_result_description(MA_OUT_OF_MEMORY));
    return false;
  }

  // The frames pass through a small buffer into the reserved room: sizing
  // the vectors first would write every sample twice, zeros and then audio.
  // A stream that ends early is padded with zeros to its length; one that
  // delivers nothing at all has failed (miniaudio's "at end").
  constexpr ma_uint64 kChunkFrames = 4096;
  float chunk[kChunkFrames * 2];
  ma_uint64 done = 0;
  while (done < frame_count) {
    ma_uint64 got = 0;
    result = ma_decoder_read_pcm_frames(decoder, chunk, std::min(kChunkFrames, frame_count - done), &got);
    if (result != MA_SUCCESS && (result != MA_AT_END || done == 0)) {
      std::fprintf(stderr, "error: failed to read the frames of the audio data (%s)\n",
                   ma_result_description(result));
      return false;
    }
    if (got == 0) break;
    if (stereo) {
      for (ma_uint64 i = 0; i < got; i++) {
        const float left = chunk[2 * i];
        const float right = chunk[2 * i + 1];
        pcmf32.push_back(left + right);
        pcmf32s[0].push_back(left);
        pcmf32s[1].push_back(right);
      }
    } else {
      pcmf32.insert(pcmf32.end(), chunk, chunk + got);
    }
    done += got;
  }
  pcmf32.resize(frame_count);
  if (stereo) {
    pcmf32s[0].resize(frame_count);
    pcmf32s[1].resize(frame_count);
  }
  return true;
}

bool read_audio_data(const void* data, size_t size, std::vector<float>& pcmf32,
                     std::vector<std::vector<float>>& pcmf32s, bool stereo) {
  const ma_decoder_config config = audio_decoder_config(stereo);
  decoder_guard guard;
  if (!decoder_screen_memory(data, size) || ma_decoder_init_memory(data, size, &config, &guard.decoder) != MA_SUCCESS) {
    std::fprintf(stderr, "error: failed to decode audio data from memory buffer\n");
    return false;
  }
  guard.opened = true;
  read_held_wav_data(&guard.decoder, size, "the memory buffer");
  mp3_gapless gapless;
  const bool mp3 = mp3_gapless_parse(static_cast<const unsigned char*>(data), size, &gapless);
  return read_audio(&guard.decoder, mp3 ? &gapless : nullptr, pcmf32, pcmf32s, stereo);
}

bool read_audio_data(const std::string& fname, std::vector<float>& pcmf32,
                     std::vector<std::vector<float>>& pcmf32s, bool stereo) {
  const ma_decoder_config config = audio_decoder_config(stereo);
  decoder_guard guard;
  std::vector<unsigned char> stdin_bytes;
  mp3_gapless gapless;
  bool mp3 = false;

  if (fname == "-") {
    if (!read_stdin(stdin_bytes)) return false;
    const ma_result result = decoder_screen_memory(stdin_bytes.data(), stdin_bytes.size())
                                 ? ma_decoder_init_memory(stdin_bytes.data(), stdin_bytes.size(), &config, &guard.decoder)
                                 : MA_INVALID_FILE;
    if (result != MA_SUCCESS) {
      std::fprintf(stderr, "%s: failed to open audio data from stdin (%s)\n", kFunc,
                   ma_result_description(result));
      return false;
    }
    guard.opened = true;
    std::fprintf(stderr, "%s: read %zu bytes from stdin\n", kFunc, stdin_bytes.size());
    read_held_wav_data(&guard.decoder, stdin_bytes.size(), "stdin");
    mp3 = mp3_gapless_parse(stdin_bytes.data(), stdin_bytes.size(), &gapless);
  } else {
    std::fprintf(stderr, "%s: reading audio data from '%s' ...\n", kFunc, fname.c_str());
    if (miniaudio_skipped()) {
      std::fprintf(stderr, "%s: skipping miniaudio\n", kFunc);
      std::fprintf(stderr, "%s: failed to read audio data\n", kFunc);
      return false;
    }
    std::fprintf(stderr, "%s: trying to decode with miniaudio\n", kFunc);
    if (!decoder_screen_file(fname.c_str()) || ma_decoder_init_file(fname.c_str(), &config, &guard.decoder) != MA_SUCCESS) {
      std::fprintf(stderr, "%s: failed to read audio data\n", kFunc);
      return false;
    }
    guard.opened = true;
    const uint64_t file_size = regular_file_size(fname);
    if (file_size > 0) read_held_wav_data(&guard.decoder, file_size, "'" + fname + "'");
    mp3 = mp3_gapless_read_file(fname.c_str(), &gapless);
  }

  return read_audio(&guard.decoder, mp3 ? &gapless : nullptr, pcmf32, pcmf32s, stereo);
}
