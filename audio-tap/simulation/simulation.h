// Control of the simulated audio system that the Linux build runs on.
//
// The simulation answers the hardware calls of platform.h from a scenario: a
// JSON document (format in audio-tap/README.md) read from the file named by
// ORLENT_AUDIO_TAP_SCENARIO the first time the program asks the platform
// anything. Without that variable the system is a current macOS with nothing
// on it: version 14.4.0, no processes, no devices, no tap (the scenario {}).
// The reader of the document is scenario.h.
//
// Tests load scenarios directly. Everything here may be called from any
// thread, but a scenario must not be replaced while a simulated device runs.
#pragma once

#include <cstdint>
#include <string>

namespace orlent::platform::simulation {

constexpr const char* kScenarioVariable = "ORLENT_AUDIO_TAP_SCENARIO";

// Replaces the simulated system by the one the scenario text describes.
// Relative file names in it are taken from `baseDirectory`. On a malformed
// scenario returns false with a message and leaves the system as it was.
bool loadScenario(const std::string& jsonText, const std::string& baseDirectory,
                  std::string* error);

// How many property reads (size and data) were made of `selector` since the
// scenario was loaded.
int readCount(uint32_t selector);

}  // namespace orlent::platform::simulation
