// The extension called directly, with the stand-in dispatch library.

#include "whisper_vorrel.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/encoder_dir.h"
#include "testing/float16_reference.h"

namespace {

const std::string kStandin = ORLENT_STANDIN;

// A small program: 4 frames x 3 bands in, 7 positional values, 30 out.
constexpr size_t kFrames = 4, kBands = 3, kMel = kFrames * kBands, kPos = 7, kOut = 30;

// The stand-in's "mix" rule, from the floats the extension was given.
std::vector<float> mix_of(const std::vector<float>& mel, const std::vector<uint16_t>& pos,
                          size_t out_count) {
  std::vector<float> out(out_count);
  for (size_t i = 0; i < out_count; ++i) {
    // Both inputs wrap round independently: with 12 mel and 7 positional values, out[13] combines
    // mel[1] and pos[6]. The window is rounded to half precision before the arithmetic because the
    // extension narrows it before handing it over, and the result is rounded again because it
    // comes back as halves. Following both roundings lets the tests compare floats for exact
    // equality.
    const float m = widen(narrow(mel[i % mel.size()]));
    out[i] = widen(narrow(m - 2.0f * widen(pos[i % pos.size()])));
  }
  return out;
}

std::vector<float> window(float base) {
  std::vector<float> mel(kMel);
  // Band-major: bands rows of frames values.
  for (size_t b = 0; b < kBands; ++b) {
    // The 12 values are all different, since a band spans 0.75 and bands lie 1.5 apart, so a
    // misplaced value changes the comparison. With base 0.125, frame 3 of band 2 is 0.125 + 0.75 -
    // 3.0 = -2.125, at index 11.
    for (size_t f = 0; f < kFrames; ++f) mel[b * kFrames + f] = base + 0.25f * f - 1.5f * b;
  }
  return mel;
}

// Environment for one test: the stand-in and its records.
struct standin_env {
  // The second argument lets a test name another library, such as one lacking an entry point or a
  // path that does not exist.
  explicit standin_env(const encoder_dir& d, const std::string& dylib = kStandin)
      : lib("VORREL_DYLIB", dylib.c_str()),
        log("VORREL_STANDIN_LOG", d.log_path().c_str()),
        dump("VORREL_STANDIN_DUMP", d.dump_dir().c_str()) {}
  scoped_env lib, log, dump;
};

TEST(VorrelInit, CompilesOnceAndFeedsThePositionsOnce) {
  encoder_dir d(kMel, kPos, kOut);
  standin_env env(d);
  stderr_capture err;
  whisper_vorrel_context* ctx = whisper_vorrel_init(d.dir().c_str(), kOut);
  EXPECT_EQ(err.finish(), "vorrel: encoder ready (mel=mel_in pos=pos_in out=enc_out)\n");
  ASSERT_NE(ctx, nullptr);
  EXPECT_NE(ctx->program, nullptr);
  EXPECT_EQ(ctx->mel_port, "mel_in");
  EXPECT_EQ(ctx->pos_port, "pos_in");
  EXPECT_EQ(ctx->out_port, "enc_out");
  EXPECT_EQ(ctx->mel_count, kMel);
  EXPECT_EQ(ctx->pos_count, kPos);
  EXPECT_EQ(ctx->out_count, kOut);
  // The whole list is compared, so an execute or a second set_input during set-up would fail here.
  // The 7 counts values; compile is given sizes in bytes, 14 for this port.
  EXPECT_EQ(d.calls(), (std::vector<std::string>{d.compile_record(1), "set_input P1 pos_in 7"}));
  // The second argument is the ordinal of the set_input call, so this is the first one.
  EXPECT_EQ(d.dumped(1, 1, "pos_in"), test_positions(kPos));

  whisper_vorrel_free(ctx);
  EXPECT_EQ(d.calls().back(), "release P1");
  // Compile, set_input and release: freeing adds exactly one call.
  EXPECT_EQ(d.calls().size(), 3u);
}

TEST(VorrelEncode, SendsTheWindowAndWidensTheOutput) {
  encoder_dir d(kMel, kPos, kOut);
  standin_env env(d);
  whisper_vorrel_context* ctx = whisper_vorrel_init(d.dir().c_str(), kOut);
  ASSERT_NE(ctx, nullptr);

  // Two passes with different windows: each goes through set input,
  // execute, get output; the positions are not sent again.
  for (float base : {0.125f, -7.0f}) {
    const std::vector<float> mel = window(base);
    // Two floats longer than the program's output and filled with a marker. The pass is told the
    // capacity is 32 but must write only the 30 values of out_count.
    std::vector<float> out(kOut + 2, 1234.0f);
    stderr_capture err;
    EXPECT_TRUE(whisper_vorrel_encode(ctx, kFrames, kBands, mel.data(), out.data(), kOut + 2));
    EXPECT_EQ(err.finish(), "");
    std::vector<float> expected = mix_of(mel, test_positions(kPos), kOut);
    expected.push_back(1234.0f);  // beyond the output count: untouched
    expected.push_back(1234.0f);
    EXPECT_EQ(out, expected) << "base " << base;
  }
  EXPECT_EQ(d.calls(), (std::vector<std::string>{
                           d.compile_record(1), "set_input P1 pos_in 7",
                           "set_input P1 mel_in 12", "execute P1", "get_output P1 enc_out 30",
                           "set_input P1 mel_in 12", "execute P1", "get_output P1 enc_out 30"}));
  std::vector<uint16_t> sent;
  for (float v : window(-7.0f)) sent.push_back(narrow(v));
  // The positions were set_input call 1 and the first window call 2, so the second window is call
  // 3. The comparison is on the half-precision bits that were sent, not on widened floats.
  EXPECT_EQ(d.dumped(1, 3, "mel_in"), sent);
  whisper_vorrel_free(ctx);
}

TEST(VorrelEncode, RefusesAWindowOfAnotherSize) {
  encoder_dir d(kMel, kPos, kOut);
  standin_env env(d);
  whisper_vorrel_context* ctx = whisper_vorrel_init(d.dir().c_str(), kOut);
  ASSERT_NE(ctx, nullptr);
  // Set-up has already made its own calls, so the refusals are measured against this count rather
  // than against an empty log.
  const size_t calls_before = d.calls().size();

  // Encode compares only the product of frames and bands with the declared 12, so each case
  // changes the product: 3 x 3 = 9, 4 x 4 = 16 and 0 x 3 = 0.
  struct {
    int64_t frames, bands;
    const char* message;
  } cases[] = {
      {kFrames - 1, kBands, "vorrel: mel size 9 != 12\n"},
      {kFrames, kBands + 1, "vorrel: mel size 16 != 12\n"},
      {0, kBands, "vorrel: mel size 0 != 12\n"},
  };
  for (const auto& c : cases) {
    const std::vector<float> mel(c.frames * c.bands, 1.0f);
    // The fill value shows that a refused pass leaves the output as it was.
    std::vector<float> out(kOut, 42.0f);
    stderr_capture err;
    EXPECT_FALSE(whisper_vorrel_encode(ctx, c.frames, c.bands, mel.data(), out.data(), kOut));
    EXPECT_EQ(err.finish(), c.message);
    EXPECT_EQ(out, std::vector<float>(kOut, 42.0f)) << c.message;
  }
  EXPECT_EQ(d.calls().size(), calls_before) << "nothing may reach the dispatch library";
  whisper_vorrel_free(ctx);
}

TEST(VorrelEncode, RefusesAnOutputLargerThanTheEncoderOutput) {
  // A reduced audio context shrinks the library's encoder output after
  // set-up; the pass must not write past it.
  encoder_dir d(kMel, kPos, kOut);
  standin_env env(d);
  whisper_vorrel_context* ctx = whisper_vorrel_init(d.dir().c_str(), kOut);
  ASSERT_NE(ctx, nullptr);
  const size_t calls_before = d.calls().size();
  // The window has the right size, so the pass gets beyond the mel check and is refused for the
  // output alone: 30 values against room for 29.
  const std::vector<float> mel = window(0.0f);
  std::vector<float> out(kOut - 1, 42.0f);
  stderr_capture err;
  EXPECT_FALSE(whisper_vorrel_encode(ctx, kFrames, kBands, mel.data(), out.data(), kOut - 1));
  EXPECT_EQ(err.finish(), "vorrel: out size 30 exceeds encoder output 29\n");
  EXPECT_EQ(out, std::vector<float>(kOut - 1, 42.0f));
  EXPECT_EQ(d.calls().size(), calls_before);
  whisper_vorrel_free(ctx);
}

TEST(VorrelFree, IgnoresNull) {
  // There is no result to compare; returning normally is the whole check.
  whisper_vorrel_free(nullptr);
  SUCCEED();
}

// Set-up failures: message, and what reached the dispatch library.
struct setup_case {
  const char* name;
  std::string ports;                 // ports.txt text ("" keeps the default)
  bool remove_ports = false;
  std::string program = "mix";
  long pos_values = kPos;            // values written to pos.f16, -1: no file
  const char* dylib_variant = "";    // "" for the full stand-in
  std::string message;               // %DIR% stands for the directory
  std::vector<std::string> calls;    // %COMPILE% stands for the compile record
};

std::string expand(std::string text, const encoder_dir& d) {
  for (auto [key, value] : {std::pair<std::string, std::string>{"%DIR%", d.dir()},
                            {"%COMPILE%", d.compile_record(1)},
                            {"%COMPILE-%", "compile -" + d.compile_record(1).substr(10)}}) {
    // The search restarts at the beginning after each replacement, so a value must not contain its
    // own key or the loop would not end. For the third key, substr(10) cuts "compile P1" off the
    // record, leaving a "-" where a failed compile has no program number.
    for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, key.size(), value);
  }
  return text;
}

TEST(VorrelInit, Failures) {
  // The expected calls follow the stage that fails. Symbol and ports.txt failures come before
  // compile and leave no calls, a failed compile has no program to release, and a pos.f16 failure
  // comes after compile, so the program must be released. In the long-name case "%255s" takes 255
  // letters and "%zu" then meets the last "m", so the pair is malformed and nothing is printed.
  const std::vector<setup_case> cases = {
      {"no ports.txt", "", true, "mix", kPos, "", "vorrel: no ports.txt in %DIR%\n", {}},
      {"two pairs", "mel_in 12\npos_in 7\n", false, "mix", kPos, "", "", {}},
      {"a count that is not a number", "mel_in 12 pos_in seven enc_out 30", false, "mix", kPos,
       "", "", {}},
      {"a name longer than 255 characters", std::string(256, 'm') + " 12 pos_in 7 enc_out 30",
       false, "mix", kPos, "", "", {}},
      {"empty ports.txt", "\n", false, "mix", kPos, "", "", {}},
      {"output larger than the encoder output", "mel_in 12 pos_in 7 enc_out 31", false, "mix",
       kPos, "", "vorrel: out size 31 exceeds encoder output 30\n", {}},
      {"a negative count", "mel_in -1 pos_in 7 enc_out 30", false, "mix", kPos, "",
       "vorrel: mel_in size 18446744073709551615 too large\n", {}},
      {"compile fails", "", false, "no such program", kPos, "", "vorrel: compile failed\n",
       {"%COMPILE-%", "error - unknown program in %DIR%/model.mil"}},
      {"no pos.f16", "", false, "mix", -1, "", "vorrel: pos.f16 read failed\n",
       {"%COMPILE%", "release P1"}},
      {"pos.f16 one value short", "", false, "mix", kPos - 1, "", "vorrel: pos.f16 read failed\n",
       {"%COMPILE%", "release P1"}},
      {"empty pos.f16", "", false, "mix", 0, "", "vorrel: pos.f16 read failed\n",
       {"%COMPILE%", "release P1"}},
      {"no compile entry point", "", false, "mix", kPos, "_no_compile",
       "vorrel: missing dispatch symbols\n", {}},
      {"no set-input entry point", "", false, "mix", kPos, "_no_set_input",
       "vorrel: missing dispatch symbols\n", {}},
      {"no execute entry point", "", false, "mix", kPos, "_no_execute",
       "vorrel: missing dispatch symbols\n", {}},
      {"no get-output entry point", "", false, "mix", kPos, "_no_get_output",
       "vorrel: missing dispatch symbols\n", {}},
      {"no release entry point", "", false, "mix", kPos, "_no_release",
       "vorrel: missing dispatch symbols\n", {}},
  };
  for (const setup_case& c : cases) {
    encoder_dir d(kMel, kPos, kOut, c.program);
    // An empty string means the default file stays, which is why the "empty ports.txt" case writes
    // a lone newline.
    if (!c.ports.empty()) d.put("ports.txt", c.ports);
    if (c.remove_ports) std::remove((d.dir() + "/ports.txt").c_str());
    // A missing file and an empty one are separate cases: the first fails in fopen, the second
    // opens but yields 0 of the 7 values. Both end in the same message.
    if (c.pos_values < 0) {
      std::remove((d.dir() + "/pos.f16").c_str());
    } else {
      d.put("pos.f16", halves_bytes(test_positions(c.pos_values)));
    }
    const std::string dylib = std::string(ORLENT_STANDIN_DIR) + "/liborlent_ane_standin" +
                              c.dylib_variant + ORLENT_SHARED_SUFFIX;
    standin_env env(d, dylib);
    stderr_capture err;
    whisper_vorrel_context* ctx = whisper_vorrel_init(d.dir().c_str(), kOut);
    EXPECT_EQ(ctx, nullptr) << c.name;
    EXPECT_EQ(err.finish(), expand(c.message, d)) << c.name;
    std::vector<std::string> calls;
    for (const std::string& call : c.calls) calls.push_back(expand(call, d));
    EXPECT_EQ(d.calls(), calls) << c.name;
  }
}

TEST(VorrelInit, WithoutTheDispatchLibraryPath) {
  encoder_dir d(kMel, kPos, kOut);
  standin_env env(d);
  // Declared after env so that it overrides the path env has just set, while the log stays in
  // place to show that nothing was called.
  scoped_env unset("VORREL_DYLIB", nullptr);
  stderr_capture err;
  EXPECT_EQ(whisper_vorrel_init(d.dir().c_str(), kOut), nullptr);
  EXPECT_EQ(err.finish(), "vorrel: set VORREL_DYLIB to libane_e5rt_dispatch.dylib\n");
  EXPECT_EQ(d.calls(), std::vector<std::string>{});
}

TEST(VorrelInit, WhenTheDispatchLibraryCannotBeLoaded) {
  encoder_dir d(kMel, kPos, kOut);
  const std::string missing = d.dir() + "/libnone.so";
  standin_env env(d, missing);
  stderr_capture err;
  EXPECT_EQ(whisper_vorrel_init(d.dir().c_str(), kOut), nullptr);
  // The loader's own words for the failure.
  ASSERT_EQ(dlopen(missing.c_str(), RTLD_NOW | RTLD_LOCAL), nullptr);
  // The wording belongs to the platform's loader, so the same load is repeated here to obtain it.
  // dlerror describes the most recent failure, so it is read straight after that dlopen.
  const std::string why = dlerror();
  EXPECT_EQ(err.finish(), "vorrel: dlopen(" + missing + ") failed: " + why + "\n");
  EXPECT_NE(why.find(missing), std::string::npos) << why;
}

TEST(VorrelInit, PortsMaySpreadOverAnyBlanksAndCarryTrailingText) {
  encoder_dir d(kMel, kPos, kOut);
  // Both "%255s" and "%zu" skip leading white space, newlines included, so line breaks carry no
  // meaning. Reading stops after the third pair, and the text behind 30 is not looked at.
  d.put("ports.txt", "\n  mel_in\n12\t\tpos_in 7\n\nenc_out\n30 anything after the third pair\n");
  standin_env env(d);
  stderr_capture err;
  whisper_vorrel_context* ctx = whisper_vorrel_init(d.dir().c_str(), kOut);
  EXPECT_EQ(err.finish(), "vorrel: encoder ready (mel=mel_in pos=pos_in out=enc_out)\n");
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(d.calls().front(), d.compile_record(1));
  whisper_vorrel_free(ctx);
}

TEST(VorrelInit, ExtraPositionalValuesAreIgnored) {
  encoder_dir d(kMel, kPos, kOut);
  // One value and one stray byte too many: init asks fread for exactly 7 values and does not check
  // for the end of the file.
  d.put("pos.f16", halves_bytes(test_positions(kPos + 1)) + "x");
  standin_env env(d);
  whisper_vorrel_context* ctx = whisper_vorrel_init(d.dir().c_str(), kOut);
  ASSERT_NE(ctx, nullptr);
  EXPECT_EQ(d.dumped(1, 1, "pos_in"), test_positions(kPos));
  whisper_vorrel_free(ctx);
}

TEST(VorrelInit, AnOutputAsLargeAsTheEncoderOutputIsAccepted) {
  encoder_dir d(kMel, kPos, kOut);
  standin_env env(d);
  whisper_vorrel_context* ctx = whisper_vorrel_init(d.dir().c_str(), kOut);
  EXPECT_NE(ctx, nullptr);
  whisper_vorrel_free(ctx);
  // The limit is inclusive: 30 values fit a capacity of 30, while a capacity of 29 is refused. The
  // first context is freed before its pointer is reused.
  ctx = whisper_vorrel_init(d.dir().c_str(), kOut - 1);
  EXPECT_EQ(ctx, nullptr);
}

}  // namespace
