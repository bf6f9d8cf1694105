// The terminal escapes of --print-colors and --print-confidence.
//
// Both tables are built during static initialisation, before main runs, and
// are read-only afterwards, so any thread may read them.

#pragma once

#include <string>
#include <vector>

// The escape that selects the xterm-256 colour nearest to (red, green, blue),
// each 0 to 255: "\033[38;5;Nm".
std::string set_xterm256_foreground(int red, int green, int blue);

// Foreground colours from lowest to highest token probability (7 entries).
extern const std::vector<std::string> token_colors;

// Text styles from low to high confidence: reverse video, underline, dim.
extern const std::vector<std::string> confidence_styles;

// Ends a coloured or styled token.
inline constexpr const char* kStyleReset = "\033[0m";
