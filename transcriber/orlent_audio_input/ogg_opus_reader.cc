#include "ogg_opus_reader.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include <ogg/ogg.h>
#include <opus_multistream.h>

namespace {

// Granule positions and pre-skip count 48 kHz samples.
constexpr int64_t kGranuleRate = 48000;
constexpr int64_t kRatio = kGranuleRate / ogg_opus_reader::kRate;
// The longest Opus packet lasts 120 ms.
constexpr int kMaxPacketFrames = ogg_opus_reader::kRate * 120 / 1000;
// Bytes handed to libogg per read.
constexpr size_t kChunk = 1 << 16;

// One link's Opus stream: its ID header and where its audio lies.
struct opus_link {
  // A valid ID header, then the comment header: an Opus stream to decode.
  bool has_id_header = false;
  bool has_opus = false;
  bool broken = false;  // the packet after the ID header is no comment header
  int serial = 0;
  int family = 0;  // channel mapping family
  int channels = 0;
  int streams = 0;
  int coupled = 0;
  std::vector<unsigned char> mapping;  // output channel -> decoded channel
  int gain = 0;         // Q7.8 dB
  int64_t pre_skip = 0;  // 48 kHz samples
  // Granule position where the audio starts (the first audio page's
  // position less the packets completed on it) and where it ends (the last
  // page's position); absent while no audio page carried one.
  bool start_known = false;
  int64_t start = 0;
  int64_t end = 0;
  // In 16 kHz frames from the link's first decoded frame: the frames before
  // `skip` are its pre-skip, the `frames` after them its audio.
  uint64_t skip = 0;
  uint64_t frames = 0;
};

uint16_t le16(const unsigned char* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Reads an ID header packet into `link`; false when it is not a valid one.
bool parse_id_header(const unsigned char* p, long size, opus_link* link) {
  if (size < 19 || std::memcmp(p, "OpusHead", 8) != 0) return false;
  if (p[8] >> 4 != 0) return false;  // a later major version
  const int channels = p[9];
  const int family = p[18];
  if (channels < 1) return false;
  link->family = family;
  link->channels = channels;
  link->pre_skip = le16(p + 10);
  link->gain = static_cast<int16_t>(le16(p + 16));
  if (family == 0) {
    if (channels > 2) return false;
    link->streams = 1;
    link->coupled = channels - 1;
    link->mapping = {0, 1};
    return true;
  }
  // Family 3 carries a demixing matrix instead of a mapping table.
  if (family == 3 || (family == 1 && channels > 8) || size < 21 + channels) return false;
  link->streams = p[19];
  link->coupled = p[20];
  if (link->streams < 1 || link->coupled > link->streams || link->streams + link->coupled > 255) return false;
  link->mapping.assign(p + 21, p + 21 + channels);
  for (const unsigned char index : link->mapping) {
    if (index != 255 && index >= link->streams + link->coupled) return false;
  }
  return true;
}

// ceil(a / b) for a >= 0.
__int128 ceil_div(__int128 a, __int128 b) { return (a + b - 1) / b; }

// Fills the link's `skip` and `frames` from its header and granules.
void place_audio(opus_link* link) {
  if (!link->start_known) return;  // no audio page
  const __int128 audio = static_cast<__int128>(link->end) - link->start - link->pre_skip;
  if (audio <= 0) return;
  link->skip = static_cast<uint64_t>(ceil_div(link->pre_skip, kRatio));
  const __int128 frames = ceil_div(audio + link->pre_skip, kRatio) - link->skip;
  link->frames = frames > static_cast<__int128>(UINT64_MAX) ? UINT64_MAX : static_cast<uint64_t>(frames);
}

}  // namespace

struct ogg_opus_reader::state {
  ogg_input input;
  ogg_sync_state sync;
  ogg_stream_state stream;
  std::vector<opus_link> links;

  // Link tracking over the pages: a beginning-of-stream page after other
  // pages starts the next link.
  int link = -1;
  bool in_headers = false;

  // Decoding.
  int current = -1;  // the link being decoded
  // Family 0 (one stream) decodes through the single-stream decoder: the
  // multistream one finds its streams' state per packet by asking their
  // sizes, which runs a processor probe (CPUID) each time, a trap to the
  // hypervisor in a virtual machine.
  OpusDecoder* single = nullptr;
  OpusMSDecoder* multi = nullptr;
  uint64_t decoded = 0;  // its frames decoded so far
  std::vector<float> pcm;
  size_t pcm_at = 0, pcm_end = 0;  // frames of `pcm` still to deliver
  bool finished = false;
  uint64_t delivered = 0;

  state() {
    ogg_sync_init(&sync);
    ogg_stream_init(&stream, 0);
  }
  ~state() {
    release_decoder();
    ogg_stream_clear(&stream);
    ogg_sync_clear(&sync);
  }

  // The next page of the input; false at its end.
  bool next_page(ogg_page* page) {
    for (;;) {
      const int found = ogg_sync_pageout(&sync, page);
      if (found == 1) break;
      if (found < 0) continue;  // bytes skipped to the next page
      char* buffer = ogg_sync_buffer(&sync, kChunk);
      if (buffer == nullptr) return false;
      const size_t got = input.read(input.user, reinterpret_cast<unsigned char*>(buffer), kChunk);
      if (got == 0 || ogg_sync_wrote(&sync, static_cast<long>(got)) != 0) return false;
    }
    if (ogg_page_bos(page)) {
      if (!in_headers) link++;
      in_headers = true;
    } else {
      in_headers = false;
    }
    return true;
  }

  // From the first byte again, before any page.
  bool rewind() {
    if (!input.rewind(input.user)) return false;
    ogg_sync_reset(&sync);
    link = -1;
    in_headers = false;
    return true;
  }

  // The first pass: every link's headers and audio placement.
  void scan() {
    ogg_page page;
    long audio_packets = 0;
    int64_t completed = 0;  // 48 kHz samples of the audio packets so far
    while (next_page(&page)) {
      if (link < 0) continue;  // pages before the first link
      if (static_cast<size_t>(link) == links.size()) {
        // Decoding ends at a link it cannot decode; so does the scan.
        if (!links.empty() && !decodable(links.back())) break;
        links.emplace_back();
        audio_packets = 0;
        completed = 0;
      }
      opus_link& l = links.back();
      const int serial = ogg_page_serialno(&page);
      if (ogg_page_bos(&page)) {
        if (l.has_id_header) continue;  // another logical stream
        ogg_stream_reset_serialno(&stream, serial);
        ogg_packet header;
        if (ogg_stream_pagein(&stream, &page) == 0 && ogg_stream_packetout(&stream, &header) == 1 &&
            parse_id_header(header.packet, header.bytes, &l)) {
          l.has_id_header = true;
          l.serial = serial;
        }
        continue;
      }
      if (!l.has_id_header || serial != l.serial || l.broken) continue;
      const int64_t granule = ogg_page_granulepos(&page);
      if (!l.start_known) {
        // The comment header must follow the ID header; the start follows
        // from the first page that completes audio packets: its position
        // less their durations.
        ogg_stream_pagein(&stream, &page);
        ogg_packet packet;
        int got;
        while ((got = ogg_stream_packetout(&stream, &packet)) != 0) {
          if (got < 0 || packet.bytes <= 0) continue;  // a hole; an empty packet
          if (packet.packetno == 1) {
            l.has_opus = packet.bytes >= 8 && std::memcmp(packet.packet, "OpusTags", 8) == 0;
          } else if (packet.packetno > 1) {
            const int samples = opus_packet_get_nb_samples(packet.packet, static_cast<opus_int32>(packet.bytes),
                                                           static_cast<opus_int32>(kGranuleRate));
            if (samples > 0) completed += samples;
            audio_packets++;
          }
        }
        if (!l.has_opus && (audio_packets > 0 || stream.packetno > 1)) {
          l.broken = true;  // no comment header
          continue;
        }
        if (audio_packets > 0 && granule >= 0) {
          l.start_known = true;
          l.start = std::max<int64_t>(0, granule - completed);
        }
      }
      if (l.start_known && granule >= 0) l.end = granule;
    }
    for (opus_link& l : links) {
      if (l.broken) l.has_opus = false;
      place_audio(&l);
    }
  }

  // Whether a link's stream continues the first link's.
  bool decodable(const opus_link& l) const {
    return l.has_opus && !l.broken && l.channels == links[0].channels;
  }

  void release_decoder() {
    if (single != nullptr) opus_decoder_destroy(single);
    if (multi != nullptr) opus_multistream_decoder_destroy(multi);
    single = nullptr;
    multi = nullptr;
  }

  // Decodes a packet (nullptr: conceals one of `frames` frames) into `pcm`;
  // frames decoded, or a negative libopus error.
  int decode(const unsigned char* data, opus_int32 size, int frames) {
    return single != nullptr ? opus_decode_float(single, data, size, pcm.data(), frames, 0)
                             : opus_multistream_decode_float(multi, data, size, pcm.data(), frames, 0);
  }

  // Sets up decoding of link `index`; false when libopus refuses its layout.
  bool start_link(int index) {
    const opus_link& l = links[static_cast<size_t>(index)];
    release_decoder();
    int error = OPUS_OK;
    const opus_int32 rate = static_cast<opus_int32>(kRate);
    if (l.family == 0) {
      single = opus_decoder_create(rate, l.channels, &error);
      if (single != nullptr && error == OPUS_OK) opus_decoder_ctl(single, OPUS_SET_GAIN(l.gain));
    } else {
      multi = opus_multistream_decoder_create(rate, l.channels, l.streams, l.coupled, l.mapping.data(), &error);
      if (multi != nullptr && error == OPUS_OK) opus_multistream_decoder_ctl(multi, OPUS_SET_GAIN(l.gain));
    }
    if ((single == nullptr && multi == nullptr) || error != OPUS_OK) {
      release_decoder();
      return false;
    }
    ogg_stream_reset_serialno(&stream, l.serial);
    current = index;
    decoded = 0;
    pcm.resize(static_cast<size_t>(kMaxPacketFrames) * static_cast<size_t>(l.channels));
    pcm_at = pcm_end = 0;
    return true;
  }

  // Decodes one packet of the current link into `pcm` and marks the part
  // to deliver.
  void decode_packet(const ogg_packet& packet) {
    const opus_link& l = links[static_cast<size_t>(current)];
    int got = decode(packet.packet, static_cast<opus_int32>(packet.bytes), kMaxPacketFrames);
    if (got < 0) {
      // Keep the time line: conceal the packet's duration when it is known.
      const int samples = opus_packet_get_nb_samples(packet.packet, static_cast<opus_int32>(packet.bytes),
                                                     static_cast<opus_int32>(kRate));
      got = samples > 0 && samples <= kMaxPacketFrames ? decode(nullptr, 0, samples) : 0;
      if (got < 0) got = 0;
    }
    const uint64_t first = decoded;
    decoded += static_cast<uint64_t>(got);
    const uint64_t from = std::max(first, l.skip);
    const uint64_t to = std::min(decoded, l.skip + std::min(l.frames, UINT64_MAX - l.skip));
    pcm_at = pcm_end = 0;
    if (from < to) {
      pcm_at = static_cast<size_t>(from - first);
      pcm_end = static_cast<size_t>(to - first);
    }
  }

  // Fills `pcm` with the next frames to deliver; false at the end.
  bool refill() {
    ogg_page page;
    ogg_packet packet;
    while (!finished) {
      const int got = ogg_stream_packetout(&stream, &packet);
      if (got == 1) {
        // The ID and comment headers, and empty packets (libopus would
        // conceal a whole 120 ms for one).
        if (packet.packetno < 2 || packet.bytes <= 0) continue;
        decode_packet(packet);
        if (pcm_at < pcm_end) return true;
        continue;
      }
      if (got < 0) continue;  // a hole: decoding goes on after it
      if (!next_page(&page)) break;
      if (link < 0) continue;  // pages before the first link
      if (link != current) {
        // Another link: decode it when it carries the same channel count.
        if (static_cast<size_t>(link) >= links.size() || !decodable(links[static_cast<size_t>(link)]) ||
            !start_link(link)) {
          break;
        }
      }
      if (ogg_page_serialno(&page) == links[static_cast<size_t>(current)].serial) ogg_stream_pagein(&stream, &page);
    }
    finished = true;
    return false;
  }

  // Back to the first frame of the first link.
  bool restart() {
    delivered = 0;
    finished = !rewind() || !start_link(0);
    return !finished;
  }
};

std::unique_ptr<ogg_opus_reader> ogg_opus_reader::open(const ogg_input& input) {
  std::unique_ptr<state> s(new (std::nothrow) state());
  if (s == nullptr) return nullptr;
  s->input = input;
  s->scan();
  // A first link without audio pages has no time line to place audio on.
  if (s->links.empty() || !s->links[0].has_opus || !s->links[0].start_known) return nullptr;
  if (!s->restart()) return nullptr;
  return std::unique_ptr<ogg_opus_reader>(new (std::nothrow) ogg_opus_reader(std::move(s)));
}

ogg_opus_reader::ogg_opus_reader(std::unique_ptr<state> s) : s_(std::move(s)) {}
ogg_opus_reader::~ogg_opus_reader() = default;

uint32_t ogg_opus_reader::channels() const { return static_cast<uint32_t>(s_->links[0].channels); }

uint64_t ogg_opus_reader::length() const {
  uint64_t total = 0;
  for (const opus_link& l : s_->links) {
    if (!s_->decodable(l)) break;
    total = l.frames > UINT64_MAX - total ? UINT64_MAX : total + l.frames;
  }
  return total;
}

uint64_t ogg_opus_reader::cursor() const { return s_->delivered; }

uint64_t ogg_opus_reader::read(float* out, uint64_t frames) {
  state& s = *s_;
  const size_t channels = static_cast<size_t>(s.links[0].channels);
  uint64_t done = 0;
  while (done < frames) {
    if (s.pcm_at == s.pcm_end && !s.refill()) break;
    const size_t n = static_cast<size_t>(std::min<uint64_t>(s.pcm_end - s.pcm_at, frames - done));
    std::memcpy(out + done * channels, s.pcm.data() + s.pcm_at * channels, n * channels * sizeof(float));
    s.pcm_at += n;
    done += n;
  }
  s.delivered += done;
  return done;
}

bool ogg_opus_reader::seek(uint64_t frame) {
  if (!s_->restart()) return false;
  std::vector<float> scratch(static_cast<size_t>(kMaxPacketFrames) * channels());
  while (s_->delivered < frame) {
    const uint64_t want = std::min<uint64_t>(frame - s_->delivered, kMaxPacketFrames);
    if (read(scratch.data(), want) == 0) break;
  }
  return true;
}
