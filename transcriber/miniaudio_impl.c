/* The one translation unit that compiles miniaudio. Only decoding, channel
 * conversion and resampling are used; Ogg Vorbis and Opus come from the
 * backends in ogg_decoders.cc. The WAV screen (wav_screen.h) lives here too:
 * it needs the WAV decoder's interface, which only this unit sees. */
#define MA_NO_DEVICE_IO
#define MA_NO_ENGINE
#define MA_NO_NODE_GRAPH
#define MA_NO_RESOURCE_MANAGER
#define MA_NO_GENERATION
#define MA_NO_ENCODING
#define MINIAUDIO_IMPLEMENTATION
#include <miniaudio.h>

#include "wav_screen.h"

/* The predictor index of each channel at the start of every block of the data
 * chunk, read through the decoder's own callbacks; the decoder leaves the
 * stream at the start of the data. */
static int msadpcm_predictors_in_range(ma_dr_wav* wav) {
  ma_uint32 block = wav->fmt.blockAlign;
  size_t indices = wav->channels == 1 ? 1 : 2;
  ma_uint64 at;
  if (wav->translatedFormatTag != MA_DR_WAVE_FORMAT_ADPCM) return 1;
  if (block < indices) return 1; /* the decoder reads no such block */
  for (at = 0; at < wav->dataChunkDataSize; at += block) {
    ma_uint8 predictor[2];
    size_t c;
    if (wav->onRead(wav->pUserData, predictor, indices) != indices) return 1; /* the data ends here */
    for (c = 0; c < indices; c++) {
      if (predictor[c] >= 7) return 0; /* seven coefficient pairs */
    }
    if (!wav->onSeek(wav->pUserData, (int)(block - indices), ma_dr_wav_seek_origin_current)) return 1;
  }
  return 1;
}

/* miniaudio sets up its channel and rate conversion after the WAV decoder has
 * opened the file; when that fails (more channels than it converts, a rate of
 * zero), ma_decoder_init_memory and ma_decoder_init_file release the decoder
 * twice, the second time by a wrong address. */
static int converter_takes(const ma_dr_wav* wav) {
  return wav->channels >= 1 && wav->channels <= MA_MAX_CHANNELS && wav->sampleRate >= 1;
}

int wav_screen_memory(const void* data, size_t size) {
  ma_dr_wav wav;
  int passes;
  if (!ma_dr_wav_init_memory(&wav, data, size, NULL)) return 1;
  passes = converter_takes(&wav) && msadpcm_predictors_in_range(&wav);
  ma_dr_wav_uninit(&wav);
  return passes;
}

int wav_screen_file(const char* path) {
  ma_dr_wav wav;
  int passes;
  if (!ma_dr_wav_init_file(&wav, path, NULL)) return 1;
  passes = converter_takes(&wav) && msadpcm_predictors_in_range(&wav);
  ma_dr_wav_uninit(&wav);
  return passes;
}
