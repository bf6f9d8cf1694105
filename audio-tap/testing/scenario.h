// Loading a simulated system for a unit test.
#pragma once

#include <string>

#include <gtest/gtest.h>

#include "simulation/simulation.h"

namespace orlent::testing {

inline void loadScenario(const std::string& text) {
  std::string error;
  ASSERT_TRUE(platform::simulation::loadScenario(text, "", &error)) << error << "\n" << text;
}

}  // namespace orlent::testing
