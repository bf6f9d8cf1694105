#include "ogg_opus_reader.h"

#include <gtest/gtest.h>

#include <ogg/ogg.h>
#include <opus_multistream.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Three tones whose pattern repeats only every second, so that the best
// alignment of a decode with it is unique.
double tones(double t) {
  return 0.3 * std::sin(2 * M_PI * 311 * t) + 0.2 * std::sin(2 * M_PI * 1129 * t) + 0.1 * std::sin(2 * M_PI * 2971 * t);
}

// One link of a stream the tests write: its ID header fields, its audio
// (20 ms packets of the tones), and what the granule positions claim.
struct link_shape {
  int channels = 1;
  int family = 0;   // 0, or 255 with one uncoupled stream per channel
  int pre_skip = -1;  // -1: the encoder's own lookahead
  int gain = 0;      // Q7.8 dB
  int version = 1;
  int packets = 50;
  int end_trim = 0;      // 48 kHz samples the last granule leaves out
  int64_t offset = 0;    // added to every granule: a stream that starts later
  bool tags = true;      // a comment header
  int mapping_entry = -1;  // replaces the first mapping table entry when >= 0
  uint32_t serial = 1000;
};

constexpr int kPacket48 = 960;  // 20 ms at 48 kHz

int lookahead(int channels) {
  int error = 0;
  OpusEncoder* e = opus_encoder_create(48000, std::min(channels, 2), OPUS_APPLICATION_AUDIO, &error);
  int samples = 0;
  opus_encoder_ctl(e, OPUS_GET_LOOKAHEAD(&samples));
  opus_encoder_destroy(e);
  return samples;
}

struct page_out {
  std::vector<std::string> pages;
  void take(const ogg_page& p) {
    pages.push_back(std::string(reinterpret_cast<const char*>(p.header), p.header_len) +
                    std::string(reinterpret_cast<const char*>(p.body), p.body_len));
  }
};

// Sets the checksum of a page changed in place.
void reseal(std::string& page) {
  const size_t body = 27 + uint8_t(page[26]);
  ogg_page og = {reinterpret_cast<unsigned char*>(&page[0]), long(body), reinterpret_cast<unsigned char*>(&page[body]),
                 long(page.size() - body)};
  ogg_page_checksum_set(&og);
}

std::string bytes_of(const std::vector<std::string>& pages) {
  std::string all;
  for (const std::string& p : pages) all += p;
  return all;
}

// The pages of one link.
std::vector<std::string> write_link(const link_shape& shape) {
  int error = 0;
  const int streams = shape.family == 0 ? 1 : shape.channels;
  const int coupled = shape.family == 0 ? shape.channels - 1 : 0;
  unsigned char mapping[8] = {0, 1, 2, 3, 4, 5, 6, 7};
  OpusMSEncoder* enc = opus_multistream_encoder_create(48000, shape.channels, streams, coupled, mapping,
                                                       OPUS_APPLICATION_AUDIO, &error);
  opus_multistream_encoder_ctl(enc, OPUS_SET_BITRATE(48000 * shape.channels));
  const int pre_skip = shape.pre_skip >= 0 ? shape.pre_skip : lookahead(shape.channels);

  std::string head = "OpusHead";
  head += char(shape.version);
  head += char(shape.channels);
  head += char(pre_skip & 0xff);
  head += char(pre_skip >> 8);
  head += std::string("\x80\xbb\x00\x00", 4);  // 48000 Hz input
  head += char(shape.gain & 0xff);
  head += char((shape.gain >> 8) & 0xff);
  head += char(shape.family);
  if (shape.family != 0) {
    head += char(streams);
    head += char(coupled);
    for (int c = 0; c < shape.channels; c++) head += char(c == 0 && shape.mapping_entry >= 0 ? shape.mapping_entry : c);
  }

  ogg_stream_state os;
  ogg_stream_init(&os, static_cast<int>(shape.serial));
  page_out out;
  ogg_page page;
  ogg_packet packet = {};
  packet.packet = reinterpret_cast<unsigned char*>(&head[0]);
  packet.bytes = static_cast<long>(head.size());
  packet.b_o_s = 1;
  ogg_stream_packetin(&os, &packet);
  while (ogg_stream_flush(&os, &page)) out.take(page);

  std::string tags =
      shape.tags ? std::string("OpusTags\x04\x00\x00\x00test\x00\x00\x00\x00", 20) : std::string("Xyzzy", 5);
  packet = {};
  packet.packet = reinterpret_cast<unsigned char*>(&tags[0]);
  packet.bytes = static_cast<long>(tags.size());
  packet.packetno = 1;
  ogg_stream_packetin(&os, &packet);
  while (ogg_stream_flush(&os, &page)) out.take(page);

  std::vector<float> pcm(kPacket48 * shape.channels);
  unsigned char data[4000];
  int64_t granule = shape.offset;
  for (int p = 0; p < shape.packets; p++) {
    for (int i = 0; i < kPacket48; i++) {
      for (int c = 0; c < shape.channels; c++) {
        pcm[i * shape.channels + c] = float(tones((p * kPacket48 + i) / 48000.0));
      }
    }
    const int size = opus_multistream_encode_float(enc, pcm.data(), kPacket48, data, sizeof data);
    granule += kPacket48;
    const bool last = p + 1 == shape.packets;
    packet = {};
    packet.packet = data;
    packet.bytes = size;
    packet.granulepos = last ? granule - shape.end_trim : granule;
    packet.e_o_s = last;
    packet.packetno = 2 + p;
    ogg_stream_packetin(&os, &packet);
    while (ogg_stream_pageout(&os, &page)) out.take(page);
  }
  while (ogg_stream_flush(&os, &page)) out.take(page);
  ogg_stream_clear(&os);
  opus_multistream_encoder_destroy(enc);
  return out.pages;
}

// Bytes in memory as the reader's input.
struct memory_input {
  std::string bytes;
  size_t at = 0;

  ogg_input input() { return {this, read, rewind}; }
  static size_t read(void* user, unsigned char* out, size_t n) {
    memory_input* m = static_cast<memory_input*>(user);
    n = std::min(n, m->bytes.size() - m->at);
    std::memcpy(out, m->bytes.data() + m->at, n);
    m->at += n;
    return n;
  }
  static bool rewind(void* user) {
    static_cast<memory_input*>(user)->at = 0;
    return true;
  }
};

struct decode_result {
  bool opened = false;
  uint32_t channels = 0;
  uint64_t length = 0;
  std::vector<float> frames;  // interleaved
};

decode_result decode(const std::string& bytes, uint64_t piece = 1000) {
  decode_result d;
  memory_input in{bytes};
  std::unique_ptr<ogg_opus_reader> reader = ogg_opus_reader::open(in.input());
  if (reader == nullptr) return d;
  d.opened = true;
  d.channels = reader->channels();
  d.length = reader->length();
  std::vector<float> buffer(piece * d.channels);
  for (;;) {
    const uint64_t got = reader->read(buffer.data(), piece);
    if (got == 0) break;
    d.frames.insert(d.frames.end(), buffer.begin(), buffer.begin() + got * d.channels);
    EXPECT_EQ(reader->cursor(), d.frames.size() / d.channels);
  }
  return d;
}

// The length the granules give a link, in 16 kHz frames: the 48 kHz samples
// from the end of the pre-skip to the last granule, both ends rounded up to
// the 16 kHz frame they fall in.
uint64_t claimed(const link_shape& shape) {
  const int64_t pre = shape.pre_skip >= 0 ? shape.pre_skip : lookahead(shape.channels);
  const int64_t end = int64_t(shape.packets) * kPacket48 - shape.end_trim;
  return uint64_t((end + 2) / 3 - (pre + 2) / 3);
}

// Where channel 0 of `d` best lines up with the tones at 16 kHz: the lag (in
// 16 kHz frames) of the tones' time at which the decode starts.
int best_lag(const decode_result& d) {
  constexpr int kMaxLag = 1300;
  const size_t n = std::min<size_t>(d.frames.size() / d.channels, 8000);
  std::vector<double> reference(n + 2 * kMaxLag);
  for (size_t k = 0; k < reference.size(); k++) reference[k] = tones((double(k) - kMaxLag) / 16000.0);
  int best = 0;
  double best_score = -1e30;
  for (int lag = -kMaxLag; lag <= kMaxLag; lag++) {
    double score = 0;
    for (size_t j = 400; j < n; j++) score += d.frames[j * d.channels] * reference[j + lag + kMaxLag];
    if (score > best_score) best_score = score, best = lag;
  }
  return best;
}

double rms(const decode_result& d) {
  double sum = 0;
  for (float x : d.frames) sum += double(x) * x;
  return d.frames.empty() ? 0 : std::sqrt(sum / d.frames.size());
}

TEST(OggOpusReaderTest, LinksDecodeAtTheirPlaceAndLength) {
  const int mono_lookahead = lookahead(1);
  const struct {
    const char* name;
    link_shape shape;
  } cases[] = {
      {"mono", {}},
      {"stereo", {2}},
      {"a pre-skip beyond the lookahead, not a multiple of 3", {1, 0, 1000}},
      {"a pre-skip of 3840", {1, 0, 3840}},
      {"the last granule trims the end", {1, 0, -1, 0, 1, 50, 5000}},
      {"granules from 1 s on (a stream cut from a longer one)", {1, 0, -1, 0, 1, 50, 0, 48000}},
      {"three channels of mapping family 255", {3, 255}},
      {"one packet", {1, 0, -1, 0, 1, 1}},
  };
  for (const auto& c : cases) {
    const decode_result d = decode(bytes_of(write_link(c.shape)));
    ASSERT_TRUE(d.opened) << c.name;
    EXPECT_EQ(d.channels, uint32_t(c.shape.channels)) << c.name;
    EXPECT_EQ(d.length, claimed(c.shape)) << c.name;
    EXPECT_EQ(d.frames.size(), d.length * d.channels) << c.name;
    if (c.shape.packets > 10) {
      // The decode starts where the pre-skip ends: with the encoder's
      // lookahead as pre-skip, at the first input sample.
      const int pre = c.shape.pre_skip >= 0 ? c.shape.pre_skip : lookahead(c.shape.channels);
      EXPECT_NEAR(best_lag(d), (pre - mono_lookahead) / 3.0, 1.0) << c.name;
      EXPECT_NEAR(rms(d), std::sqrt((0.09 + 0.04 + 0.01) / 2), 0.03) << c.name;
    }
  }
}

TEST(OggOpusReaderTest, OutputGainScalesTheDecode) {
  const decode_result plain = decode(bytes_of(write_link({})));
  link_shape louder;
  louder.gain = 1541;  // +6.02 dB in Q7.8: twice the amplitude
  link_shape softer;
  softer.gain = -1541;
  const decode_result up = decode(bytes_of(write_link(louder)));
  const decode_result down = decode(bytes_of(write_link(softer)));
  ASSERT_TRUE(plain.opened && up.opened && down.opened);
  EXPECT_NEAR(rms(up) / rms(plain), 2.0, 0.01);
  EXPECT_NEAR(rms(down) / rms(plain), 0.5, 0.005);
}

TEST(OggOpusReaderTest, ChainsAndMultiplexedStreams) {
  link_shape first;
  link_shape second;
  second.serial = 2000;
  second.packets = 30;
  link_shape stereo_second = second;
  stereo_second.channels = 2;
  link_shape no_tags_second = second;
  no_tags_second.tags = false;
  const std::string one = bytes_of(write_link(first));
  const decode_result alone = decode(one);

  // Two links of one layout play one after the other.
  const decode_result chain = decode(one + bytes_of(write_link(second)));
  ASSERT_TRUE(chain.opened);
  EXPECT_EQ(chain.length, claimed(first) + claimed(second));
  EXPECT_EQ(chain.frames.size(), chain.length);
  EXPECT_TRUE(std::equal(alone.frames.begin(), alone.frames.end(), chain.frames.begin()));

  // The same file twice (one serial number for both links).
  const decode_result twice = decode(one + one);
  EXPECT_EQ(twice.length, 2 * claimed(first));
  EXPECT_EQ(twice.frames.size(), twice.length);

  // A link with another channel count, or without a comment header, ends
  // the stream where it begins.
  for (const std::string& tail : {bytes_of(write_link(stereo_second)), bytes_of(write_link(no_tags_second))}) {
    const decode_result ended = decode(one + tail);
    ASSERT_TRUE(ended.opened);
    EXPECT_EQ(ended.length, claimed(first));
    EXPECT_EQ(ended.frames, alone.frames);
  }

  // Another logical stream's pages between the Opus ones are passed over:
  // its header page among the first link's, its data after every page.
  std::vector<std::string> opus = write_link(first);
  link_shape other_spec;
  other_spec.serial = 77;
  std::vector<std::string> other = write_link(other_spec);
  other[0].replace(28, 8, "fishhead");  // not an Opus stream
  reseal(other[0]);
  std::vector<std::string> mixed = {other[0], opus[0]};
  for (size_t i = 1; i < std::max(opus.size(), other.size()); i++) {
    if (i < other.size()) mixed.push_back(other[i]);
    if (i < opus.size()) mixed.push_back(opus[i]);
  }
  const decode_result multiplexed = decode(bytes_of(mixed));
  ASSERT_TRUE(multiplexed.opened);
  EXPECT_EQ(multiplexed.length, alone.length);
  EXPECT_EQ(multiplexed.frames, alone.frames);
}

TEST(OggOpusReaderTest, SeekDecodesFromTheStart) {
  const std::string bytes = bytes_of(write_link({}));
  const decode_result whole = decode(bytes);
  memory_input in{bytes};
  std::unique_ptr<ogg_opus_reader> reader = ogg_opus_reader::open(in.input());
  ASSERT_NE(reader, nullptr);
  std::vector<float> part(500);
  for (uint64_t frame : {uint64_t(7000), uint64_t(123), uint64_t(0)}) {
    ASSERT_TRUE(reader->seek(frame)) << frame;
    EXPECT_EQ(reader->cursor(), frame);
    ASSERT_EQ(reader->read(part.data(), part.size()), part.size()) << frame;
    EXPECT_TRUE(std::equal(part.begin(), part.end(), whole.frames.begin() + frame)) << frame;
  }
}

TEST(OggOpusReaderTest, InputsWithoutAnOpusStreamAreRefused) {
  link_shape later_version;
  later_version.version = 16;
  link_shape no_tags;
  no_tags.tags = false;
  link_shape no_audio;
  no_audio.packets = 0;
  link_shape bad_mapping;
  bad_mapping.channels = 2;
  bad_mapping.family = 255;
  bad_mapping.mapping_entry = 2;  // two streams: entries 0 and 1 only
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"no bytes", ""},
      {"not Ogg", std::string(5000, 'x')},
      {"a later major version", bytes_of(write_link(later_version))},
      {"no comment header", bytes_of(write_link(no_tags))},
      {"no audio page", bytes_of(write_link(no_audio))},
      {"a mapping entry past the streams", bytes_of(write_link(bad_mapping))},
      {"the ID header alone", write_link({})[0]},
  };
  for (const auto& c : cases) EXPECT_FALSE(decode(c.bytes).opened) << c.name;
}

// Damage the reader outlives: a lost page, a packet libopus refuses, pages
// cut short. Each decodes what is there, within the claimed length.
TEST(OggOpusReaderTest, DamagedStreamsDeliverWhatIsThere) {
  const std::vector<std::string> pages = write_link({1, 0, -1, 0, 1, 200});
  const decode_result whole = decode(bytes_of(pages));
  ASSERT_GT(pages.size(), 6u);

  std::vector<std::string> hole = pages;
  hole.erase(hole.begin() + 3);
  const decode_result with_hole = decode(bytes_of(hole));
  ASSERT_TRUE(with_hole.opened);
  EXPECT_EQ(with_hole.length, whole.length);
  EXPECT_LT(with_hole.frames.size(), whole.frames.size());
  EXPECT_GT(with_hole.frames.size(), whole.frames.size() / 2);

  const std::string all = bytes_of(pages);
  const decode_result cut = decode(all.substr(0, all.size() / 2));
  ASSERT_TRUE(cut.opened);  // the last page left claims the length
  EXPECT_LE(cut.frames.size(), cut.length);
  EXPECT_GT(cut.frames.size(), 0u);

  // Garbled packet bytes after the first audio page (which places the
  // audio), the pages' checksums made right again: libopus refuses some
  // packets, conceals them, and decoding goes on.
  std::vector<std::string> garbled = pages;
  for (size_t p = 3; p < garbled.size(); p += 2) {
    std::string& page = garbled[p];
    for (size_t i = 27 + uint8_t(page[26]); i < page.size(); i += 3) page[i] = char(page[i] ^ 0x5a);
    reseal(page);
  }
  const decode_result damaged = decode(bytes_of(garbled));
  ASSERT_TRUE(damaged.opened);
  EXPECT_EQ(damaged.length, whole.length);
  EXPECT_GT(damaged.frames.size(), whole.frames.size() / 2);
  EXPECT_LE(damaged.frames.size(), damaged.length);
}

}  // namespace
