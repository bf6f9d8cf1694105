// Decodes one input the way orlent-whisper does and reports the sample count;
// bench/audio_input.sh times it against ffmpeg.
#include <cstdio>
#include <string>
#include <vector>

#include "common_whisper.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s AUDIO_FILE\n", argv[0]);
    return 2;
  }
  std::vector<float> mono;
  std::vector<std::vector<float>> channels;
  if (!read_audio_data(argv[1], mono, channels, false)) return 1;
  std::printf("%zu\n", mono.size());
  return 0;
}
