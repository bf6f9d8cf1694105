#include "forge_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>

namespace {

enum class Field { kHelp, kVad, kShape, kVocab, kType, kMels, kTextLayers, kSeed, kFrom, kOutput };

struct OptionRow {
  const char* spelling;
  const char* alias;  // nullptr when none
  const char* value;  // name of the value in the usage, nullptr for a flag
  Field field;
  const char* help;
};

const OptionRow kOptions[] = {
    {"--shape", nullptr, "NAME", Field::kShape,
     "small (default: ours, one layer of 64, for tests)\n"
     "or a released model's: tiny, base, small-released,\n"
     "medium, large-v3-turbo (128 mel bands, 4 text\n"
     "layers; give it --vocab v3). The released small is\n"
     "small-released: tests and builds know ours as small"},
    {"--vocab", nullptr, "KIND", Field::kVocab,
     "en (English-only, default), multi (multilingual)\n"
     "or v3 (large-v3's, 51866 tokens)"},
    {"--type", nullptr, "TYPE", Field::kType,
     "weight type of the large matrices: f16 (default),\n"
     "q8_0, q5_0, q5_1, q4_0, q4_1, or f32 (the weights\n"
     "exactly, also to write again with --from)"},
    {"--mels", nullptr, "N", Field::kMels, "mel bands, 80 or 128 (default: the shape's)"},
    {"--text-layers", nullptr, "N", Field::kTextLayers,
     "decoder layers, 1 to 64 (default: the shape's);\n"
     "2 is a distilled model's, which the library runs\n"
     "without timestamps"},
    {"--seed", nullptr, "N", Field::kSeed, "weights seed, 0 to 2^64-1 (default 1)"},
    {"--from", nullptr, "MODEL", Field::kFrom,
     "write this Whisper model again with --type's\n"
     "weights instead of forging one"},
    {"--vad", nullptr, nullptr, Field::kVad, "write a voice-activity model instead"},
    {"--output", "-o", "PATH", Field::kOutput, "the model file to write (required)"},
    {"--help", "-h", nullptr, Field::kHelp, "show this help"},
};

const OptionRow* FindOption(const std::string& arg) {
  for (const OptionRow& row : kOptions) {
    if (arg == row.spelling || (row.alias && arg == row.alias)) return &row;
  }
  return nullptr;
}

// "a, b or c" of the names of the rows.
template <typename Row>
std::string Alternatives(const std::vector<Row>& rows) {
  std::string names;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (i > 0) names += i + 1 == rows.size() ? " or " : ", ";
    names += rows[i].name;
  }
  return names;
}

bool ParseCount(const std::string& text, int lowest, int highest, int32_t* count) {
  if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos) {
    return false;
  }
  const int value = std::atoi(text.c_str());
  if (value < lowest || value > highest) return false;
  *count = value;
  return true;
}

// Set while parsing, applied to the shape afterwards.
struct ShapeChanges {
  int32_t n_mels = 0;
  int32_t n_text_layers = 0;
};

bool ParseSeed(const std::string& text, uint64_t* seed) {
  // strtoull alone would take leading spaces and signs, and would wrap "-1" round to 2^64 - 1, so
  // only digits may reach it.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
  // strtoull sets errno on overflow but does not clear it on success. Its overflow result, 2^64 -
  // 1, is also a valid seed, so errno is the one way to tell them apart.
  errno = 0;
  char* end = nullptr;
  const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
  if (errno == ERANGE || *end != '\0') return false;
  *seed = value;
  return true;
}

bool Apply(const OptionRow& row, const std::string& value, ForgeOptions* options,
           ShapeChanges* changes, std::string* error) {
  switch (row.field) {
    case Field::kHelp:
      options->help = true;
      return true;
    case Field::kVad:
      options->vad = true;
      return true;
    case Field::kShape: {
      const WhisperShape* shape = FindWhisperShape(value);
      if (!shape) {
        *error = "unknown shape '" + value + "' (expected " + Alternatives(WhisperShapes()) + ")";
        return false;
      }
      options->shape = *shape;
      return true;
    }
    case Field::kVocab:
      if (value == "en") {
        options->vocab = WhisperVocab::kEnglish;
      } else if (value == "multi") {
        options->vocab = WhisperVocab::kMultilingual;
      } else if (value == "v3") {
        options->vocab = WhisperVocab::kV3;
      } else {
        *error = "unknown vocabulary '" + value + "' (expected en, multi or v3)";
        return false;
      }
      return true;
    case Field::kType:
      options->type = FindWeightType(value);
      if (!options->type) {
        *error = "unknown weight type '" + value + "' (expected " + Alternatives(WeightTypes()) + ")";
        return false;
      }
      return true;
    case Field::kMels:
      if (value != "80" && value != "128") {
        *error = "mel bands must be 80 or 128, not '" + value + "'";
        return false;
      }
      changes->n_mels = std::atoi(value.c_str());
      return true;
    case Field::kTextLayers:
      if (!ParseCount(value, 1, 64, &changes->n_text_layers)) {
        *error = "text layers must be a whole number from 1 to 64, not '" + value + "'";
        return false;
      }
      return true;
    case Field::kFrom:
      if (value.empty()) {
        *error = "the --from path is empty";
        return false;
      }
      options->from = value;
      return true;
    case Field::kSeed:
      if (!ParseSeed(value, &options->seed)) {
        *error = "seed must be a whole number from 0 to 18446744073709551615, not '" + value + "'";
        return false;
      }
      return true;
    case Field::kOutput:
      if (value.empty()) {
        *error = "the output path is empty";
        return false;
      }
      options->output = value;
      return true;
  }
  return false;
}

}  // namespace

bool ParseForgeOptions(const std::vector<std::string>& args, ForgeOptions* options,
                       std::string* error) {
  *options = ForgeOptions();
  options->shape = *FindWhisperShape("small");
  ShapeChanges changes;
  std::set<Field> seen;
  for (size_t i = 0; i < args.size(); ++i) {
    const OptionRow* row = FindOption(args[i]);
    if (!row) {
      *error = args[i].size() > 1 && args[i][0] == '-' ? "unknown option '" + args[i] + "'"
                                                        : "unexpected argument '" + args[i] + "'";
      return false;
    }
    if (!seen.insert(row->field).second) {
      *error = "option '" + std::string(row->spelling) + "' given twice";
      return false;
    }
    std::string value;
    if (row->value) {
      if (i + 1 == args.size()) {
        *error = "option '" + args[i] + "' needs a value (" + row->value + ")";
        return false;
      }
      value = args[++i];
    }
    if (!Apply(*row, value, options, &changes, error)) return false;
  }
  if (options->help) return true;
  const bool shaped = seen.count(Field::kShape) || seen.count(Field::kVocab) ||
                      seen.count(Field::kMels) || seen.count(Field::kTextLayers);
  if (options->vad && (shaped || seen.count(Field::kType) || seen.count(Field::kFrom))) {
    *error = "--vad takes no --shape, --vocab, --type, --mels, --text-layers or --from";
    return false;
  }
  if (!options->from.empty() && (shaped || seen.count(Field::kSeed))) {
    *error = "--from takes no --shape, --vocab, --mels, --text-layers or --seed";
    return false;
  }
  if (!options->from.empty() && !options->type) {
    *error = "--from needs --type";
    return false;
  }
  if (options->output.empty()) {
    *error = "no output file (give -o PATH)";
    return false;
  }
  if (!options->type) options->type = FindWeightType("f16");
  if (changes.n_mels) options->shape.n_mels = changes.n_mels;
  if (changes.n_text_layers) options->shape.n_text_layer = changes.n_text_layers;
  return true;
}

std::string ForgeUsage() {
  std::string usage =
      "usage: orlent-forge-model [--shape NAME] [--vocab KIND] [--type TYPE]\n"
      "                          [--mels N] [--text-layers N] [--seed N] -o PATH\n"
      "       orlent-forge-model --from MODEL --type TYPE -o PATH\n"
      "       orlent-forge-model --vad [--seed N] -o PATH\n"
      "\n"
      "Writes a Whisper model (or a voice-activity model) with seeded random\n"
      "weights in the recognition library's file format. The same options give\n"
      "the same bytes. Quantized types store the large matrices in the\n"
      "library's blocks, quantized as the library does; the convolutions stay\n"
      "f16. --from writes an existing model (a trained one, say) again in\n"
      "another weight type.\n"
      "\n"
      "options:\n";
  for (const OptionRow& row : kOptions) {
    std::string left = "  ";
    if (row.alias) left += std::string(row.alias) + ", ";
    left += row.spelling;
    if (row.value) left += std::string(" ") + row.value;
    left.resize(std::max<size_t>(left.size() + 2, 24), ' ');
    // Continuation lines of a help text line up under its first.
    std::string help = row.help;
    for (size_t at = help.find('\n'); at != std::string::npos; at = help.find('\n', at + 1)) {
      help.insert(at + 1, std::string(left.size(), ' '));
    }
    usage += left + help + "\n";
  }
  return usage;
}
