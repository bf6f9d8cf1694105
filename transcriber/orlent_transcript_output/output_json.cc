#include "output_json.h"

#include <vector>

#include "json_emitter.h"
#include "speaker_estimate.h"
#include "timestamps.h"
#include "transcript_text.h"
#include "utf8.h"

namespace {

// Tokens that together complete one UTF-8 character, written as one entry.
struct token_group {
  std::string text;
  whisper_token_data data;  // of the first token
  int64_t end;              // end of the last joined token whose end is known
};

std::vector<token_group> token_groups(whisper_context* ctx, int i) {
  std::vector<token_group> groups;
  const int n = whisper_full_n_tokens(ctx, i);
  int j = 0;
  while (j < n) {
    const whisper_token_data first = whisper_full_get_token_data(ctx, i, j++);
    token_group group{or_empty(whisper_token_to_str(ctx, first.id)), first, first.t1};
    while (j < n && utf8_trailing_bytes_needed(group.text) > 0) {
      const whisper_token_data next = whisper_full_get_token_data(ctx, i, j++);
      group.text += or_empty(whisper_token_to_str(ctx, next.id));
      if (next.t1 >= 0) group.end = next.t1;
    }
    groups.push_back(std::move(group));
  }
  return groups;
}

// "timestamps" and "offsets" of the span a..b (10 ms units); more members
// always follow them.
void time_members(json_emitter& json, int64_t a, int64_t b) {
  json.object_start("timestamps");
  json.text("from", to_timestamp(a, true));
  json.text("to", to_timestamp(b, true), true);
  json.object_end();
  json.object_start("offsets");
  json.integer("from", to_milliseconds(a));
  json.integer("to", to_milliseconds(b), true);
  json.object_end();
}

}  // namespace

int32_t utf8_trailing_bytes_needed(const std::string& text) {
  int32_t count = 0;
  size_t k = text.size();
  while (k > 0 && utf8_is_continuation(static_cast<unsigned char>(text[k - 1]))) {
    k--;
    count++;
  }
  if (k == 0) return 0;  // empty, or continuation bytes only
  const int32_t expected = static_cast<int32_t>(utf8_sequence_length(static_cast<unsigned char>(text[k - 1])));
  count++;
  if (expected == 0) return 0;
  return expected > count ? expected - count : 0;
}

void output_json(whisper_context* ctx, FILE* out, const whisper_params& params,
                 const std::vector<std::vector<float>>& pcmf32s) {
  json_emitter json(out);
  json.begin_document();
  json.text("systeminfo", or_empty(whisper_print_system_info()));

  json.object_start("model");
  json.text("type", or_empty(whisper_model_type_readable(ctx)));
  json.boolean("multilingual", whisper_is_multilingual(ctx) != 0);
  json.integer("vocab", whisper_model_n_vocab(ctx));
  json.object_start("audio");
  json.integer("ctx", whisper_model_n_audio_ctx(ctx));
  json.integer("state", whisper_model_n_audio_state(ctx));
  json.integer("head", whisper_model_n_audio_head(ctx));
  json.integer("layer", whisper_model_n_audio_layer(ctx), true);
  json.object_end();
  json.object_start("text");
  json.integer("ctx", whisper_model_n_text_ctx(ctx));
  json.integer("state", whisper_model_n_text_state(ctx));
  json.integer("head", whisper_model_n_text_head(ctx));
  json.integer("layer", whisper_model_n_text_layer(ctx), true);
  json.object_end();
  json.integer("mels", whisper_model_n_mels(ctx));
  json.integer("ftype", whisper_model_ftype(ctx), true);
  json.object_end();

  json.object_start("params");
  json.text("model", params.model);
  json.text("language", params.language);
  json.boolean("translate", params.translate, true);
  json.object_end();

  json.object_start("result");
  json.text("language", or_empty(whisper_lang_str(whisper_full_lang_id(ctx))), true);
  json.object_end();

  const bool full = params.output_json_full;
  const bool speaker = speaker_labels_apply(params.diarize, pcmf32s);
  const bool turns = params.tinydiarize;

  json.array_start("transcription");
  const int n_segments = whisper_full_n_segments(ctx);
  for (int i = 0; i < n_segments; i++) {
    const int64_t t0 = whisper_full_get_segment_t0(ctx, i);
    const int64_t t1 = whisper_full_get_segment_t1(ctx, i);
    json.element_start();
    time_members(json, t0, t1);
    // Each member is last when none of the optional ones follows it. (The
    // driver gives two channels whenever --diarize is set and refuses it
    // together with --tinydiarize; deciding from what really follows keeps
    // the document valid even without that.)
    json.text("text", or_empty(whisper_full_get_segment_text(ctx, i)), !full && !speaker && !turns);

    if (full) {
      const std::vector<token_group> groups = token_groups(ctx, i);
      json.array_start("tokens");
      for (size_t g = 0; g < groups.size(); g++) {
        const token_group& group = groups[g];
        json.element_start();
        json.text("text", group.text);
        if (group.data.t0 >= 0 && group.end >= 0) time_members(json, group.data.t0, group.end);
        json.integer("id", group.data.id);
        json.floating("p", group.data.p);
        json.floating("t_dtw", static_cast<float>(group.data.t_dtw), true);
        json.object_end(g + 1 == groups.size());
      }
      json.array_end(!speaker && !turns);
    }

    if (speaker) {
      json.text("speaker", speaker_label(params.diarize, pcmf32s, t0, t1, true), !turns);
    }
    if (turns) {
      json.boolean("speaker_turn_next", whisper_full_get_segment_speaker_turn_next(ctx, i), true);
    }
    json.object_end(i + 1 == n_segments);
  }
  json.array_end(true);
  json.end_document();
}
