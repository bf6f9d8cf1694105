/*
 * Turns the forge's arguments into a ForgeOptions or a single error message, and builds the usage
 * text. One table serves both: the parser looks arguments up in it and the usage prints its rows,
 * so a new option needs a row, a Field value and a case in Apply. Parsing runs left to right and
 * stops at the first fault. Rules that span several options wait until all arguments are read.
 */
#include "forge_options.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <set>

namespace {

enum class Field { kHelp, kVad, kShape, kVocab, kSeed, kOutput };

struct OptionRow {
  const char* spelling;
  const char* alias;  // nullptr when none
  const char* value;  // name of the value in the usage, nullptr for a flag
  Field field;
  const char* help;
};

const OptionRow kOptions[] = {
    {"--shape", nullptr, "NAME", Field::kShape, "small (default, for tests), tiny or base"},
    {"--vocab", nullptr, "KIND", Field::kVocab, "en (English-only, default) or multi (multilingual)"},
    {"--vad", nullptr, nullptr, Field::kVad, "write a voice-activity model instead"},
    {"--seed", nullptr, "N", Field::kSeed, "weights seed, 0 to 2^64-1 (default 1)"},
    {"--output", "-o", "PATH", Field::kOutput, "the model file to write (required)"},
    {"--help", "-h", nullptr, Field::kHelp, "show this help"},
};

const OptionRow* FindOption(const std::string& arg) {
  for (const OptionRow& row : kOptions) {
    if (arg == row.spelling || (row.alias && arg == row.alias)) return &row;
  }
  return nullptr;
}

std::string ShapeNames() {
  std::string names;
  const auto& shapes = WhisperShapes();
  for (size_t i = 0; i < shapes.size(); ++i) {
    // The last separator differs, giving "small, tiny or base".
    if (i > 0) names += i + 1 == shapes.size() ? " or " : ", ";
    names += shapes[i].name;
  }
  return names;
}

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
           std::string* error) {
  switch (row.field) {
    case Field::kHelp:
      options->help = true;
      return true;
    case Field::kVad:
      options->vad = true;
      return true;
    case Field::kShape:
      options->shape = FindWhisperShape(value);
      if (!options->shape) {
        *error = "unknown shape '" + value + "' (expected " + ShapeNames() + ")";
        return false;
      }
      return true;
    case Field::kVocab:
      if (value == "en") {
        options->vocab = WhisperVocab::kEnglish;
      } else if (value == "multi") {
        options->vocab = WhisperVocab::kMultilingual;
      } else {
        *error = "unknown vocabulary '" + value + "' (expected en or multi)";
        return false;
      }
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
  std::set<Field> seen;
  for (size_t i = 0; i < args.size(); ++i) {
    const OptionRow* row = FindOption(args[i]);
    if (!row) {
      *error = args[i].size() > 1 && args[i][0] == '-' ? "unknown option '" + args[i] + "'"
                                                        : "unexpected argument '" + args[i] + "'";
      return false;
    }
    // Keyed by field, not spelling, so -o followed by --output counts as a repeat.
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
      // The next argument is taken whatever it looks like: in "--seed --vad", the seed's value is
      // "--vad", which is then rejected.
      value = args[++i];
    }
    if (!Apply(*row, value, options, error)) return false;
  }
  // Help skips the checks across options and the default shape, so a caller must test it before
  // using shape or output. Faults in single arguments are still reported.
  if (options->help) return true;
  // Tests what was given, not the values, so --vad with an explicit "--shape small" is refused
  // although small is the default.
  if (options->vad && (seen.count(Field::kShape) || seen.count(Field::kVocab))) {
    *error = "--vad takes no --shape or --vocab";
    return false;
  }
  if (options->output.empty()) {
    *error = "no output file (give -o PATH)";
    return false;
  }
  if (!options->shape) options->shape = FindWhisperShape("small");
  return true;
}

std::string ForgeUsage() {
  std::string usage =
      "usage: orlent-forge-model [--shape NAME] [--vocab KIND] [--seed N] -o PATH\n"
      "       orlent-forge-model --vad [--seed N] -o PATH\n"
      "\n"
      "Writes a Whisper model (or a voice-activity model) with seeded random\n"
      "weights in the recognition library's file format. The same options give\n"
      "the same bytes.\n"
      "\n"
      "options:\n";
  for (const OptionRow& row : kOptions) {
    std::string left = "  ";
    if (row.alias) left += std::string(row.alias) + ", ";
    left += row.spelling;
    if (row.value) left += std::string(" ") + row.value;
    // Help texts start at column 24, or two spaces after a longer left part. "  -o, --output PATH"
    // has 19 characters and is padded to 24.
    left.resize(std::max<size_t>(left.size() + 2, 24), ' ');
    usage += left + row.help + "\n";
  }
  return usage;
}
