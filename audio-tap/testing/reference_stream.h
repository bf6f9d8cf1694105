// The sample stream a recording must produce, worked out in the test from
// the signal the simulated device plays, without the program's code.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace orlent::testing {

// Frames of `channels` interleaved floats, averaged per frame (the sum taken
// left to right in 32-bit floats, then divided by the channel count), or,
// for planar delivery, each channel divided by the count before adding.
std::vector<float> monoOf(const std::vector<float>& frames, size_t channels, bool planar);

// The 48 kHz stream from mono blocks at `inputRate`: element 0 of each block
// is the previous block's last sample (0 at first), output positions advance
// by inputRate / 48000, carried from block to block minus the block length,
// values interpolated linearly between the two neighbouring elements.
std::vector<float> streamAt48k(const std::vector<std::vector<float>>& monoBlocks, double inputRate);

// Bytes of native floats, and back.
std::string bytesOf(const std::vector<float>& samples);
std::vector<float> samplesOf(const std::string& bytes);

// The first index where the two differ bit for bit, or -1.
long firstDifference(const std::vector<float>& a, const std::vector<float>& b);

}  // namespace orlent::testing
