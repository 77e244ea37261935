/*
 * Pins down the plain records that pass between the gate and its callers: the default settings,
 * the copy helper, the resting values of a meter and the storage of its spectrum. Other tests
 * build on these values, for instance by taking default settings as a stereo, unarmed gate. A
 * changed default therefore shows up here by name, not as an odd level somewhere else.
 */
#include <gtest/gtest.h>

#include "dsp/meter.h"
#include "dsp/settings.h"

namespace hushkeel {
namespace {

TEST(GateSettings, DefaultsFollowTheSharedConstants) {
    const GateSettings settings;
    EXPECT_EQ(settings.hard_kill_threshold_db, HARD_KILL_THRESHOLD_DB);
    EXPECT_EQ(settings.sample_rate, 48000);
    EXPECT_EQ(settings.block_size, 256);
    EXPECT_EQ(settings.channels, 2);
    EXPECT_EQ(settings.intensity, 60.0);
    // Off by default, so a new gate calibrates first and has to be armed explicitly.
    EXPECT_FALSE(settings.auto_leak_kill_enabled);
    EXPECT_TRUE(settings.target_relative_enabled);
}

TEST(GateSettings, CopyWithOneFieldReplacedDiffersInThatFieldAlone) {
    // Two fields are moved off their defaults, so a copy built from fresh settings would be caught
    // as well as one that changes too much.
    const GateSettings source{.sample_rate = 44100, .lookahead_ms = 150.0};
    const GateSettings copy = source.with(&GateSettings::channels, 1);
    EXPECT_EQ(copy.channels, 1);
    // The source must keep its own value, since with() returns a changed copy and does not edit in
    // place.
    EXPECT_EQ(source.channels, 2);
    GateSettings expected = source;
    expected.channels = 1;
    EXPECT_EQ(copy, expected);
}

// A meter that no block has filled must read as silence with nothing triggered, so a display can
// show it before audio arrives.
TEST(GateMeter, DefaultsReadSilenceAndNoSpectrum) {
    const GateMeter meter;
    for (const double level : {meter.rms_db, meter.peak_db, meter.target_band_db, meter.target_baseline_db,
                               meter.output_rms_db, meter.output_peak_db, meter.output_target_band_db,
                               meter.loudness_baseline_db, meter.peak_baseline_db, meter.hard_kill_baseline_db,
                               meter.scream_band_db, meter.locked_db}) {
        EXPECT_EQ(level, -120.0);
    }
    // This threshold rests 10 dB above the silent levels, not at the same -120.
    EXPECT_EQ(meter.target_relative_threshold_db, -110.0);
    EXPECT_EQ(meter.hard_kill_active_threshold_db, HARD_KILL_THRESHOLD_DB);
    for (const double zero : {meter.high_ratio, meter.centroid_hz, meter.gain_db, meter.cpu_load,
                              meter.target_delta_db, meter.auto_leak_freq_hz, meter.auto_leak_delta_db,
                              meter.waveform_density, meter.density_baseline, meter.density_delta,
                              meter.zero_crossing_rate, meter.loudness_delta_db, meter.peak_delta_db,
                              meter.scream_band_delta_db, meter.attack_delta_db, meter.spectral_flux,
                              meter.roughness, meter.locked_freq_hz}) {
        EXPECT_EQ(zero, 0.0);
    }
    for (const bool flag : {meter.gated, meter.target_triggered, meter.output_leak_detected, meter.auto_leak_ready,
                            meter.auto_leak_triggered, meter.density_triggered, meter.loudness_triggered,
                            meter.db_cap_triggered, meter.hard_band_triggered,
                            meter.scream_fingerprint_triggered}) {
        EXPECT_FALSE(flag);
    }
    EXPECT_TRUE(meter.locked_label.empty());
    EXPECT_FALSE(meter.spectrum.present());
}

// Clearing empties the spectrum but keeps its memory, which lets one meter be reused for block
// after block without allocating.
TEST(MeterSpectrum, ArraysArePresentTogetherAndClearingKeepsStorage) {
    MeterSpectrum spectrum;
    spectrum.assign(129);
    EXPECT_TRUE(spectrum.present());
    EXPECT_EQ(spectrum.freqs_hz().size(), 129U);
    EXPECT_EQ(spectrum.db().size(), 129U);
    const double* storage = spectrum.db().data();
    spectrum.clear();
    EXPECT_FALSE(spectrum.present());
    EXPECT_EQ(spectrum.size(), 0U);
    // 100 entries fit in the room left by the first 129, so the data must sit at the same address.
    // The check says nothing about growing beyond that size.
    spectrum.assign(100);
    EXPECT_EQ(spectrum.db().data(), storage);
}

}  // namespace
}  // namespace hushkeel
