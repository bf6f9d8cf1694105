/*
 * Reads a PID digit by digit, so that spaces and trailing text are refused, and applies this to
 * the argument after the first option, never looking for a second one.
 */
#include "excluded_pids.h"

namespace orlent {

std::optional<int32_t> parsePid(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    // One above INT32_MAX may pass, so that "-2147483648" can still be negated below. Stopping
    // here also keeps value from overflowing.
    if (value > int64_t(INT32_MAX) + 1) return std::nullopt;
  }
  if (negative) value = -value;
  if (value < INT32_MIN || value > INT32_MAX) return std::nullopt;
  return int32_t(value);
}

std::vector<int32_t> excludedPids(const std::vector<std::string>& arguments) {
  for (size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] != "--exclude-pid") continue;
    if (i + 1 >= arguments.size()) return {};
    if (std::optional<int32_t> pid = parsePid(arguments[i + 1])) return {*pid};
    return {};
  }
  return {};
}

}  // namespace orlent
