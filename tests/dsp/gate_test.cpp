/*
 * Tests the look-ahead gate from end to end: synthetic signals are pushed through it block by
 * block, and the delayed output and per-block meters are compared with values worked out by hand.
 * Most cases run in two phases on one gate, since it calibrates while auto leak kill is off and
 * can only cut against what it has learned once update_settings arms it. Arming therefore has to
 * come after the calibrating run, and both runs must use the same gate object. Other cases call
 * the output metering directly, send bad blocks and settings, or count allocations.
 */
#include "dsp/gate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <vector>

#include "dsp/levels.h"
#include "gate_signals.h"
#include "support/allocation_counter.h"

namespace hushkeel {
namespace {

using test_signals::mix;
using test_signals::noise;
using test_signals::run;
using test_signals::sine;

// Default settings give two channels at 48 kHz with auto leak kill off, so a gate built from them
// starts out calibrating.
GateSettings stereo() { return GateSettings{}; }

// Takes the settings by value, so the caller's copy stays unarmed and can still be used for the
// calibrating phase.
GateSettings armed(GateSettings s) {
    s.auto_leak_kill_enabled = true;
    return s;
}

// Frame n of `output` is frame n - delay of `input` (silence before), within `tolerance`.
void expect_delayed(const std::vector<float>& input, const std::vector<float>& output, std::size_t delay,
                    int channels, float tolerance) {
    // Samples are interleaved, so a delay in frames is multiplied by the channel count: 5760
    // stereo frames shift the buffer by 11520 samples.
    const auto shift = delay * static_cast<std::size_t>(channels);
    ASSERT_EQ(input.size(), output.size());
    for (std::size_t i = 0; i < output.size(); ++i) {
        const float expected = i < shift ? 0.0F : input[i - shift];
        // A tolerance of 0 demands bit-exact output. ASSERT stops at the first wrong sample, but
        // it leaves only this helper, so the calling test carries on.
        ASSERT_NEAR(output[i], expected, tolerance) << "sample " << i;
    }
}

// The default look-ahead of 5760 frames at 48 kHz is 120 ms. None of the blocks of 256, 300 and
// 1024 frames divides 5760 evenly, so the point where silence ends and audio begins falls inside a
// block.
TEST(Gate, CalibratingDelaysByTheLookAheadForAnyBlockSize) {
    const auto input = noise(0.3, 12000, 2);
    for (const std::size_t block : {1U, 256U, 300U, 1024U}) {
        SCOPED_TRACE(block);
        LookAheadHushkeel gate(stereo().with(&GateSettings::block_size, block));
        EXPECT_EQ(gate.delay_samples(), 5760U);
        EXPECT_EQ(gate.latency_frames(), 5760U);
        expect_delayed(input, run(gate, input, block), 5760, 2, 0.0F);
    }
}

// Checks both parts of the armed latency: 5760 frames of look-ahead plus 768 from the limiter make
// 6528. The limiter adds its share only once it has a calibration to work with.
TEST(Gate, ArmedAndCalibratedAddsTheLimiterLatency) {
    // Calibrate on loud noise, then play noise 30 dB quieter: every bin stays
    // under its ceiling, so the limiter only delays.
    LookAheadHushkeel gate(stereo());
    // The output is dropped because only the learned state matters here. Going from amplitude 0.5
    // to 0.015 is a fall of about 30.5 dB, which leaves a wide margin under the learned ceilings.
    run(gate, noise(0.5, 48000, 2, 11), 256);
    gate.update_settings(armed(stereo()));
    EXPECT_EQ(gate.latency_frames(), 6528U);
    const auto quiet = noise(0.015, 24000, 2, 12);
    std::vector<GateMeter> meters;
    const auto output = run(gate, quiet, 256, &meters);
    // The first frames after arming replay what the delay line still held
    // through empty accumulators; compare from the point where the quiet
    // signal arrives.
    std::vector<float> tail_in(quiet.begin(), quiet.end() - 6528 * 2);
    // Output frame 6528 should carry quiet frame 0. Cutting 6528 frames off the end of the input
    // and off the start of the output lines the two up at equal length.
    std::vector<float> tail_out(output.begin() + 6528 * 2, output.end());
    for (std::size_t i = 0; i < tail_out.size(); ++i) {
        // A small tolerance is allowed here, unlike in the calibrating tests, which compare the
        // delayed samples exactly.
        ASSERT_NEAR(tail_out[i], tail_in[i], 1e-6) << i;
    }
    for (const GateMeter& m : meters) {
        EXPECT_FALSE(m.hard_band_triggered);
        EXPECT_TRUE(m.auto_leak_ready);
    }
}

// Without a calibration there are no ceilings to enforce, so even a 0.9 sine passes bit-exact. The
// delay stays at 5760 frames, without the limiter's extra 768.
TEST(Gate, ArmedBeforeAnyCalibrationOnlyDelays) {
    LookAheadHushkeel gate(armed(stereo()));
    const auto input = sine(1500, 0.9, 20000, 2);
    std::vector<GateMeter> meters;
    expect_delayed(input, run(gate, input, 256, &meters), 5760, 2, 0.0F);
    for (const GateMeter& m : meters) {
        ASSERT_FALSE(m.auto_leak_ready);
        ASSERT_FALSE(m.hard_band_triggered);
    }
    // Armed blocks must not count as calibration; otherwise the gate would learn the very sound it
    // is meant to cut.
    EXPECT_EQ(gate.limiter().calibration_frames(), 0);
}

TEST(Gate, FirstCalibratingBlockIsAlreadyReady) {
    LookAheadHushkeel gate(stereo());
    std::vector<GateMeter> meters;
    // 512 interleaved samples are 256 stereo frames, so exactly one block is processed. Silence is
    // enough to make the calibration ready.
    run(gate, std::vector<float>(512, 0.0F), 256, &meters);
    EXPECT_TRUE(meters.front().auto_leak_ready);
}

// Runs the same learn, arm and play sequence with bypass off and on. The detectors see the same
// audio both times, so any difference in the flags comes from the bypass setting.
TEST(Gate, DetectorFlagsAreClearedOutsideBypassAndKeptInBypass) {
    // Learn on quiet noise, arm, then play it twice as loud: the loudness
    // detector fires in analysis.
    const auto quiet = noise(0.05, 256 * 8, 2, 21);
    auto loud = quiet;
    for (float& v : loud) {
        // Doubling the amplitude raises every sample by about 6 dB while the shape of the signal
        // stays the same.
        v *= 2.0F;
    }
    for (const bool bypass : {false, true}) {
        SCOPED_TRACE(bypass);
        GateSettings s = stereo();
        s.bypass_gate = bypass;
        // Each pass needs a fresh gate, or the second would start with the baselines and hold left
        // over from the first.
        LookAheadHushkeel gate(s);
        run(gate, quiet, 256);
        gate.update_settings(armed(s));
        std::vector<GateMeter> meters;
        // The 512 samples are one stereo block, so front() is the meter of the first armed block,
        // before later blocks could adapt or release anything.
        run(gate, std::vector<float>(loud.begin(), loud.begin() + 512), 256, &meters);
        const GateMeter& m = meters.front();
        EXPECT_EQ(m.loudness_triggered, bypass);
        EXPECT_EQ(m.db_cap_triggered, bypass);
        EXPECT_EQ(m.auto_leak_triggered, bypass);
        // These two detectors need not fire on this noise, so the checks bind only when bypass is
        // off: the flag must then be false. In bypass either value passes.
        EXPECT_FALSE(m.density_triggered && !bypass);
        EXPECT_FALSE(m.scream_fingerprint_triggered && !bypass);
        // The hold still runs; bypass shows no gating.
        EXPECT_EQ(m.gated, !bypass);
        EXPECT_EQ(gate.hold_remaining() > 0, !bypass);
    }
}

// Fills the delay line for 40 blocks, changes the look-ahead twice while running, then plays 40
// more blocks. Both the setting changes and the processing after them must stay free of
// allocations.
TEST(Gate, LookAheadChangeMovesTheReadPositionWithoutAllocatingAndKeepsTheCalibration) {
    ASSERT_TRUE(testing::allocation_counting_available());
    constexpr std::size_t FRAMES = 40 * 256;
    LookAheadHushkeel gate(stereo());
    const auto input = noise(0.3, 2 * FRAMES, 2, 4);
    std::vector<float> output(input.size());
    GateMeter meter;
    const auto block = [&](std::size_t start) {
        gate.process({input.data() + start * 2, 256, 2}, {output.data() + start * 2, 256, 2}, meter);
    };
    for (std::size_t start = 0; start < FRAMES; start += 256) {
        block(start);
    }
    // Read before the change, so that the later check can tell a kept calibration from one that
    // was restarted.
    const long calibrated = gate.limiter().calibration_frames();
    ASSERT_GT(calibrated, 0);
    {
        const testing::AllocationScope scope;
        // Going to the maximum first shows that even the longest delay fits the storage already
        // reserved. The second call moves on to 150 ms, which is 7200 frames at 48 kHz.
        gate.update_settings(stereo().with(&GateSettings::lookahead_ms, LOOKAHEAD_MAX_MS));
        gate.update_settings(stereo().with(&GateSettings::lookahead_ms, 150.0));
        for (std::size_t start = FRAMES; start < 2 * FRAMES; start += 256) {
            block(start);
        }
        EXPECT_EQ(scope.count(), 0U);
    }
    EXPECT_EQ(gate.delay_samples(), 7200U);
    // The count goes up by one per calibrating block, so the 40 blocks after the change must add
    // exactly 40. A reset would leave it too low.
    EXPECT_EQ(gate.limiter().calibration_frames(), calibrated + static_cast<long>(FRAMES / 256));
    // Past a short crossfade the output is the audio heard 150 ms earlier,
    // taken from the delay line's history: no gap of silence.
    for (std::size_t i = (FRAMES + DelayLine::CROSSFADE_FRAMES) * 2; i < output.size(); ++i) {
        ASSERT_EQ(output[i], input[i - 7200 * 2]) << "sample " << i;
    }
}

// The target's centre and width are rounded to whole hertz, with ties going to the even number,
// and the learned baseline survives as long as both rounded values stay the same. So 1500.5 rounds
// to 1500 and keeps it, while 1501.5 rounds to 1502 and drops it; a width of 1000.5 rounds to
// 1000, but 1001.5 to 1002.
TEST(Gate, TargetSignatureRoundsToNearestEven) {
    struct Case {
        double freq_hz;
        double width_hz;
        bool keeps_baseline;
    };
    const Case cases[] = {
        {1500.4, 1000.0, true},  {1500.5, 1000.0, true},  {1500.6, 1000.0, false},
        {1501.5, 1000.0, false}, {1500.0, 1000.5, true}, {1500.0, 1001.5, false},
    };
    const GateSettings start{.target_freq_hz = 1500.0, .target_band_width_hz = 1000.0};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.freq_hz);
        LookAheadHushkeel gate(start);
        gate.update_settings(start);
        // One block is enough to set a baseline. Without this step the later check could not tell
        // a dropped baseline from one that never existed.
        run(gate, noise(0.1, 256, 2), 256);
        ASSERT_TRUE(gate.target_baseline_db().has_value());
        GateSettings moved = start;
        moved.target_freq_hz = c.freq_hz;
        moved.target_band_width_hz = c.width_hz;
        gate.update_settings(moved);
        EXPECT_EQ(gate.target_baseline_db().has_value(), c.keeps_baseline);
    }
}

// An output block of a 1500 Hz sine (bin 8 of 256) reads amplitude A in its
// bin and A/2 in bins 7 and 9 under window-sum scaling; bins 6 and 10 are
// empty (to within the symmetric window's small leak). The band level over
// the five bins 1125..1875 Hz is therefore A * sqrt(1.5 / 5); three bins
// would read 2.2 dB more, seven 1.5 dB less.
TEST(Gate, OutputTargetBandHoldsFiveBins) {
    LookAheadHushkeel gate(GateSettings{.target_freq_hz = 1500.0, .target_band_width_hz = 1000.0});
    const auto out = sine(1500, 0.1, 256, 2);
    GateMeter meter;
    gate.annotate_output_meter(meter, test_signals::view(out, 2));
    ASSERT_EQ(meter.spectrum.size(), 129U);
    EXPECT_EQ(meter.spectrum.freqs_hz()[1], 187.5);
    // Worked through: the mean square over the bins is (1 + 1/4 + 1/4) / 5 = 0.3, so the level is
    // 0.1 * sqrt(0.3) = 0.0548, or about -25.2 dB.
    EXPECT_NEAR(meter.output_target_band_db, gain_to_db(0.1 * std::sqrt(1.5 / 5.0)), 0.05);
    for (const double db : meter.spectrum.db()) {
        ASSERT_GE(db, -120.0);
    }
}

TEST(Gate, OutputLeakNeedsTheBandAtOrAboveItsFloor) {
    struct Case {
        double target_threshold_db;
        double band_db;
        bool leak;
    };
    // Floor max(threshold, -55): -45.5 and -55.
    const Case cases[] = {{-45.5, -45.0, true}, {-45.5, -46.0, false}, {-70.0, -54.5, true}, {-70.0, -55.5, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.band_db);
        LookAheadHushkeel gate(GateSettings{.target_freq_hz = 1500.0,
                                            .target_band_width_hz = 1000.0,
                                            .target_band_threshold_db = c.target_threshold_db});
        // Inverts the band formula of the five-bin test to get the sine amplitude that reads as
        // band_db. For -45 dB the gain is 0.00562, and dividing by 0.548 gives about 0.0103.
        const double amplitude = db_to_gain(c.band_db) / std::sqrt(1.5 / 5.0);
        const auto out = sine(1500, amplitude, 256, 2);
        GateMeter meter;
        // The input side is filled in by hand, as no block goes through process(). The input has
        // to be audible and gated for a leak to be reported, so that the band level alone decides
        // the result.
        meter.rms_db = -30.0;
        meter.peak_db = -20.0;
        meter.gated = true;
        gate.annotate_output_meter(meter, test_signals::view(out, 2));
        EXPECT_EQ(meter.output_leak_detected, c.leak);
        // A silent input never leaks.
        GateMeter silent;
        silent.rms_db = -120.0;
        silent.peak_db = -160.0;
        silent.gated = true;
        gate.annotate_output_meter(silent, test_signals::view(out, 2));
        EXPECT_FALSE(silent.output_leak_detected);
    }
}

TEST(Gate, ACutShowsInTheMeter) {
    // Calibrated on a steady 1500 Hz sine at -20 dBFS, then armed with the
    // same tone at 0 dBFS: it is pulled in full to 0.5 dB under -20 dBFS.
    // Far bins, calibrated at the -120 dB floor, are cut deeper still.
    LookAheadHushkeel gate(GateSettings{.channels = 1});
    run(gate, sine(1500, 0.1, 48000), 256);
    gate.update_settings(armed(GateSettings{.channels = 1}));
    std::vector<GateMeter> meters;
    // The last argument starts the sine at frame 48000, where the calibrating run stopped, so the
    // tone goes on in phase and only its level jumps.
    const auto output = run(gate, sine(1500, 1.0, 48000, 1, 48000.0, 48000), 256, &meters);
    const GateMeter& last = meters.back();
    EXPECT_TRUE(last.gated);
    EXPECT_TRUE(last.hard_band_triggered);
    EXPECT_EQ(last.locked_label, HARD_CAP_LABEL);
    EXPECT_EQ(last.locked_freq_hz, 1500.0);
    EXPECT_NEAR(last.locked_db, 0.0, 0.2);
    // The pull is 20 dB from 0 to -20 dBFS plus the 0.5 dB margin, so about -20.5 dB; the limit of
    // -20.3 leaves 0.2 dB of slack.
    EXPECT_LE(last.gain_db, -20.3);
    // A sine's RMS lies 3 dB under its peak: 0.1 / sqrt(2) is about -23 dB, and the margin brings
    // the expected level to about -23.5 dB.
    EXPECT_NEAR(last.output_rms_db, gain_to_db(0.1 / std::sqrt(2.0)) - 0.5, 0.5);
}

// Plays the same session twice, once starting with a block of NaN and infinities and once with a
// block of zeros. Outputs and meters must match exactly, which shows that nothing non-finite
// lingers in the delay line, the baselines or the calibration.
TEST(Gate, NonFiniteInputCountsAsSilence) {
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::vector<float> poisoned(512);
    for (std::size_t i = 0; i < poisoned.size(); ++i) {
        // The pattern repeats every three samples over two channels, so each channel gets NaN and
        // both infinities.
        poisoned[i] = i % 3 == 0 ? nan : (i % 3 == 1 ? inf : -inf);
    }
    const auto audio = mix(noise(0.3, 24000, 2, 8), sine(1500, 0.5, 24000, 2));
    // Calibrate through the poison, then arm over the rest.
    auto play = [&](const std::vector<float>& first) {
        // The gate is created inside the lambda, so the two sessions share no state.
        LookAheadHushkeel gate(stereo());
        std::vector<GateMeter> meters;
        auto out = run(gate, first, 256, &meters);
        auto calibrating = run(gate, audio, 256, &meters);
        gate.update_settings(armed(stereo()));
        auto armed_out = run(gate, audio, 256, &meters);
        out.insert(out.end(), calibrating.begin(), calibrating.end());
        out.insert(out.end(), armed_out.begin(), armed_out.end());
        return std::make_pair(out, meters);
    };
    const auto [poisoned_out, poisoned_meters] = play(poisoned);
    const auto [clean_out, clean_meters] = play(std::vector<float>(512, 0.0F));
    ASSERT_EQ(poisoned_out.size(), clean_out.size());
    for (std::size_t i = 0; i < clean_out.size(); ++i) {
        ASSERT_TRUE(std::isfinite(poisoned_out[i])) << i;
        ASSERT_EQ(poisoned_out[i], clean_out[i]) << i;
    }
    EXPECT_EQ(poisoned_meters, clean_meters);
}

// A block of zero frames leaves the gate as it was and hands back the last meter. The caller's
// meter starts at -120 dB, so a reading above -20 dB proves that it was filled in; uniform noise
// of amplitude 0.3 has an RMS near -15 dB.
TEST(Gate, EmptyBlockReturnsTheLatestMeter) {
    LookAheadHushkeel gate(stereo());
    run(gate, noise(0.3, 512, 2), 256);
    GateMeter meter;
    std::vector<float> none;
    gate.process({none.data(), 0, 2}, {none.data(), 0, 2}, meter);
    EXPECT_EQ(meter, gate.latest_meter());
    EXPECT_GT(meter.rms_db, -20.0);
}

// A refused call must leave no trace. The gate gets every bad call while the reference gets none,
// and both then have to produce identical output and meters.
TEST(Gate, BadBlocksAndSettingsAreRefusedWithoutChangingAnything) {
    const auto input = noise(0.3, 4096, 2, 6);
    LookAheadHushkeel reference(stereo());
    LookAheadHushkeel gate(stereo());
    GateMeter meter;
    std::vector<float> mono(256, 0.5F);
    std::vector<float> out(512);
    EXPECT_THROW(gate.process({mono.data(), 256, 1}, {out.data(), 256, 1}, meter), std::invalid_argument);
    // The channel count is right here, but the output has room for only 128 of the 256 frames.
    EXPECT_THROW(gate.process({input.data(), 256, 2}, {out.data(), 128, 2}, meter), std::invalid_argument);
    for (const GateSettings& bad :
         {stereo().with(&GateSettings::sample_rate, 0), stereo().with(&GateSettings::lookahead_ms, std::nan("")),
          stereo().with(&GateSettings::hold_ms, std::numeric_limits<double>::infinity()),
          stereo().with(&GateSettings::lookahead_ms, LOOKAHEAD_MAX_MS + 0.5),
          stereo().with(&GateSettings::hold_ms, LookAheadHushkeel::MAX_HOLD_MS + 1.0)}) {
        EXPECT_THROW(gate.update_settings(bad), std::invalid_argument);
        // The constructor has to refuse the same settings as update_settings, so a gate cannot
        // come into being with values it would later reject.
        EXPECT_THROW(LookAheadHushkeel{bad}, std::invalid_argument);
    }
    EXPECT_EQ(gate.settings(), stereo());
    std::vector<GateMeter> a;
    std::vector<GateMeter> b;
    EXPECT_EQ(run(gate, input, 256, &a), run(reference, input, 256, &b));
    EXPECT_EQ(a, b);
}

// From the engine's block size to the longest a stream may use: above 2048
// frames the output spectrum outgrows the display's, and above about 0.34 s
// (16384 frames at 44.1 kHz) so does the presence spectrum.
TEST(Gate, ProcessingAllocatesNothingFromTheFirstBlockOnUpToTheLongestBlock) {
    ASSERT_TRUE(testing::allocation_counting_available());
    // Two of the longest blocks per phase. The smaller block sizes must divide this length, or the
    // last block of the armed phase would read past the end of the input.
    constexpr std::size_t FRAMES = 2 * LookAheadHushkeel::MAX_BLOCK_SIZE;
    const auto input = mix(noise(0.2, 2 * FRAMES, 2, 9), sine(3000, 0.3, 2 * FRAMES, 2));
    struct Case {
        std::size_t block_size;
        int sample_rate;
    };
    for (const Case c : {Case{256, 48000}, Case{4096, 48000},
                         Case{static_cast<std::size_t>(LookAheadHushkeel::MAX_BLOCK_SIZE), 44100}}) {
        const std::size_t block_size = c.block_size;
        SCOPED_TRACE(block_size);
        const GateSettings settings = stereo()
                                          .with(&GateSettings::block_size, static_cast<int>(block_size))
                                          .with(&GateSettings::sample_rate, c.sample_rate);
        std::vector<float> output(block_size * 2);
        LookAheadHushkeel gate(settings);
        // The caller's meter has room for a block's spectrum, as the engine's has.
        GateMeter meter;
        // Done before counting starts: a block of n frames has n / 2 + 1 bins, for example 129 for
        // 256 frames.
        meter.spectrum.reserve(block_size / 2 + 1);
        auto blocks = [&](std::size_t from, const GateSettings& pushed) {
            for (std::size_t start = from; start < from + FRAMES; start += block_size) {
                // Settings are pushed before every block, so repeated updates with unchanged
                // values are held to the same rule as processing.
                gate.update_settings(pushed);
                gate.process(ConstBlockView{input.data() + start * 2, block_size, 2},
                             BlockView{output.data(), block_size, 2}, meter);
            }
        };
        {
            // Counting starts after the gate is built, with no warm-up block, so buffers that grow
            // on first use would be caught.
            const testing::AllocationScope scope;
            blocks(0, settings);
            EXPECT_EQ(scope.count(), 0U) << "calibrating";
        }
        {
            const testing::AllocationScope scope;
            // Continues in the second half of the input. Its first update is the switch from
            // calibrating to armed, so that change is counted too.
            blocks(FRAMES, armed(settings));
            EXPECT_EQ(scope.count(), 0U) << "armed";
        }
        EXPECT_TRUE(meter.auto_leak_ready) << "armed with a calibration";
    }
}

}  // namespace
}  // namespace hushkeel
