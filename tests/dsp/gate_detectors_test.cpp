#include <gtest/gtest.h>

#include <vector>

#include "dsp/gate.h"
#include "dsp/levels.h"
#include "gate_signals.h"

namespace hushkeel {
namespace {

using test_signals::analyze;
using test_signals::mix;
using test_signals::noise;
using test_signals::sine;

// The window's values after Start Calibration, one channel.
GateSettings calibration_settings() {
    // The target band spans 1000 to 2000 Hz, half the width on either side of 1500. The 600 ms
    // hold is 28800 samples at 48 kHz.
    return GateSettings{.channels = 1,
                        .hold_ms = 600.0,
                        .intensity = 80.0,
                        .target_freq_hz = 1500.0,
                        .target_band_width_hz = 1000.0,
                        .target_band_threshold_db = -45.5,
                        .target_over_baseline_db = 1.0};
}

// Takes a copy, so the caller's settings stay unarmed and both versions differ in this one switch.
GateSettings armed(GateSettings s) {
    s.auto_leak_kill_enabled = true;
    return s;
}

// The same block over and over makes every baseline that block's own.
void learn(LookAheadHushkeel& gate, const std::vector<float>& block, int times) {
    for (int i = 0; i < times; ++i) {
        analyze(gate, block);
    }
}

TEST(GateDetectors, FirstPresentBlockTeachesEveryBaseline) {
    LookAheadHushkeel gate(calibration_settings());
    const auto block = noise(0.2, 256);
    const GateMeter m = analyze(gate, block);
    EXPECT_TRUE(m.auto_leak_ready);
    EXPECT_EQ(gate.auto_leak_baseline_frames(), 1);
    EXPECT_TRUE(gate.has_scalar_baselines());
    // The first block is adopted whole rather than blended into a starting value, so the
    // differences are exactly 0 and need no tolerance.
    for (const double delta : {m.target_delta_db, m.density_delta, m.loudness_delta_db, m.peak_delta_db,
                               m.scream_band_delta_db, m.attack_delta_db}) {
        EXPECT_EQ(delta, 0.0);
    }
    EXPECT_EQ(m.loudness_baseline_db, m.rms_db);
    EXPECT_EQ(m.peak_baseline_db, m.peak_db);
    EXPECT_EQ(m.density_baseline, m.waveform_density);
    EXPECT_EQ(m.target_baseline_db, m.target_band_db);
    EXPECT_FALSE(m.gated);
    EXPECT_EQ(m.gain_db, 0.0);
}

TEST(GateDetectors, SilentBlockLearnsNothingButStartsTheTargetBaseline) {
    LookAheadHushkeel gate(calibration_settings());
    const GateMeter m = analyze(gate, std::vector<float>(256, 0.0F));
    EXPECT_FALSE(m.auto_leak_ready);
    EXPECT_EQ(gate.auto_leak_baseline_frames(), 0);
    EXPECT_FALSE(gate.has_scalar_baselines());
    ASSERT_TRUE(gate.target_baseline_db().has_value());
    // The target level comes from the display spectrum, which reads -160 for an empty ring, not
    // the -120 used as the floor for RMS.
    EXPECT_EQ(*gate.target_baseline_db(), -160.0);
}

TEST(GateDetectors, LoudnessDetectorOnAReadyArmedGate) {
    const auto quiet = noise(0.05, 256, 1, 7);
    LookAheadHushkeel gate(calibration_settings());
    learn(gate, quiet, 4);
    // Arming must follow the learning: the four learned blocks are what the louder one is measured
    // against.
    gate.update_settings(armed(calibration_settings()));
    // Twice as loud: the peak exceeds the learned maximum.
    std::vector<float> loud = quiet;
    for (float& v : loud) {
        v *= 2.0F;
    }
    const GateMeter m = analyze(gate, loud);
    EXPECT_TRUE(m.loudness_triggered);
    EXPECT_TRUE(m.db_cap_triggered);
    EXPECT_TRUE(m.auto_leak_triggered);
    EXPECT_NEAR(m.auto_leak_delta_db, gain_to_db(2.0), 1e-3);  // every bin rose by 6 dB
    // All bins rise by the same factor, so no single one stands out as the strongest; only the
    // lower bound of the reported frequency is checked.
    EXPECT_GE(m.auto_leak_freq_hz, 1000.0);
    EXPECT_TRUE(m.gated);
    // 600 ms at 48 kHz, less the block's run-down.
    EXPECT_EQ(gate.hold_remaining(), 28800 - 256);
    // Armed, nothing learns.
    EXPECT_EQ(gate.auto_leak_baseline_frames(), 4);
}

// From 0.1 to 0.5 is a rise of 14 dB, enough for loudness. A one-sample transform has only the 0
// Hz bin, so the leak is reported without a frequency or a per-bin rise.
TEST(GateDetectors, LoudnessDetectorOnAOneFrameBlock) {
    LookAheadHushkeel gate(calibration_settings());
    learn(gate, {0.1F}, 3);
    gate.update_settings(armed(calibration_settings()));
    const GateMeter m = analyze(gate, {0.5F});
    EXPECT_TRUE(m.loudness_triggered);
    EXPECT_TRUE(m.auto_leak_triggered);
    EXPECT_EQ(m.auto_leak_freq_hz, 0.0);
    EXPECT_EQ(m.auto_leak_delta_db, 0.0);
}

// A periodic noise bed, then the same block with a 6 kHz tone (block bin 32) added.
struct LeakCase {
    const char* name;
    // The bed has amplitude 0.1. The loud tone at 0.2 carries 25 times the power of the soft one
    // at 0.04, which barely moves the block's RMS.
    double tone_amplitude;
    bool target_detector_enabled;
    bool expect_leak;
};

TEST(GateDetectors, SpectralLeakNeedsItsContextualJump) {
    const LeakCase cases[] = {
        {"loud tone: rms jumps 8 dB", 0.2, false, true},
        {"soft tone: no jump", 0.04, false, false},
        {"soft tone with a target set", 0.04, true, true},
    };
    const auto bed = noise(0.1, 256, 1, 3);
    for (const LeakCase& c : cases) {
        SCOPED_TRACE(c.name);
        GateSettings s = calibration_settings();
        // Loudness and density are switched off, and the fingerprint is checked to be silent
        // below, to leave the leak verdict to the spectral detector.
        s.loudness_gate_enabled = false;
        s.density_gate_enabled = false;
        // With a target set, the soft tone counts as a leak without the jump. The tone at 6 kHz
        // lies outside the 1000 to 2000 Hz target band, so it is not skipped.
        s.target_detector_enabled = c.target_detector_enabled;
        LookAheadHushkeel gate(s);
        learn(gate, bed, 8);
        gate.update_settings(armed(s));
        const GateMeter m = analyze(gate, mix(bed, sine(6000, c.tone_amplitude, 256)));
        EXPECT_FALSE(m.scream_fingerprint_triggered);
        EXPECT_EQ(m.auto_leak_triggered, c.expect_leak);
        if (c.expect_leak) {
            // The tolerance is one bin: 48000 / 256 = 187.5 Hz.
            EXPECT_NEAR(m.auto_leak_freq_hz, 6000.0, 187.5);
            EXPECT_GE(m.auto_leak_delta_db, 4.0);
        }
    }
}

TEST(GateDetectors, SpectralLeakWinsOverLoudnessForTheFrequency) {
    // The strongest rise (6 kHz) lies in the target band, which the spectral
    // leak detector skips; it points at 9 kHz while loudness also fires.
    GateSettings s = calibration_settings();
    s.target_detector_enabled = true;
    // With the width of 1000 Hz the target band becomes 5500 to 6500 Hz, which takes in the 6 kHz
    // tone and leaves out the one at 9 kHz.
    s.target_freq_hz = 6000.0;
    s.density_gate_enabled = false;
    const auto bed = noise(0.1, 256, 1, 5);
    LookAheadHushkeel gate(s);
    learn(gate, bed, 8);
    gate.update_settings(armed(s));
    const GateMeter m = analyze(gate, mix(mix(bed, sine(6000, 0.4, 256)), sine(9000, 0.1, 256)));
    EXPECT_TRUE(m.loudness_triggered);
    EXPECT_TRUE(m.auto_leak_triggered);
    // The 9 kHz tone sits exactly on bin 48, so equality is safe to ask for. A frequency taken
    // from the strongest rise would be 6000.
    EXPECT_EQ(m.auto_leak_freq_hz, 9000.0);
}

TEST(GateDetectors, FingerprintReportsDensityEvenWithTheDensityDetectorOff) {
    GateSettings s = calibration_settings();
    s.density_gate_enabled = false;
    s.loudness_gate_enabled = false;
    const auto bed = noise(0.01, 256, 1, 9);
    LookAheadHushkeel gate(s);
    learn(gate, bed, 8);
    gate.update_settings(armed(s));
    // The tone falls on bin 12 and towers over a bed of 0.01. With the density detector off, it is
    // the fingerprint that raises density_triggered.
    const GateMeter m = analyze(gate, mix(bed, sine(2250, 0.5, 256)));
    EXPECT_TRUE(m.scream_fingerprint_triggered);
    EXPECT_TRUE(m.density_triggered);
    EXPECT_TRUE(m.auto_leak_triggered);
    EXPECT_GE(m.attack_delta_db, 4.0);
}

TEST(GateDetectors, BroadDetectionBlocksTargetLearningEvenWhenSwitchedOff) {
    // Both settings run the same blocks: the switch decides whether the gate closes, but the
    // target baseline stays at the first block's value either way.
    for (const bool enabled : {false, true}) {
        SCOPED_TRACE(enabled);
        GateSettings s{.channels = 1, .broad_detector_enabled = enabled};
        LookAheadHushkeel gate(s);
        const GateMeter first = analyze(gate, noise(0.001, 256));
        // Loud, high and bright: a broad detection in the default target band (3200 Hz).
        const GateMeter broad = analyze(gate, sine(3187.5, 0.5, 256));
        EXPECT_EQ(broad.target_baseline_db, first.target_baseline_db);
        EXPECT_EQ(broad.gated, enabled);
        // The other baselines still learn.
        EXPECT_EQ(gate.auto_leak_baseline_frames(), 2);
    }
}

TEST(GateDetectors, HoldRunsDownAfterTheLastDetection) {
    // The absolute target detector fires while a 3 kHz tone is in the ring.
    GateSettings s{.channels = 1,
                   .hold_ms = 104.2,
                   .target_detector_enabled = true,
                   .target_freq_hz = 3000.0,
                   .target_relative_enabled = false};
    LookAheadHushkeel gate(s);
    const GateMeter hit = analyze(gate, sine(3000, 0.5, 256));
    ASSERT_TRUE(hit.target_triggered);
    // 104.2 ms is 5001.6 samples, cut to 5001 rather than rounded. The block that fires already
    // uses up 256 of them, leaving 4745.
    EXPECT_EQ(gate.hold_remaining(), 5001 - 256);
    // A shorter hold cuts the running count at once.
    s.hold_ms = 50.0;
    gate.update_settings(s);
    EXPECT_EQ(gate.hold_remaining(), 2400);

    // Silence detects nothing (the target detector needs more than -80 dB
    // RMS); the 2400 samples left fall by 256 a block after each meter.
    for (int i = 0; i < 14; ++i) {
        // The tone stays in the 2048-sample ring for the first seven silent blocks, so it is the
        // block's own RMS that keeps the target detector quiet.
        const GateMeter m = analyze(gate, std::vector<float>(256, 0.0F));
        ASSERT_FALSE(m.target_triggered);
        // Block 9 starts with 2400 - 9 * 256 = 96 samples left and is still gated; the count then
        // stops at 0 instead of going negative, and block 10 is open.
        EXPECT_EQ(m.gated, i < 10) << i;
    }
    EXPECT_EQ(gate.hold_remaining(), 0);
}

TEST(GateDetectors, ABlockLengthChangeDiscardsThePerBinBaseline) {
    LookAheadHushkeel gate(calibration_settings());
    learn(gate, noise(0.1, 256), 3);
    gate.update_settings(armed(calibration_settings()));
    // 256 frames give 129 bins spaced 187.5 Hz, 300 frames give 151 spaced 160 Hz, so the old
    // per-bin values match nothing. Being armed, the gate does not learn new ones from this block
    // and stays not ready.
    const GateMeter m = analyze(gate, noise(0.1, 300));
    EXPECT_FALSE(m.auto_leak_ready);
    EXPECT_EQ(gate.auto_leak_baseline_frames(), 0);
}

// The calibration's account of what it heard: every block taken while not
// armed counts as learned, and only those over the silence floor as heard;
// nothing counts once armed. The engine's meters (process) carry the same.
TEST(GateDetectors, CalibrationCountsTheFramesItLearnedAndThoseThatHeardInput) {
    struct Step {
        const char* what;
        std::vector<float> block;
        bool arm;
        long long learned_frames;
        long long heard_frames;
    };
    LookAheadHushkeel gate(calibration_settings());
    for (const Step& step : std::vector<Step>{
             {"digital silence", std::vector<float>(256, 0.0F), false, 256, 0},
             {"noise", noise(0.1, 256), false, 512, 256},
             {"noise under the silence floor", noise(1e-5, 300), false, 812, 256},
             {"a tone", sine(1000.0, 0.1, 128), false, 940, 384},
             {"noise once armed", noise(0.1, 256), true, 940, 384},
         }) {
        SCOPED_TRACE(step.what);
        if (step.arm) {
            gate.update_settings(armed(calibration_settings()));
        }
        std::vector<float> output(step.block.size());
        GateMeter meter;
        gate.process(test_signals::view(step.block, 1), {output.data(), output.size(), 1}, meter);
        EXPECT_EQ(meter.learned_frames, step.learned_frames);
        EXPECT_EQ(meter.heard_frames, step.heard_frames);
        EXPECT_EQ(gate.learned_frames(), step.learned_frames);
        EXPECT_EQ(gate.heard_frames(), step.heard_frames);
    }
    EXPECT_EQ(analyze(gate, noise(0.1, 256)).heard_frames, 384);
    EXPECT_EQ(LookAheadHushkeel(calibration_settings()).heard_frames(), 0);
}

}  // namespace
}  // namespace hushkeel
