/* The one translation unit that compiles miniaudio. Only decoding, channel
 * conversion and resampling are used; Ogg Vorbis and Opus come from the
 * backends in ogg_decoders.cc. The WAV screen (decoder_screen.h) lives here too,
 * the WAV data size mend (wav_data_size.h) and two steps of the decoder for
 * streams (decoder_conversions.h): all need the decoder's own interfaces,
 * which only this unit sees. */
#define MA_NO_DEVICE_IO
#define MA_NO_ENGINE
#define MA_NO_NODE_GRAPH
#define MA_NO_RESOURCE_MANAGER
#define MA_NO_GENERATION
#define MA_NO_ENCODING
#define MINIAUDIO_IMPLEMENTATION
#include <miniaudio.h>

#include "decoder_screen.h"
#include "decoder_conversions.h"
#include "wav_data_size.h"

#include <stdio.h>
#include <string.h>
#include <sys/types.h>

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

/* miniaudio sets up its channel and rate conversion after a decoder has
 * opened the file; when that fails (more channels than it converts, a rate of
 * zero), ma_decoder_init_memory and ma_decoder_init_file release the decoder
 * twice, the second time by a wrong address. */
static int converter_takes(ma_uint32 channels, ma_uint32 rate) {
  return channels >= 1 && channels <= MA_MAX_CHANNELS && rate >= 1;
}

/* The FLAC decoder (native FLAC or FLAC in Ogg) opens a stream of 0 Hz. */
static int flac_passes(ma_dr_flac* flac) {
  int passes;
  if (flac == NULL) return 1; /* not FLAC, or not one the decoder opens */
  passes = converter_takes(flac->channels, flac->sampleRate);
  ma_dr_flac_close(flac);
  return passes;
}

/* How far beyond the end of the input the WAV parser may be sent before the
 * screen refuses the file. A RIFF chunk claims at most 4 GiB, so a truncated
 * or streamed file (data size 0xFFFFFFFF) stays far below this; only sizes
 * that wrap to near 2^64 come close. The decoder walks such a distance in
 * 2 GiB seeks that succeed at the end of the input: 2^33 of them. */
#define SCREEN_MOST_PAST_END ((ma_uint64)1 << 40)

/* The input as miniaudio's decoder reads bytes in memory (standard input
 * among them): reads past the end give nothing, and seeks stop at either end
 * and succeed. A parser sent past the end and then back by a size it read
 * lands before where it was, and can walk the same chunks again without end;
 * so the walk through the headers gets a budget of seeks no well-formed file
 * needs (at most three a chunk of at least 8 bytes, and the 2 GiB steps).
 * Files are walked the same way, so that a file and the same bytes on
 * standard input get the same answer. */
typedef struct {
  const unsigned char* data; /* NULL for a file */
  FILE* file;
  ma_uint64 size;
  ma_uint64 at;
  ma_uint64 past_end; /* how far seeks went beyond the end, summed */
  ma_uint64 seeks_left;
  int refused;
} screen_input;

static size_t screen_read(void* user, void* out, size_t n) {
  screen_input* in = (screen_input*)user;
  size_t got;
  if (in->at >= in->size) return 0;
  if (n > in->size - in->at) n = (size_t)(in->size - in->at);
  if (in->data != NULL) {
    memcpy(out, in->data + in->at, n);
    got = n;
  } else {
    if (fseeko(in->file, (off_t)in->at, SEEK_SET) != 0) return 0;
    got = fread(out, 1, n, in->file);
  }
  in->at += got;
  return got;
}

static ma_bool32 screen_seek(void* user, int offset, ma_dr_wav_seek_origin origin) {
  screen_input* in = (screen_input*)user;
  ma_uint64 to;
  if (in->seeks_left == 0) {
    in->refused = 1;
    return MA_FALSE; /* ends the parser's walk */
  }
  in->seeks_left--;
  if (origin == ma_dr_wav_seek_origin_start) {
    if (offset < 0) return MA_FALSE;
    to = (ma_uint64)offset;
  } else if (offset < 0 && in->at < (ma_uint64)(-(ma_int64)offset)) {
    to = 0;
  } else {
    to = in->at + (ma_int64)offset;
  }
  if (to > in->size) {
    in->past_end += to - in->size;
    if (in->past_end > SCREEN_MOST_PAST_END) {
      in->refused = 1;
      return MA_FALSE; /* ends the parser's walk */
    }
    to = in->size;
  }
  in->at = to;
  return MA_TRUE;
}

/* The WAV decoder is the first the loader tries: a file it opens goes to no
 * other decoder. */
static int wav_passes(screen_input* in) {
  ma_dr_wav wav;
  int passes;
  in->seeks_left = in->size / 2 + (SCREEN_MOST_PAST_END >> 31) + 64;
  if (!ma_dr_wav_init(&wav, screen_read, screen_seek, in, NULL)) return !in->refused;
  in->seeks_left = (ma_uint64)-1; /* the predictor walk below ends at the end of the data */
  passes = converter_takes(wav.channels, wav.sampleRate) && msadpcm_predictors_in_range(&wav) && !in->refused;
  ma_dr_wav_uninit(&wav);
  return passes;
}

int decoder_screen_memory(const void* data, size_t size) {
  screen_input in;
  memset(&in, 0, sizeof in);
  in.data = (const unsigned char*)data;
  in.size = size;
  return wav_passes(&in) && flac_passes(ma_dr_flac_open_memory(data, size, NULL));
}

int decoder_screen_file(const char* path) {
  screen_input in;
  off_t end;
  int passes;
  memset(&in, 0, sizeof in);
  in.file = fopen(path, "rb");
  if (in.file == NULL) return 1;
  /* A stream without an end to measure (a pipe) is not screened: the
   * decoder's own seeks fail on it. */
  if (fseeko(in.file, 0, SEEK_END) != 0 || (end = ftello(in.file)) < 0) {
    fclose(in.file);
    return 1;
  }
  in.size = (ma_uint64)end;
  passes = wav_passes(&in);
  fclose(in.file);
  return passes && flac_passes(ma_dr_flac_open_file(path, NULL));
}

int wav_data_size_mend(ma_decoder* decoder, uint64_t input_size, wav_data_size* size) {
  ma_dr_wav* wav;
  ma_uint16 tag;
  ma_uint64 available;
  if (decoder->pBackendVTable != &g_ma_decoding_backend_vtable_wav) return 0;
  wav = &((ma_wav*)decoder->pBackend)->dr;
  if (wav->container != ma_dr_wav_container_riff && wav->container != ma_dr_wav_container_rifx &&
      wav->container != ma_dr_wav_container_rf64 && wav->container != ma_dr_wav_container_w64) {
    return 0;
  }
  tag = wav->translatedFormatTag;
  available = input_size > wav->dataChunkDataPos ? input_size - wav->dataChunkDataPos : 0;
  size->claimed = wav->dataChunkDataSize;
  size->held = size->claimed != 0 && size->claimed <= available ? size->claimed : available;
  size->frame_bytes = tag == MA_DR_WAVE_FORMAT_PCM || tag == MA_DR_WAVE_FORMAT_IEEE_FLOAT ||
                              tag == MA_DR_WAVE_FORMAT_ALAW || tag == MA_DR_WAVE_FORMAT_MULAW
                          ? ma_dr_wav_get_bytes_per_pcm_frame(wav)
                          : 0;
  if (size->held != size->claimed && size->frame_bytes > 0) {
    /* Nothing is read yet: the decoder now counts a data chunk of this size
     * as it does when it opens an input, its whole frames. */
    wav->dataChunkDataSize = size->held;
    wav->bytesRemaining = size->held;
    wav->totalPCMFrameCount = size->held / size->frame_bytes;
  }
  return 1;
}

void wav_samples_to_f32(float* out, const unsigned char* in, size_t count, unsigned format_tag,
                        unsigned bytes_per_sample) {
  if (format_tag == MA_DR_WAVE_FORMAT_IEEE_FLOAT) {
    ma_dr_wav__ieee_to_f32(out, in, count, bytes_per_sample);
  } else {
    ma_dr_wav__pcm_to_f32(out, in, count, bytes_per_sample);
  }
}

uint64_t decoder_length_after_resampling(uint32_t rate_out, uint32_t rate_in, uint64_t frames) {
  return rate_out == rate_in ? frames : ma_calculate_frame_count_after_resampling(rate_out, rate_in, frames);
}
