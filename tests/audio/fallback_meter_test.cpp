/*
 * Gives synthetic blocks to FallbackMeter::measure and checks the GateMeter it fills: levels and
 * spectrum come from the mono mixdown, the output levels equal the input's, and the gate fields go
 * back to rest. A meter is passed to call after call, so each one has to overwrite or clear what
 * the last one left.
 */
#include "audio/fallback_meter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

#include "support/allocation_counter.h"

namespace hushkeel {
namespace {

TEST(FallbackMeter, MeasuresTheMonoMixdownOfTheInput) {
    // 3000 Hz (bin 16 of 256 frames at 48 kHz) at amplitude 0.5 in the left
    // channel only: the mixdown carries 0.25.
    constexpr std::size_t frames = 256;
    std::vector<float> stereo(frames * 2, 0.0F);
    for (std::size_t n = 0; n < frames; ++n) {
        stereo[2 * n] = 0.5F * static_cast<float>(std::sin(2.0 * std::numbers::pi * 3000.0 * static_cast<double>(n) / 48000.0));
    }
    FallbackMeter fallback(frames);
    GateMeter meter;
    // Set to values that measure must undo, so that the checks below tell a reset field from one
    // it never wrote.
    meter.gated = true;
    meter.gain_db = -12.0;
    meter.auto_leak_ready = true;
    fallback.measure({stereo.data(), frames, 2}, 48000.0, meter);

    // A sine's RMS is its peak over the square root of two: about -15.05 dB here, against a peak
    // of -12.04 dB. One cycle is 16 frames, so frame 4 lands on the crest and the sample peak is
    // the full 0.25.
    EXPECT_NEAR(meter.rms_db, 20.0 * std::log10(0.25 / std::sqrt(2.0)), 0.01);
    EXPECT_NEAR(meter.peak_db, 20.0 * std::log10(0.25), 0.01);
    EXPECT_EQ(meter.output_rms_db, meter.rms_db);
    EXPECT_EQ(meter.output_peak_db, meter.peak_db);
    EXPECT_FALSE(meter.gated);
    EXPECT_EQ(meter.gain_db, 0.0);
    EXPECT_FALSE(meter.auto_leak_ready);

    ASSERT_EQ(meter.spectrum.size(), frames / 2 + 1);
    EXPECT_EQ(meter.spectrum.freqs_hz()[1], 187.5);
    const auto db = meter.spectrum.db();
    const auto loudest = std::max_element(db.begin(), db.end()) - db.begin();
    EXPECT_EQ(loudest, 16);
    EXPECT_NEAR(db[16], 20.0 * std::log10(0.25), 0.1);
    EXPECT_GE(*std::min_element(db.begin(), db.end()), -120.0);
}

TEST(FallbackMeter, SilenceAndEmptyBlocks) {
    FallbackMeter fallback(64);
    GateMeter meter;
    std::vector<float> silence(64, 0.0F);
    fallback.measure({silence.data(), 64, 1}, 48000.0, meter);
    EXPECT_EQ(meter.rms_db, -120.0);
    ASSERT_TRUE(meter.spectrum.present());
    EXPECT_TRUE(std::all_of(meter.spectrum.db().begin(), meter.spectrum.db().end(), [](double v) { return v == -120.0; }));

    // With no frames the spectrum filled by the call before must go, and the level stays at the
    // -120 dB floor.
    fallback.measure({silence.data(), 0, 1}, 48000.0, meter);
    EXPECT_FALSE(meter.spectrum.present());
    EXPECT_EQ(meter.rms_db, -120.0);

    // Another length is prepared when it comes.
    fallback.measure({silence.data(), 32, 2}, 44100.0, meter);
    EXPECT_EQ(meter.spectrum.size(), 17U);
}

TEST(FallbackMeter, RepeatedBlocksOfThePreparedLengthAllocateNothing) {
    FallbackMeter fallback(256);
    GateMeter meter;
    std::vector<float> block(512, 0.25F);
    // Measured once outside the scope, since this first call may still have to size the meter's
    // spectrum.
    fallback.measure({block.data(), 256, 2}, 48000.0, meter);
    const testing::AllocationScope allocations;
    for (int i = 0; i < 10; ++i) {
        fallback.measure({block.data(), 256, 2}, 48000.0, meter);
    }
    EXPECT_EQ(allocations.count(), 0U);
}

}  // namespace
}  // namespace hushkeel
