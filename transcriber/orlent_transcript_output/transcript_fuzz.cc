// libFuzzer harness: the JSON transcript (-ojf) and the karaoke script
// (-owts) for arbitrary token texts, input names and font paths, over the
// result stand-in. Checked properties, not only the absence of crashes:
//   - the JSON document parses (nlohmann);
//   - the input name's shell word in the script, read back by bash
//     (`bash -c 'printf %s WORD'`), gives the name ffmpeg is to open;
//   - the font path's option text, read back by bash inside the script's
//     double quotes and then by ffmpeg's filter-chain and option unescaping
//     (libavutil's av_get_token, as the filter parser uses it), gives the
//     font path.
// Names hold no NUL byte (no file name does). Output goes to standard error;
// run with -close_fd_mask=3.

#include <fuzzer/FuzzedDataProvider.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern "C" {
#include <libavutil/avstring.h>
#include <libavutil/mem.h>
}

#include "output_json.h"
#include "output_wts.h"
#include "script_quoting.h"
#include "testing/memory_stream.h"
#include "testing/whisper_results_stand_in.h"
#include "whisper_params.h"

extern char** environ;

namespace {

[[noreturn]] void finding(const char* what, const std::string& expected, const std::string& got) {
  std::fprintf(stderr, "property broken: %s\nexpected: [%s]\ngot:      [%s]\n", what, expected.c_str(), got.c_str());
  std::abort();
}

// What bash prints for `printf %s SCRIPT_TEXT`.
std::string bash_printf(const std::string& script_text) {
  int out[2];
  if (pipe(out) != 0) std::abort();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", 0, 0);
  const std::string command = "printf %s " + script_text;
  char bash[] = "/bin/bash", dash_c[] = "-c";
  char* argv[] = {bash, dash_c, const_cast<char*>(command.c_str()), nullptr};
  pid_t pid;
  if (posix_spawn(&pid, "/bin/bash", &actions, nullptr, argv, environ) != 0) std::abort();
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  std::string text;
  char chunk[4096];
  // libFuzzer's timeout timer interrupts the read now and then: closing the
  // pipe then would end bash by SIGPIPE.
  for (;;) {
    const ssize_t n = read(out[0], chunk, sizeof chunk);
    if (n > 0) {
      text.append(chunk, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      break;
    }
  }
  close(out[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    const std::string ending = WIFEXITED(status) ? "status " + std::to_string(WEXITSTATUS(status))
                                                 : "signal " + std::to_string(WTERMSIG(status));
    finding("bash reads the quoted text", script_text, text + " (bash ended with " + ending + ")");
  }
  return text;
}

// av_get_token at `*p`, as an std::string; advances `*p`.
std::string get_token(const char** p, const char* terminators) {
  char* token = av_get_token(p, terminators);
  if (token == nullptr) std::abort();
  std::string text = token;
  av_free(token);
  return text;
}

std::string name_text(FuzzedDataProvider& in) {
  std::string s = in.ConsumeRandomLengthString(200);
  std::string clean;
  for (char c : s) {
    if (c != '\0') clean += c;
  }
  return clean;
}

void check_json(whisper_context* ctx, const whisper_params& params) {
  memory_stream out;
  output_json(ctx, out.file(), params, {});
  const std::string doc = out.text();
  if (!nlohmann::json::accept(doc)) finding("the JSON document parses", "", doc);
}

void check_karaoke(whisper_context* ctx, const whisper_params& params, const std::string& input) {
  memory_stream out;
  write_karaoke_script(ctx, out.file(), params, {}, input, 1.0f);
  const std::string script = out.text();

  // The input name: the word after "ffmpeg -i ".
  const std::string head = "#!/bin/bash\n\nffmpeg -i ";
  const std::string ffmpeg_name = ffmpeg_file_path(input);
  const std::string word = shell_word(ffmpeg_name);
  if (script.compare(0, head.size() + word.size() + 1, head + word + " ") != 0) {
    finding("the script names the input by its shell word", head + word, script.substr(0, head.size() + word.size()));
  }
  const std::string read_back = bash_printf(word);
  if (read_back != ffmpeg_name) finding("bash reads back the input name", ffmpeg_name, read_back);

  // The font path: the first filter's option, inside the script's double
  // quotes, read by bash, then by the filter-chain parser and the filter's
  // option parser.
  const std::string option = "drawtext=fontfile='" + filter_option_value(params.font_path) + "':fontsize=24";
  if (script.find("-vf \"" + option) == std::string::npos) finding("the script holds the font option", option, script);
  const std::string chain = bash_printf("\"" + option + "\"");
  const char* p = chain.c_str();
  const std::string filter = get_token(&p, "=,;[");
  if (filter != "drawtext" || *p != '=') finding("the chain parser finds the filter", "drawtext=", chain);
  p++;
  const std::string args = get_token(&p, "[],;");
  if (*p != '\0') finding("the chain parser takes the whole option text", chain, p);
  const std::string key = "fontfile=";
  if (args.compare(0, key.size(), key) != 0) finding("the option parser finds the key", key, args);
  const char* q = args.c_str() + key.size();
  const std::string font = get_token(&q, ":");
  if (font != params.font_path) finding("ffmpeg reads back the font path", params.font_path, font);
  if (std::string(q) != ":fontsize=24") finding("the option value ends where the font path ends", ":fontsize=24", q);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  stand_in_result result;
  whisper_params params;
  params.output_json_full = true;
  params.font_path = name_text(in);
  const std::string input = name_text(in);

  // At least one segment: the font path is written with the first.
  const int n_segments = in.ConsumeIntegralInRange(1, 3);
  int64_t t = 0;
  whisper_token next_id = 0;
  for (int i = 0; i < n_segments; i++) {
    stand_in_segment segment;
    segment.t0 = t;
    t += in.ConsumeIntegralInRange<int64_t>(0, 100000);
    segment.t1 = t;
    segment.speaker_turn_next = in.ConsumeBool();
    const int n_tokens = in.ConsumeIntegralInRange(0, 4);
    for (int j = 0; j < n_tokens; j++) {
      stand_in_token token;
      // Special tokens (end of text and above) are part of real results too.
      token.id = in.ConsumeBool() ? next_id++ : result.eot + in.ConsumeIntegralInRange(0, 10);
      token.text = in.ConsumeRandomLengthString(40);
      token.p = in.ConsumeFloatingPoint<float>();
      token.t0 = segment.t0;
      token.t1 = segment.t1;
      segment.text += token.text;
      segment.tokens.push_back(token);
    }
    result.segments.push_back(segment);
  }
  // Token ids are unique per text here, so whisper_token_to_str answers each.
  whisper_context* ctx = stand_in_context(result);
  check_json(ctx, params);
  check_karaoke(ctx, params, input);
  return 0;
}
