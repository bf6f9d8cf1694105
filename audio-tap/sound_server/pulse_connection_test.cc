// The connection of the sound-server back end on a private server: waits
// that end without the loop's timer, and streams closed before the server
// has made them.
#include "sound_server/pulse_connection.h"

#include <stdlib.h>

#include <chrono>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "testing/child_process.h"
#include "testing/sound_server.h"

namespace orlent::platform::pulse {
namespace {

using orlent::testing::ProgramOptions;
using orlent::testing::SoundServer;

// The test process itself is the client: it takes the server's address.
class PulseConnection : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    server = std::make_unique<SoundServer>(GetParam());
    ASSERT_TRUE(server->ok()) << server->failure();
    for (const auto& [name, value] : server->environment()) setenv(name.c_str(), value.c_str(), 1);
    std::string why;
    int code;
    ASSERT_TRUE(connection.connect(&why, &code)) << why;
  }
  void TearDown() override { connection.disconnect(); }
  int streamsNamed(const std::string& name) {
    ProgramOptions options;
    options.arguments = {"list", "source-outputs"};
    options.environment = server->environment();
    std::istringstream lines(orlent::testing::runProgram("/usr/bin/pactl", options).out);
    std::string line;
    int count = 0;
    while (std::getline(lines, line)) count += line.find("media.name = \"" + name + "\"") != std::string::npos;
    return count;
  }

  std::unique_ptr<SoundServer> server;
  Connection connection;
};

INSTANTIATE_TEST_SUITE_P(Servers, PulseConnection, ::testing::Values("pulseaudio", "pipewire"),
                         [](const ::testing::TestParamInfo<std::string>& info) { return info.param; });

TEST_P(PulseConnection, AWaitEndsWithOrWithoutTheLoopsTimer) {
  for (bool timer : {true, false}) {
    if (!timer) connection.withoutLoopTimerForTesting();
    Lock lock(connection.loop());
    const auto from = std::chrono::steady_clock::now();
    EXPECT_FALSE(connection.wait([] { return false; }, std::chrono::milliseconds(300))) << timer;
    const auto took = std::chrono::steady_clock::now() - from;
    EXPECT_GE(took, std::chrono::milliseconds(290)) << timer;
    EXPECT_LT(took, std::chrono::seconds(3)) << timer;
    // And one the server answers ends when it does.
    ServerInfo info;
    EXPECT_TRUE(serverInfo(connection, &info)) << timer;
  }
}

// libpulse refuses to disconnect a stream the server has not made yet: such
// a stream used to live on on the server (a second clock after the default
// sink was unplugged).
TEST_P(PulseConnection, AStreamClosedBeforeItIsMadeGoes) {
  {
    Lock lock(connection.loop());
    ServerInfo info;
    ASSERT_TRUE(serverInfo(connection, &info) && info.defaultSink);
    std::optional<SinkMonitor> monitor = monitorOf(connection, *info.defaultSink);
    ASSERT_TRUE(monitor);
    for (int i = 0; i < 3; ++i) {
      pa_stream* stream = openRecordStream(connection, "closed at once", monitor->source.c_str(), std::nullopt,
                                           4 * kRate / 25, PA_STREAM_DONT_MOVE);
      ASSERT_NE(nullptr, stream);
      EXPECT_EQ(PA_STREAM_CREATING, pa_stream_get_state(stream));
      closeStream(stream);
    }
  }
  EXPECT_TRUE(orlent::testing::waitUntil([&] { return streamsNamed("closed at once") == 0; },
                                         std::chrono::seconds(5)))
      << streamsNamed("closed at once") << " left";
}

}  // namespace
}  // namespace orlent::platform::pulse
