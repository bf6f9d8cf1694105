// check through the real program. The privacy framework does not exist on
// this machine, so from macOS 14.2 on the real loading answers "not-asked";
// the other answers are covered with stand-in frameworks in permission_test.
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core_audio/tcc_permission.h"
#include "testing/child_process.h"

namespace orlent::testing {
namespace {

const std::string kProgram = AUDIO_TAP_PROGRAM;

TEST(ProgramCheck, Lines) {
  if (access(kTccFrameworkPath, F_OK) == 0) GTEST_SKIP() << "this machine has the framework";
  const std::string unsupported = "{\"ok\":false,\"reason\":\"unsupported\"}\n";
  const std::string notAsked = "{\"ok\":false,\"reason\":\"not-asked\"}\n";
  struct Case {
    std::string name;
    std::string os;  // "" runs without a scenario
    std::vector<std::string> arguments;
    std::string out;
  };
  const Case cases[] = {
      {"no scenario", "", {"check"}, notAsked},
      {"13.0", "13.0", {"check"}, unsupported},
      {"14.1.9", "14.1.9", {"check"}, unsupported},
      {"14.2.0", "14.2.0", {"check"}, notAsked},
      {"15.1", "15.1", {"check"}, notAsked},
      {"more arguments ignored", "14.4", {"check", "record", "--exclude-pid", "1"}, notAsked},
  };
  for (const Case& c : cases) {
    ScratchDirectory scratch;
    ProgramOptions options;
    options.arguments = c.arguments;
    if (!c.os.empty()) {
      scratch.write("scenario.json", R"({"os":")" + c.os + R"("})");
      options.environment.push_back({"ORLENT_AUDIO_TAP_SCENARIO", scratch.file("scenario.json")});
    }
    ProgramResult result = runProgram(kProgram, options);
    EXPECT_EQ(c.out, result.out) << c.name;
    EXPECT_EQ("", result.err) << c.name;
    EXPECT_EQ(exitedWith(0), result.ending) << c.name << ": " << describe(result.ending);
  }
}

}  // namespace
}  // namespace orlent::testing
