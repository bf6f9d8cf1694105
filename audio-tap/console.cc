/*
 * Both functions append the line feed to a local string first, so that text and terminator leave
 * together in one write.
 */
#include "console.h"

#include <cstdlib>
#include <string>

namespace orlent {

void fail(std::string_view message, int status) {
  std::string line(message);
  line.push_back('\n');
  platform::fileHandleWrite(2, line);
  std::exit(status);
}

void printJSON(const platform::JsonObject& object) {
  std::string line;
  if (!platform::jsonSerializeSortedKeys(object, &line)) return;
  line.push_back('\n');
  platform::fileHandleWrite(1, line);
}

}  // namespace orlent
