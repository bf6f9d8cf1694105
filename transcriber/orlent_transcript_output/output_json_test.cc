// The JSON transcript, byte for byte over results chosen through the
// stand-in of the library's result queries; every document is also read back
// with a JSON parser.

#include "output_json.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <nlohmann/json.hpp>

#include "json_emitter.h"
#include "testing/memory_stream.h"
#include "testing/whisper_results_stand_in.h"

namespace {

using json = nlohmann::ordered_json;
using channel_buffers = std::vector<std::vector<float>>;

// One line of the document: `level` tabs, the text, a line feed.
std::string line(int level, const std::string& text) { return std::string(level, '\t') + text + "\n"; }

// Everything before the first segment, for the stand-in's default model and
// settings with the given -m path, language and translate.
std::string header(const std::string& model = "models/ggml-base.en.bin", const std::string& language = "en",
                   bool translate = false, const std::string& result_language = "en") {
  return line(0, "{") + line(1, "\"systeminfo\": \"AVX = 1 | stand-in | \",") + line(1, "\"model\": {") +
         line(2, "\"type\": \"tiny\",") + line(2, "\"multilingual\": false,") + line(2, "\"vocab\": 51864,") +
         line(2, "\"audio\": {") + line(3, "\"ctx\": 1500,") + line(3, "\"state\": 384,") +
         line(3, "\"head\": 6,") + line(3, "\"layer\": 4") + line(2, "},") + line(2, "\"text\": {") +
         line(3, "\"ctx\": 448,") + line(3, "\"state\": 384,") + line(3, "\"head\": 6,") +
         line(3, "\"layer\": 4") + line(2, "},") + line(2, "\"mels\": 80,") + line(2, "\"ftype\": 1") +
         line(1, "},") + line(1, "\"params\": {") + line(2, "\"model\": \"" + model + "\",") +
         line(2, "\"language\": \"" + language + "\",") +
         line(2, std::string("\"translate\": ") + (translate ? "true" : "false")) + line(1, "},") +
         line(1, "\"result\": {") + line(2, "\"language\": \"" + result_language + "\"") + line(1, "},") +
         line(1, "\"transcription\": [");
}

const std::string kFooter = line(1, "]") + line(0, "}");

// "timestamps" and "offsets" at `level`, each followed by a comma.
std::string times(int level, const std::string& from, const std::string& to, long long from_ms, long long to_ms) {
  return line(level, "\"timestamps\": {") + line(level + 1, "\"from\": \"" + from + "\",") +
         line(level + 1, "\"to\": \"" + to + "\"") + line(level, "},") + line(level, "\"offsets\": {") +
         line(level + 1, "\"from\": " + std::to_string(from_ms) + ",") +
         line(level + 1, "\"to\": " + std::to_string(to_ms)) + line(level, "},");
}

stand_in_result no_segments() { return stand_in_result{}; }

// 1.5-3 s " Hello." and 3-4.5 s with a quote, a backslash and control
// characters.
stand_in_result two_segments() {
  stand_in_result r;
  r.segments = {
      {150, 300, " Hello.", {{50363, "[_BEG_]", 1.0f, 150, 150}, {100, " Hello", 0.5f, 150, 250, 160}}},
      {300, 450, " \"a\\b\"\n\tc\r\b\f\x01\x1f.", {{101, " a", 0.25f, 300, 400}}, true},
  };
  return r;
}

// Full mode: "é" split over two tokens, "日" over three, a token whose start
// is unknown and a join whose second token has no end; a segment without
// tokens; a character cut off by the end of its segment.
stand_in_result token_groups() {
  stand_in_result r;
  r.segments = {
      {0, 200, " café 日",
       {
           {200, " caf", 0.75f, 0, 50, 20},
           {201, "\xC3", 0.5f, 50, 60, 55},           // first byte of é
           {202, "\xA9", 0.125f, 60, -1, 65},         // its last byte, no end: the group keeps 60
           {203, " \xE6", 0.9f, 70, 80, 75},          // " " and the lead byte of 日
           {204, "\x97", 0.8f, 80, -1, 85},           // no end
           {205, "\xA5", 0.7f, 90, 100, 95},          // 日 complete
           {206, "!", 1.0f, -1, 120, 1234567},        // start unknown: no times
           {50256, "[_EOT_]", 0.5f, 120, 120, -1},    // special tokens are listed too
       }},
      {200, 300, "", {}},
      {300, 400, " \xE6\x97", {{207, " \xE6\x97", 0.5f, 300, 400}}},
  };
  return r;
}

// 6 s of stereo: channel 0 loud at 1.5-3 s, channel 1 at 3-4.5 s.
channel_buffers stereo() {
  channel_buffers ch(2, std::vector<float>(96000, 0.0f));
  for (size_t i = 24000; i < 48000; i++) ch[0][i] = 0.5f;
  for (size_t i = 48000; i < 72000; i++) ch[1][i] = 0.5f;
  return ch;
}

const std::string kHelloTimes = times(3, "00:00:01,500", "00:00:03,000", 1500, 3000);
const std::string kQuotedTimes = times(3, "00:00:03,000", "00:00:04,500", 3000, 4500);
const std::string kQuotedText = R"(" \"a\\b\"\n\tc\r\b\f\u0001\u001f.")";

struct json_case {
  const char* name;
  stand_in_result (*result)();
  std::function<void(whisper_params&, stand_in_result&)> set;
  bool two_channels;
  std::string expected;
};

const auto kDefaults = [](whisper_params&, stand_in_result&) {};

std::vector<json_case> json_cases() {
  const std::string hello_tokens =
      line(3, "\"tokens\": [") + line(4, "{") + line(5, "\"text\": \"[_BEG_]\",") +
      times(5, "00:00:01,500", "00:00:01,500", 1500, 1500) + line(5, "\"id\": 50363,") + line(5, "\"p\": 1,") +
      line(5, "\"t_dtw\": -1") + line(4, "},") + line(4, "{") + line(5, "\"text\": \" Hello\",") +
      times(5, "00:00:01,500", "00:00:02,500", 1500, 2500) + line(5, "\"id\": 100,") + line(5, "\"p\": 0.5,") +
      line(5, "\"t_dtw\": 160") + line(4, "}");
  const std::string quoted_tokens = line(3, "\"tokens\": [") + line(4, "{") + line(5, "\"text\": \" a\",") +
                                    times(5, "00:00:03,000", "00:00:04,000", 3000, 4000) +
                                    line(5, "\"id\": 101,") + line(5, "\"p\": 0.25,") + line(5, "\"t_dtw\": -1") +
                                    line(4, "}");
  return {
      {"no segments", no_segments, kDefaults, false, header() + kFooter},
      {"segments: three members each", two_segments, kDefaults, false,
       header() + line(2, "{") + kHelloTimes + line(3, "\"text\": \" Hello.\"") + line(2, "},") + line(2, "{") +
           kQuotedTimes + line(3, "\"text\": " + kQuotedText) + line(2, "}") + kFooter},
      {"settings and result language", no_segments,
       [](whisper_params& p, stand_in_result& r) {
         p.model = "/models/a \"b\"\\c.bin";
         p.language = "auto";
         p.translate = true;
         r.lang_id = 2;
         r.model.type = "base";
         r.model.multilingual = true;
         r.model.n_vocab = 51865;
       },
       false,
       [] {
         std::string h = header("/models/a \\\"b\\\"\\\\c.bin", "auto", true, "de");
         h.replace(h.find("\"tiny\""), 6, "\"base\"");
         h.replace(h.find("false"), 5, "true");
         h.replace(h.find("51864"), 5, "51865");
         return h;
       }() + kFooter},
      {"result language without a name", no_segments, [](whisper_params&, stand_in_result& r) { r.lang_id = 99; },
       false, header("models/ggml-base.en.bin", "en", false, "") + kFooter},
      {"full: tokens of every segment", two_segments,
       [](whisper_params& p, stand_in_result&) { p.output_json = p.output_json_full = true; }, false,
       header() + line(2, "{") + kHelloTimes + line(3, "\"text\": \" Hello.\",") + hello_tokens + line(3, "]") +
           line(2, "},") + line(2, "{") + kQuotedTimes + line(3, "\"text\": " + kQuotedText + ",") +
           quoted_tokens + line(3, "]") + line(2, "}") + kFooter},
      {"full: split characters, unknown times, no tokens", token_groups,
       [](whisper_params& p, stand_in_result&) { p.output_json = p.output_json_full = true; }, false,
       header() + line(2, "{") + times(3, "00:00:00,000", "00:00:02,000", 0, 2000) +
           line(3, "\"text\": \" café 日\",") + line(3, "\"tokens\": [") +
           // " caf"
           line(4, "{") + line(5, "\"text\": \" caf\",") + times(5, "00:00:00,000", "00:00:00,500", 0, 500) +
           line(5, "\"id\": 200,") + line(5, "\"p\": 0.75,") + line(5, "\"t_dtw\": 20") + line(4, "},") +
           // "é" from two tokens: id, p, start and t_dtw of the first; the second has no end
           line(4, "{") + line(5, "\"text\": \"é\",") + times(5, "00:00:00,500", "00:00:00,600", 500, 600) +
           line(5, "\"id\": 201,") + line(5, "\"p\": 0.5,") + line(5, "\"t_dtw\": 55") + line(4, "},") +
           // " 日" from three tokens: the end of the third
           line(4, "{") + line(5, "\"text\": \" 日\",") + times(5, "00:00:00,700", "00:00:01,000", 700, 1000) +
           line(5, "\"id\": 203,") + line(5, "\"p\": 0.9,") + line(5, "\"t_dtw\": 75") + line(4, "},") +
           // start unknown: no time members
           line(4, "{") + line(5, "\"text\": \"!\",") + line(5, "\"id\": 206,") + line(5, "\"p\": 1,") +
           line(5, "\"t_dtw\": 1.23457e+06") + line(4, "},") +
           line(4, "{") + line(5, "\"text\": \"[_EOT_]\",") + times(5, "00:00:01,200", "00:00:01,200", 1200, 1200) +
           line(5, "\"id\": 50256,") + line(5, "\"p\": 0.5,") + line(5, "\"t_dtw\": -1") + line(4, "}") +
           line(3, "]") + line(2, "},") +
           // no tokens: the array closes at once
           line(2, "{") + times(3, "00:00:02,000", "00:00:03,000", 2000, 3000) + line(3, "\"text\": \"\",") +
           line(3, "\"tokens\": [") + line(3, "]") + line(2, "},") +
           // a character cut off: the group keeps the bytes, written as replacements
           line(2, "{") + times(3, "00:00:03,000", "00:00:04,000", 3000, 4000) +
           line(3, "\"text\": \" \\ufffd\\ufffd\",") + line(3, "\"tokens\": [") + line(4, "{") +
           line(5, "\"text\": \" \\ufffd\\ufffd\",") + times(5, "00:00:03,000", "00:00:04,000", 3000, 4000) +
           line(5, "\"id\": 207,") + line(5, "\"p\": 0.5,") + line(5, "\"t_dtw\": -1") + line(4, "}") +
           line(3, "]") + line(2, "}") + kFooter},
      {"diarize on stereo: speaker last", two_segments, [](whisper_params& p, stand_in_result&) { p.diarize = true; },
       true,
       header() + line(2, "{") + kHelloTimes + line(3, "\"text\": \" Hello.\",") + line(3, "\"speaker\": \"0\"") +
           line(2, "},") + line(2, "{") + kQuotedTimes + line(3, "\"text\": " + kQuotedText + ",") +
           line(3, "\"speaker\": \"1\"") + line(2, "}") + kFooter},
      {"diarize and full: tokens then speaker", two_segments,
       [](whisper_params& p, stand_in_result&) { p.diarize = p.output_json = p.output_json_full = true; }, true,
       header() + line(2, "{") + kHelloTimes + line(3, "\"text\": \" Hello.\",") + hello_tokens + line(3, "],") +
           line(3, "\"speaker\": \"0\"") + line(2, "},") + line(2, "{") + kQuotedTimes +
           line(3, "\"text\": " + kQuotedText + ",") + quoted_tokens + line(3, "],") +
           line(3, "\"speaker\": \"1\"") + line(2, "}") + kFooter},
      {"two channels without diarize: no speaker", two_segments, kDefaults, true,
       header() + line(2, "{") + kHelloTimes + line(3, "\"text\": \" Hello.\"") + line(2, "},") + line(2, "{") +
           kQuotedTimes + line(3, "\"text\": " + kQuotedText) + line(2, "}") + kFooter},
      {"tinydiarize: speaker turns", two_segments, [](whisper_params& p, stand_in_result&) { p.tinydiarize = true; },
       false,
       header() + line(2, "{") + kHelloTimes + line(3, "\"text\": \" Hello.\",") +
           line(3, "\"speaker_turn_next\": false") + line(2, "},") + line(2, "{") + kQuotedTimes +
           line(3, "\"text\": " + kQuotedText + ",") + line(3, "\"speaker_turn_next\": true") + line(2, "}") +
           kFooter},
      {"tinydiarize and full", two_segments,
       [](whisper_params& p, stand_in_result&) { p.tinydiarize = p.output_json = p.output_json_full = true; }, false,
       header() + line(2, "{") + kHelloTimes + line(3, "\"text\": \" Hello.\",") + hello_tokens + line(3, "],") +
           line(3, "\"speaker_turn_next\": false") + line(2, "},") + line(2, "{") + kQuotedTimes +
           line(3, "\"text\": " + kQuotedText + ",") + quoted_tokens + line(3, "],") +
           line(3, "\"speaker_turn_next\": true") + line(2, "}") + kFooter},
      // The driver never lets this happen; the document stays valid anyway.
      {"diarize without two channels: no dangling comma", two_segments,
       [](whisper_params& p, stand_in_result&) { p.diarize = true; }, false,
       header() + line(2, "{") + kHelloTimes + line(3, "\"text\": \" Hello.\"") + line(2, "},") + line(2, "{") +
           kQuotedTimes + line(3, "\"text\": " + kQuotedText) + line(2, "}") + kFooter},
  };
}

std::string write_json(const stand_in_result& result, const whisper_params& params, const channel_buffers& ch) {
  memory_stream out;
  output_json(stand_in_context(result), out.file(), params, ch);
  return out.text();
}

TEST(OutputJson, Documents) {
  for (const json_case& c : json_cases()) {
    SCOPED_TRACE(c.name);
    stand_in_result result = c.result();
    whisper_params params;
    c.set(params, result);
    const std::string text = write_json(result, params, c.two_channels ? stereo() : channel_buffers{});
    EXPECT_EQ(text, c.expected);
    EXPECT_TRUE(json::accept(text)) << text;
  }
}

// What a parser reads back: the texts as the library gave them, every
// member in place.
TEST(OutputJson, ParsedBackAsWritten) {
  stand_in_result result = two_segments();
  whisper_params params;
  params.output_json = params.output_json_full = params.diarize = true;
  params.model = "m\x02.bin";
  const json doc = json::parse(write_json(result, params, stereo()));

  EXPECT_EQ(doc["systeminfo"], kStandInSystemInfo);
  EXPECT_EQ(doc["params"]["model"], "m\x02.bin");
  ASSERT_EQ(doc["transcription"].size(), 2u);
  const json& second = doc["transcription"][1];
  EXPECT_EQ(second["text"], result.segments[1].text);
  EXPECT_EQ(second["offsets"]["from"], 3000);
  EXPECT_EQ(second["speaker"], "1");
  std::vector<std::string> keys;
  for (const auto& member : second.items()) keys.push_back(member.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"timestamps", "offsets", "text", "tokens", "speaker"}));
  EXPECT_EQ(doc["transcription"][0]["tokens"][1]["p"], 0.5);
}

TEST(JsonEscape, Texts) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"", ""},
      {"plain text, 1.5", "plain text, 1.5"},
      {"\"", "\\\""},
      {"\\", "\\\\"},
      {"a\nb\rc\td\be\ff", "a\\nb\\rc\\td\\be\\ff"},
      {"\x01\x0b\x1b\x1f", "\\u0001\\u000b\\u001b\\u001f"},
      {" \x7f/", " \x7f/"},  // DEL and the slash need no escape
      {"é日😀", "é日😀"},
      {"\xC3", "\\ufffd"},                   // lead byte at the end
      {"\xA9x", "\\ufffdx"},                 // stray continuation byte
      {"\xE6\x97x", "\\ufffd\\ufffdx"},      // cut short before another character
      {"\xC0\xAF", "\\ufffd\\ufffd"},        // overlong "/"
      {"\xED\xA0\x80", "\\ufffd\\ufffd\\ufffd"},  // surrogate
      {"\xF4\x90\x80\x80", "\\ufffd\\ufffd\\ufffd\\ufffd"},  // above U+10FFFF
      {"\xFF", "\\ufffd"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_escape(c.text), c.expected) << "input bytes: " << c.text;
    EXPECT_TRUE(json::accept("\"" + json_escape(c.text) + "\"")) << c.text;
  }
  EXPECT_EQ(json_escape(static_cast<const char*>(nullptr)), "");
}

TEST(JsonEmitter, NonFiniteNumbersStayValid) {
  memory_stream out;
  json_emitter emitter(out.file());
  emitter.begin_document();
  emitter.floating("a", 0.973251);
  emitter.floating("b", 1e-05);
  emitter.floating("c", std::numeric_limits<double>::quiet_NaN());
  emitter.floating("d", std::numeric_limits<double>::infinity(), true);
  emitter.end_document();
  EXPECT_EQ(out.text(), "{\n\t\"a\": 0.973251,\n\t\"b\": 1e-05,\n\t\"c\": null,\n\t\"d\": null\n}\n");
  EXPECT_TRUE(json::accept(out.text()));
}

TEST(Utf8TrailingBytesNeeded, Texts) {
  const struct {
    std::string text;
    int32_t expected;
  } cases[] = {
      {"", 0},
      {"abc", 0},
      {"\xC3", 1},
      {"caf\xC3\xA9", 0},
      {"\xE6", 2},
      {"\xE6\x97", 1},
      {"\xE6\x97\xA5", 0},
      {"\xF0", 3},
      {"\xF0\x9F", 2},
      {"\xF0\x9F\x98", 1},
      {"\xF0\x9F\x98\x80", 0},
      {"\xA9", 0},                 // continuation bytes only
      {"\x80\x80\x80", 0},
      {"\xC3\xA9\xA9", 0},         // one continuation byte too many
      {"a\xF8\x80", 0},            // no valid lead byte
      {"\xFF", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(utf8_trailing_bytes_needed(c.text), c.expected) << "bytes: " << c.text;
}

}  // namespace
