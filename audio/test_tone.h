// The test tone: 0.7 s of 880 Hz at a peak of 0.12 under a half-sine envelope.
#pragma once

#include <vector>

namespace hushkeel {

inline constexpr double TEST_TONE_SECONDS = 0.7;
inline constexpr float TEST_TONE_HZ = 880.0F;
inline constexpr float TEST_TONE_PEAK = 0.12F;

// Frames of the tone at a sample rate: the integer part of rate x 0.7
// (33600 at 48 kHz; 30869 at 44.1 kHz, the product falling just short).
[[nodiscard]] int test_tone_frames(int sample_rate);

// The tone, interleaved, in max(1, channels) identical channels.
// Throws std::invalid_argument for a sample rate below 1 Hz.
[[nodiscard]] std::vector<float> make_test_tone(int sample_rate, int channels);

}  // namespace hushkeel
