#include "ogg_decoders.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

#include "ogg_opus_reader.h"

namespace {

// Where the backends read the encoded bytes: miniaudio's callbacks.
struct byte_source {
  ma_read_proc read;
  ma_seek_proc seek;
  ma_tell_proc tell;
  void* user;

  size_t read_bytes(void* out, size_t n) const {
    size_t got = 0;
    const ma_result r = read(user, out, n, &got);
    return (r == MA_SUCCESS || r == MA_AT_END) ? got : 0;
  }
  bool seek_to(long long offset, int whence) const {
    const ma_seek_origin origin = whence == SEEK_SET   ? ma_seek_origin_start
                                  : whence == SEEK_END ? ma_seek_origin_end
                                                       : ma_seek_origin_current;
    return seek(user, offset, origin) == MA_SUCCESS;
  }
  long long position() const {
    ma_int64 cursor = 0;
    if (tell == nullptr || tell(user, &cursor) != MA_SUCCESS) return -1;
    return cursor;
  }
};

// True when the stream begins with an Ogg page; leaves it at its start.
bool starts_with_ogg_page(const byte_source& src) {
  char magic[4] = {};
  const bool ogg = src.read_bytes(magic, sizeof magic) == sizeof magic && std::memcmp(magic, "OggS", 4) == 0;
  return src.seek_to(0, SEEK_SET) && ogg;
}

// The start both backends share: the stream must begin with an Ogg page, then
// a backend record over it with miniaudio's data-source part set up. Returns
// nullptr with the result to hand back to miniaudio when either fails.
template <typename Source>
Source* new_ogg_source(const byte_source& src, const ma_data_source_vtable* vtable, ma_result* result) {
  if (!starts_with_ogg_page(src)) {
    *result = MA_INVALID_FILE;
    return nullptr;
  }
  Source* source = new (std::nothrow) Source();
  if (source == nullptr) {
    *result = MA_OUT_OF_MEMORY;
    return nullptr;
  }
  source->src = src;
  ma_data_source_config config = ma_data_source_config_init();
  config.vtable = vtable;
  if (ma_data_source_init(&config, &source->base) != MA_SUCCESS) {
    delete source;
    *result = MA_ERROR;
    return nullptr;
  }
  return source;
}

// ---------------------------------------------------------------------------
// Vorbis through libvorbisfile.

struct vorbis_source {
  ma_data_source_base base;  // first: miniaudio casts the backend to it
  byte_source src;
  OggVorbis_File vf;
  ma_uint32 channels;
  ma_uint32 rate;
};

size_t vorbis_read_cb(void* out, size_t size, size_t count, void* user) {
  if (size == 0 || count == 0) return 0;
  return static_cast<vorbis_source*>(user)->src.read_bytes(out, size * count) / size;
}
int vorbis_seek_cb(void* user, ogg_int64_t offset, int whence) {
  return static_cast<vorbis_source*>(user)->src.seek_to(offset, whence) ? 0 : -1;
}
long vorbis_tell_cb(void* user) { return static_cast<long>(static_cast<vorbis_source*>(user)->src.position()); }

ma_result vorbis_read(ma_data_source* ds, void* frames_out, ma_uint64 frame_count, ma_uint64* frames_read) {
  vorbis_source* v = static_cast<vorbis_source*>(ds);
  float* out = static_cast<float*>(frames_out);
  ma_uint64 total = 0;
  while (total < frame_count) {
    const ma_uint64 want = frame_count - total;
    float** pcm = nullptr;
    int link = 0;
    const long got = ov_read_float(&v->vf, &pcm, want > 4096 ? 4096 : static_cast<int>(want), &link);
    if (got == OV_HOLE) continue;  // a gap in the data; decoding goes on after it
    if (got <= 0) break;
    // A later link with another layout would not fit the frames promised.
    const vorbis_info* info = ov_info(&v->vf, link);
    if (info == nullptr || static_cast<ma_uint32>(info->channels) != v->channels ||
        static_cast<ma_uint32>(info->rate) != v->rate) {
      break;
    }
    for (long i = 0; i < got; i++) {
      for (ma_uint32 c = 0; c < v->channels; c++) *out++ = pcm[c][i];
    }
    total += static_cast<ma_uint64>(got);
  }
  *frames_read = total;
  return total == 0 ? MA_AT_END : MA_SUCCESS;
}

ma_result vorbis_seek(ma_data_source* ds, ma_uint64 frame) {
  return ov_pcm_seek(&static_cast<vorbis_source*>(ds)->vf, static_cast<ogg_int64_t>(frame)) == 0 ? MA_SUCCESS
                                                                                               : MA_ERROR;
}

ma_result vorbis_format(ma_data_source* ds, ma_format* format, ma_uint32* channels, ma_uint32* rate,
                        ma_channel* map, size_t map_cap) {
  const vorbis_source* v = static_cast<vorbis_source*>(ds);
  *format = ma_format_f32;
  *channels = v->channels;
  *rate = v->rate;
  if (map != nullptr) ma_channel_map_init_standard(ma_standard_channel_map_vorbis, map, map_cap, v->channels);
  return MA_SUCCESS;
}

ma_result vorbis_cursor(ma_data_source* ds, ma_uint64* cursor) {
  const ogg_int64_t at = ov_pcm_tell(&static_cast<vorbis_source*>(ds)->vf);
  if (at < 0) return MA_ERROR;
  *cursor = static_cast<ma_uint64>(at);
  return MA_SUCCESS;
}

ma_result vorbis_length(ma_data_source* ds, ma_uint64* length) {
  const ogg_int64_t total = ov_pcm_total(&static_cast<vorbis_source*>(ds)->vf, -1);
  if (total < 0) return MA_ERROR;
  *length = static_cast<ma_uint64>(total);
  return MA_SUCCESS;
}

ma_data_source_vtable vorbis_source_vtable = {vorbis_read, vorbis_seek, vorbis_format, vorbis_cursor,
                                              vorbis_length, nullptr, 0};

ma_result vorbis_init(void*, ma_read_proc read, ma_seek_proc seek, ma_tell_proc tell, void* user,
                      const ma_decoding_backend_config*, const ma_allocation_callbacks*, ma_data_source** backend) {
  ma_result result;
  vorbis_source* v = new_ogg_source<vorbis_source>({read, seek, tell, user}, &vorbis_source_vtable, &result);
  if (v == nullptr) return result;
  const ov_callbacks callbacks = {vorbis_read_cb, vorbis_seek_cb, nullptr, vorbis_tell_cb};
  if (ov_open_callbacks(v, &v->vf, nullptr, 0, callbacks) != 0) {
    // ov_open_callbacks clears what it set up when it fails.
    ma_data_source_uninit(&v->base);
    delete v;
    return MA_INVALID_FILE;
  }
  const vorbis_info* info = ov_info(&v->vf, 0);
  if (info == nullptr || info->channels < 1 || info->channels > MA_MAX_CHANNELS || info->rate < 1 ||
      info->rate > ma_standard_sample_rate_max) {
    ov_clear(&v->vf);
    ma_data_source_uninit(&v->base);
    delete v;
    return MA_INVALID_FILE;
  }
  v->channels = static_cast<ma_uint32>(info->channels);
  v->rate = static_cast<ma_uint32>(info->rate);
  *backend = &v->base;
  return MA_SUCCESS;
}

void vorbis_uninit(void*, ma_data_source* backend, const ma_allocation_callbacks*) {
  vorbis_source* v = static_cast<vorbis_source*>(backend);
  ov_clear(&v->vf);
  ma_data_source_uninit(&v->base);
  delete v;
}

ma_decoding_backend_vtable vorbis_backend = {vorbis_init, nullptr, nullptr, nullptr, vorbis_uninit};

// ---------------------------------------------------------------------------
// Opus through our reader, decoded at 16 kHz.

struct opus_source {
  ma_data_source_base base;  // first: miniaudio casts the backend to it
  byte_source src;
  std::unique_ptr<ogg_opus_reader> reader;
};

size_t opus_input_read(void* user, unsigned char* out, size_t n) {
  return static_cast<byte_source*>(user)->read_bytes(out, n);
}
bool opus_input_rewind(void* user) { return static_cast<byte_source*>(user)->seek_to(0, SEEK_SET); }

ma_result opus_read(ma_data_source* ds, void* frames_out, ma_uint64 frame_count, ma_uint64* frames_read) {
  *frames_read = static_cast<opus_source*>(ds)->reader->read(static_cast<float*>(frames_out), frame_count);
  return *frames_read == 0 ? MA_AT_END : MA_SUCCESS;
}

ma_result opus_seek(ma_data_source* ds, ma_uint64 frame) {
  return static_cast<opus_source*>(ds)->reader->seek(frame) ? MA_SUCCESS : MA_ERROR;
}

ma_result opus_format(ma_data_source* ds, ma_format* format, ma_uint32* channels, ma_uint32* rate,
                      ma_channel* map, size_t map_cap) {
  const ogg_opus_reader& reader = *static_cast<opus_source*>(ds)->reader;
  *format = ma_format_f32;
  *channels = reader.channels();
  *rate = ogg_opus_reader::kRate;
  if (map != nullptr) ma_channel_map_init_standard(ma_standard_channel_map_vorbis, map, map_cap, reader.channels());
  return MA_SUCCESS;
}

ma_result opus_cursor(ma_data_source* ds, ma_uint64* cursor) {
  *cursor = static_cast<opus_source*>(ds)->reader->cursor();
  return MA_SUCCESS;
}

ma_result opus_length(ma_data_source* ds, ma_uint64* length) {
  *length = static_cast<opus_source*>(ds)->reader->length();
  return MA_SUCCESS;
}

ma_data_source_vtable opus_source_vtable = {opus_read, opus_seek, opus_format, opus_cursor, opus_length, nullptr, 0};

ma_result opus_init(void*, ma_read_proc read, ma_seek_proc seek, ma_tell_proc tell, void* user,
                    const ma_decoding_backend_config*, const ma_allocation_callbacks*, ma_data_source** backend) {
  ma_result result;
  opus_source* o = new_ogg_source<opus_source>({read, seek, tell, user}, &opus_source_vtable, &result);
  if (o == nullptr) return result;
  o->reader = ogg_opus_reader::open({&o->src, opus_input_read, opus_input_rewind});
  if (o->reader == nullptr || o->reader->channels() > MA_MAX_CHANNELS) {
    ma_data_source_uninit(&o->base);
    delete o;
    return MA_INVALID_FILE;
  }
  *backend = &o->base;
  return MA_SUCCESS;
}

void opus_uninit(void*, ma_data_source* backend, const ma_allocation_callbacks*) {
  opus_source* o = static_cast<opus_source*>(backend);
  ma_data_source_uninit(&o->base);
  delete o;
}

ma_decoding_backend_vtable opus_backend = {opus_init, nullptr, nullptr, nullptr, opus_uninit};

ma_decoding_backend_vtable* ogg_backends[] = {&vorbis_backend, &opus_backend};

}  // namespace

void ogg_decoders_attach(ma_decoder_config* config) {
  config->ppCustomBackendVTables = ogg_backends;
  config->customBackendCount = sizeof ogg_backends / sizeof ogg_backends[0];
  config->pCustomBackendUserData = nullptr;
}
