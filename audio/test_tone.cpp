/*
 * Fills an interleaved buffer frame by frame with a sine scaled by the peak and by a half-sine
 * envelope, so the tone starts and ends at or near zero and does not click.
 */
#include "audio/test_tone.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace hushkeel {

int test_tone_frames(int sample_rate) { return static_cast<int>(sample_rate * TEST_TONE_SECONDS); }

std::vector<float> make_test_tone(int sample_rate, int channels) {
    if (sample_rate < 1) {
        throw std::invalid_argument("Test tone sample rate must be at least 1 Hz");
    }
    // At 1 Hz the product 0.7 truncates to 0 frames, and the returned tone is empty.
    const int frames = test_tone_frames(sample_rate);
    // Clamping before the cast keeps a negative channel count from turning into an enormous size.
    const auto width = static_cast<std::size_t>(std::max(1, channels));
    std::vector<float> tone(static_cast<std::size_t>(frames) * width);
    const float rate = static_cast<float>(sample_rate);
    // The envelope's first and last points lie on 0 and pi; a one-frame tone is sin 0.
    const float envelope_step = frames > 1 ? std::numbers::pi_v<float> / static_cast<float>(frames - 1) : 0.0F;
    for (int n = 0; n < frames; ++n) {
        const float t = static_cast<float>(n);
        const float sample = TEST_TONE_PEAK * std::sin(2.0F * std::numbers::pi_v<float> * TEST_TONE_HZ * t / rate) *
                             std::sin(envelope_step * t);
        std::fill_n(tone.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(n) * width), width, sample);
    }
    return tone;
}

}  // namespace hushkeel
