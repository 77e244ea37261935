/*
 * Checks the generated test tone from its samples alone: its length at several rates, its pitch
 * and loudness under the envelope, and its interleaved channels.
 */
#include "audio/test_tone.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace hushkeel {
namespace {

TEST(TestTone, LengthIsSevenTenthsOfASecondRoundedDown) {
    struct Case {
        int sample_rate;
        int frames;
    };
    // Seven tenths of 44100 is 30870, but in double precision 44100 * 0.7 comes out just below
    // that, and rounding down gives 30869. A rate of 1 gives 0.7 and so an empty tone.
    for (const Case c : {Case{48000, 33600}, Case{44100, 30869}, Case{1, 0}, Case{2, 1}, Case{10, 7}}) {
        EXPECT_EQ(test_tone_frames(c.sample_rate), c.frames) << c.sample_rate;
        EXPECT_EQ(make_test_tone(c.sample_rate, 1).size(), static_cast<std::size_t>(c.frames)) << c.sample_rate;
    }
    // With a single frame the envelope's divisor n - 1 is zero; the sample must still be 0 and not
    // NaN.
    EXPECT_EQ(make_test_tone(2, 1), std::vector<float>{0.0F});
    EXPECT_THROW((void)make_test_tone(0, 1), std::invalid_argument);
}

TEST(TestTone, Is880HzUnderAHalfSineWithPeakPointOneTwo) {
    const std::vector<float> tone = make_test_tone(48000, 1);
    const std::size_t n = tone.size();
    EXPECT_EQ(tone.front(), 0.0F);
    EXPECT_NEAR(tone.back(), 0.0F, 1e-5F);
    const float peak = std::abs(*std::max_element(tone.begin(), tone.end(),
                                                  [](float a, float b) { return std::abs(a) < std::abs(b); }));
    EXPECT_NEAR(peak, 0.12F, 1e-4F);
    // Correlating with 880 Hz over the whole tone finds its amplitude; 440 Hz finds nothing.
    const auto correlate = [&](double hz) {
        double re = 0.0;
        double im = 0.0;
        double norm = 0.0;
        for (std::size_t i = 0; i < n; ++i) {
            const double envelope = std::sin(std::numbers::pi * static_cast<double>(i) / static_cast<double>(n - 1));
            const double phase = 2.0 * std::numbers::pi * hz * static_cast<double>(i) / 48000.0;
            re += tone[i] * envelope * std::sin(phase);
            im += tone[i] * envelope * std::cos(phase);
            norm += envelope * envelope * std::sin(phase) * std::sin(phase);
        }
        // For a tone of A * envelope * sin(phase), re is A * norm, so the quotient is the
        // amplitude A, here 0.12. Including im keeps a phase shift from hiding a tone.
        return std::hypot(re, im) / norm;
    };
    EXPECT_NEAR(correlate(880.0), 0.12, 1e-3);
    EXPECT_LT(correlate(440.0), 1e-3);
}

TEST(TestTone, ChannelsAreIdenticalCopies) {
    const std::vector<float> mono = make_test_tone(44100, 1);
    for (const int channels : {0, 1, 2, 3}) {
        const std::vector<float> tone = make_test_tone(44100, channels);
        // Zero channels are treated as one, so the tone is never empty for want of channels.
        const auto width = static_cast<std::size_t>(std::max(1, channels));
        ASSERT_EQ(tone.size(), mono.size() * width) << channels;
        for (std::size_t frame = 0; frame < mono.size(); ++frame) {
            for (std::size_t channel = 0; channel < width; ++channel) {
                // Samples are interleaved by frame: in stereo, frame 5 is at 10 and 11. The size
                // check above keeps these indexes in range.
                ASSERT_EQ(tone[frame * width + channel], mono[frame]) << channels;
            }
        }
    }
}

}  // namespace
}  // namespace hushkeel
