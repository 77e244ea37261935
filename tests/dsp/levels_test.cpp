/*
 * Checks the level arithmetic that the gate's decisions rest on: conversion between gain and dB,
 * block levels, the thresholds derived from the intensity setting, the Hann window with its two
 * spectrum scalings, and the level of a frequency band. Each expected value can be worked out by
 * hand from a simple signal or a short table. The cases are independent of one another and share
 * no state.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "dsp/fft.h"
#include "dsp/levels.h"

namespace hushkeel {
namespace {

TEST(Levels, Conversions) {
    EXPECT_DOUBLE_EQ(gain_to_db(1.0), 0.0);
    EXPECT_DOUBLE_EQ(gain_to_db(0.0), -160.0);
    // Zero, negative and very small gains all end at the -160 dB floor, so no caller sees minus
    // infinity or NaN. A gain of 1e-12 would be -240 dB without it.
    EXPECT_DOUBLE_EQ(gain_to_db(-1.0), -160.0);
    EXPECT_DOUBLE_EQ(gain_to_db(1e-12), -160.0);
    EXPECT_NEAR(db_to_gain(-6.0), 0.501187, 1e-6);
    EXPECT_NEAR(db_to_gain(-45.5), 0.0053088, 1e-7);
}

TEST(Levels, AudioDbOfKnownSignals) {
    const std::vector<float> zeros(256, 0.0F);
    // Silence reads differently in the two fields: RMS stops at -120 dB, but the peak goes down to
    // -160 dB.
    EXPECT_DOUBLE_EQ(audio_db(zeros).rms_db, -120.0);
    EXPECT_DOUBLE_EQ(audio_db(zeros).peak_db, -160.0);

    std::vector<float> square(256);
    for (std::size_t i = 0; i < square.size(); ++i) {
        square[i] = i % 2 == 0 ? 1.0F : -1.0F;
    }
    EXPECT_NEAR(audio_db(square).rms_db, 0.0, 1e-11);
    EXPECT_NEAR(audio_db(square).peak_db, 0.0, 1e-11);

    // 4800 samples at 48 kHz hold ten whole periods of 100 Hz, so the RMS is 1 / sqrt(2), or
    // -3.0103 dB, with no error from a cut-off period.
    std::vector<float> sine(4800);
    for (std::size_t i = 0; i < sine.size(); ++i) {
        sine[i] = static_cast<float>(std::sin(2.0 * std::numbers::pi * 100.0 * static_cast<double>(i) / 48000.0));
    }
    EXPECT_NEAR(audio_db(sine).rms_db, -3.0103, 1e-4);

    const std::vector<float> constant(100, 0.001F);
    EXPECT_NEAR(audio_db(constant).rms_db, -60.0, 1e-4);
    EXPECT_NEAR(audio_db(constant).peak_db, -60.0, 1e-4);
}

// The offset is 36 - 0.4 * intensity, with intensity held to 0..100, and it is added to both
// thresholds. At 60 it is 12, giving 10 + 12 = 22 over the baseline and -70 + 12 = -58 absolute.
// The over-baseline value is also kept within 1.5..40: at 0 the sum of 46 is cut to 40, and at 100
// the window's 1 - 4 = -3 is raised to 1.5.
TEST(Levels, IntensityMappingWorkedThresholds) {
    struct Case {
        double intensity, offset, over_defaults, absolute_defaults, over_window, absolute_window;
    };
    const Case cases[] = {
        {0, 36, 40, -34, 37, -9.5},    {50, 16, 26, -54, 17, -29.5}, {60, 12, 22, -58, 13, -33.5},
        {80, 4, 14, -66, 5, -41.5},    {90, 0, 10, -70, 1.5, -45.5}, {100, -4, 6, -74, 1.5, -49.5},
        {-10, 36, 40, -34, 37, -9.5},  {120, -4, 6, -74, 1.5, -49.5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intensity);
        const GateSettings defaults{.intensity = c.intensity};
        const GateSettings window{.intensity = c.intensity,
                                  .target_band_threshold_db = -45.5,
                                  .target_over_baseline_db = 1.0};
        EXPECT_NEAR(intensity_offset_db(defaults), c.offset, 1e-12);
        EXPECT_NEAR(effective_over_baseline_db(defaults), c.over_defaults, 1e-12);
        EXPECT_NEAR(effective_absolute_threshold_db(defaults), c.absolute_defaults, 1e-12);
        EXPECT_NEAR(effective_over_baseline_db(window), c.over_window, 1e-12);
        EXPECT_NEAR(effective_absolute_threshold_db(window), c.absolute_window, 1e-12);
    }
    // The straight line evaluated in double precision, as the thresholds see it.
    EXPECT_EQ(intensity_offset_db(GateSettings{.intensity = 80}), 3.9999999999999982);
    EXPECT_NEAR(intensity_offset_db(GateSettings{.intensity = 90}), -8.9e-16, 1e-16);
}

TEST(Levels, HannWindowAndScalings) {
    EXPECT_TRUE(hann_window(0).empty());
    EXPECT_EQ(hann_window(1), std::vector<float>{1.0F});
    const auto w = hann_window(1024);
    EXPECT_EQ(w.front(), 0.0F);
    EXPECT_NEAR(w.back(), 0.0F, 1e-7);
    // A symmetric Hann window of n points sums to (n - 1) / 2, and the scale is half that sum:
    // 1023 / 4 = 255.75.
    EXPECT_NEAR(window_sum_scale(w), 255.75, 1e-4);
    for (std::size_t n : {1U, 2U}) {
        EXPECT_EQ(half_length_scale(n), 1.0);
    }
    EXPECT_EQ(half_length_scale(3), 1.5);
    // Up to five points half the window's sum is at most 1, so the scale is held at 1 and never
    // divides by zero. Six points sum to 2.5 and give 1.25.
    for (std::size_t n = 1; n <= 5; ++n) {
        EXPECT_EQ(window_sum_scale(hann_window(n)), 1.0) << n;
    }
    EXPECT_GT(window_sum_scale(hann_window(6)), 1.0);
}

// A sine centred on a bin reads its amplitude less the window's loss under
// half-length scaling, and exactly its amplitude under window-sum scaling.
TEST(Levels, ScalingsOfACentredSine) {
    struct Case {
        std::size_t n;
        double half_length_loss_db;
    };
    for (const Case c : {Case{256, -6.05}, Case{1024, -6.03}, Case{2048, -6.02}}) {
        // An eighth of the length puts exactly n / 8 whole cycles in the window, so the sine sits
        // on the centre of its bin.
        const std::size_t bin = c.n / 8;
        const auto w = hann_window(c.n);
        RealFft fft(c.n);
        for (std::size_t i = 0; i < c.n; ++i) {
            fft.real()[i] = w[i] * static_cast<float>(0.5 * std::sin(2.0 * std::numbers::pi * static_cast<double>(bin * i) /
                                                                      static_cast<double>(c.n)));
        }
        fft.forward();
        const double magnitude = std::abs(fft.complex()[bin]);
        // The peak is amplitude * sum / 2, so dividing by n / 2 leaves a factor of (n - 1) / (2n).
        // For 256 that is 0.498, or -6.05 dB, and it nears -6.02 dB as n grows.
        EXPECT_NEAR(magnitude_to_db(magnitude / half_length_scale(c.n)), gain_to_db(0.5) + c.half_length_loss_db, 0.01);
        EXPECT_NEAR(magnitude_to_db(magnitude / window_sum_scale(w)), gain_to_db(0.5), 0.01);
    }
}

TEST(Levels, BandLevelOfADbSpectrum) {
    const std::vector<double> freqs{0, 100, 200, 300, 400};
    const std::vector<double> levels{-10, -20, -20, -20, -10};
    // Both edges are inside: 100..300 Hz.
    EXPECT_NEAR(band_level_db(freqs, levels, 200.0, 200.0), -20.0, 1e-9);
    // A width under 50 Hz is widened to +-25 Hz; a band between bins reads -120.
    EXPECT_NEAR(band_level_db(freqs, levels, 210.0, 0.0), -20.0, 1e-9);
    EXPECT_EQ(band_level_db(freqs, levels, 150.0, 10.0), -120.0);
    EXPECT_EQ(band_level_db(freqs, levels, 5000.0, 100.0), -120.0);
    // RMS of linear magnitudes: 0 dB and -160 dB average to -3.01 dB.
    EXPECT_NEAR(band_level_db(std::vector<double>{0, 10}, std::vector<double>{0, -160}, 5, 10), -3.0103, 1e-4);
}

}  // namespace
}  // namespace hushkeel
