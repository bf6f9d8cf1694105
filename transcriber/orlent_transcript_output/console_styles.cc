#include "console_styles.h"

namespace {

// The index of the 6x6x6 colour cube level nearest to a component value.
int cube_index(int value) { return value < 48 ? 0 : value < 115 ? 1 : (value - 35) / 40; }

}  // namespace

std::string set_xterm256_foreground(int red, int green, int blue) {
  static const int kCubeLevels[6] = {0, 95, 135, 175, 215, 255};

  const int grey = static_cast<int>(0.299 * red + 0.587 * green + 0.114 * blue + 0.5);
  const int grey_index = grey > 238 ? 23 : (grey - 3) / 10;
  const int grey_level = 8 + 10 * grey_index;

  const int ri = cube_index(red);
  const int gi = cube_index(green);
  const int bi = cube_index(blue);

  auto squared = [](int d) { return d * d; };
  const int cube_distance =
      squared(kCubeLevels[ri] - red) + squared(kCubeLevels[gi] - green) + squared(kCubeLevels[bi] - blue);
  const int grey_distance = squared(grey_level - red) + squared(grey_level - green) + squared(grey_level - blue);

  const int number = cube_distance <= grey_distance ? 16 + 36 * ri + 6 * gi + bi : 232 + grey_index;
  return "\033[38;5;" + std::to_string(number) + "m";
}

const std::vector<std::string> token_colors = {
    set_xterm256_foreground(220, 5, 12),    set_xterm256_foreground(232, 96, 28),
    set_xterm256_foreground(241, 147, 45),  set_xterm256_foreground(246, 193, 65),
    set_xterm256_foreground(247, 240, 86),  set_xterm256_foreground(144, 201, 135),
    set_xterm256_foreground(78, 178, 101),
};

const std::vector<std::string> confidence_styles = {
    "\033[7m",  // highlighted: low confidence
    "\033[4m",  // underlined: medium
    "\033[2m",  // dim: high confidence
};
