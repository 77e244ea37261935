#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <numbers>
#include <vector>

#include "dsp/adaptive_rule.h"
#include "dsp/fft.h"
#include "dsp/gate.h"
#include "dsp/levels.h"
#include "gate_signals.h"
#include "support/allocation_counter.h"

namespace hushkeel {
namespace {

constexpr int RATE = 48000;
constexpr std::size_t WINDOW = 1024;
constexpr std::size_t BINS = WINDOW / 2 + 1;
// Audible bins at 48 kHz: 46.875 Hz up to 19968.75 Hz.
constexpr std::size_t AUDIBLE_FIRST = 1;
constexpr std::size_t AUDIBLE_LAST = 426;

std::vector<double> bin_freqs(int rate) {
    std::vector<double> freqs(BINS);
    for (std::size_t k = 0; k < BINS; ++k) {
        freqs[k] = bin_frequency_hz(k, WINDOW, rate);
    }
    return freqs;
}

TEST(AdaptiveRule, NeighbourhoodsFollowTheAuditoryBandwidth) {
    const auto freqs = bin_freqs(RATE);
    const auto one = erb_half_widths(freqs, 1.0);
    const auto two = erb_half_widths(freqs, 2.0);
    struct Case {
        std::size_t bin;
        int one_erb;
        int two_erb;
    };
    for (const Case c : {Case{0, 1, 1}, Case{20, 3, 5}, Case{100, 11, 23}, Case{426, 47, 60}}) {
        EXPECT_EQ(one[c.bin], c.one_erb) << "bin " << c.bin;
        EXPECT_EQ(two[c.bin], c.two_erb) << "bin " << c.bin;
    }
    EXPECT_EQ(two[512], 60) << "clamped";
    // 900 Hz and up may be cut; novelty is judged up to 8 kHz.
    const AdaptiveCeilingRule rule(freqs, AUDIBLE_FIRST, AUDIBLE_LAST);
    EXPECT_EQ(rule.allowed_first(), 20U);
    EXPECT_EQ(rule.allowed_last(), AUDIBLE_LAST);
}

TEST(AdaptiveRule, CalibrationMedianComesFromHalfHundredthDecibelCells) {
    EXPECT_EQ(level_histogram_cell(-59.9F), 160U);
    EXPECT_EQ(level_histogram_cell(-60.2F), 159U);
    EXPECT_EQ(level_histogram_cell(-200.0F), 0U);
    EXPECT_EQ(level_histogram_cell(30.0F), LEVEL_HISTOGRAM_CELLS - 1);

    // -60.2, -59.9 and -30.0 dB: the second count lands in the cell of -59.9.
    std::vector<std::uint32_t> cells(LEVEL_HISTOGRAM_CELLS);
    for (const float level : {-60.2F, -59.9F, -30.0F}) {
        ++cells[level_histogram_cell(level)];
    }
    EXPECT_DOUBLE_EQ(level_histogram_median_db(cells), -59.5);

    // Through the rule: the novelty floor is the median's neighbourhood maximum.
    const auto freqs = bin_freqs(RATE);
    AdaptiveCeilingRule rule(freqs, AUDIBLE_FIRST, AUDIBLE_LAST);
    for (const float level : {-60.2F, -59.9F, -30.0F}) {
        for (std::size_t k = 0; k < BINS; ++k) {
            rule.learn(k, level);
        }
    }
    rule.prepare(std::vector<float>(BINS, -30.0F));
    EXPECT_DOUBLE_EQ(rule.calibration_median_db()[100], -59.5);
    EXPECT_DOUBLE_EQ(rule.novelty_floor_db()[100], -59.5);
    EXPECT_DOUBLE_EQ(rule.trigger_db()[100], -20.0);
}

TEST(AdaptiveRule, IntensityGivesTheMargin) {
    struct Case {
        double intensity;
        double margin_db;
    };
    for (const Case c : {Case{80, 10}, Case{0, 30}, Case{100, 5}, Case{60, 15}, Case{-10, 30}, Case{120, 5}}) {
        EXPECT_DOUBLE_EQ(adaptive_margin_db(GateSettings{.intensity = c.intensity}), c.margin_db) << c.intensity;
    }
}

// A rule calibrated at -60 dB in every bin: trigger -50 dB at the default
// margin, novelty floor -59.5 dB.
struct CalibratedRule {
    std::vector<double> freqs = bin_freqs(RATE);
    AdaptiveCeilingRule rule{freqs, AUDIBLE_FIRST, AUDIBLE_LAST};
    std::vector<float> gains = std::vector<float>(BINS, 1.0F);
    // Every signal bin at -20 dB: a full cut is the depth, 36 dB.
    std::vector<float> signal = std::vector<float>(BINS, 0.1F);

    CalibratedRule() {
        for (int hop = 0; hop < 3; ++hop) {
            for (std::size_t k = 0; k < BINS; ++k) {
                rule.learn(k, -60.0F);
            }
        }
        rule.prepare(std::vector<float>(BINS, -60.0F));
    }
    // One hop with the detector's bins at these levels (dB); the gain of
    // every bin afterwards, 1 where the rule left the gains alone.
    void hop(const std::vector<float>& detector_db) {
        std::vector<float> power(BINS);
        for (std::size_t k = 0; k < BINS; ++k) {
            power[k] = static_cast<float>(std::pow(10.0, detector_db[k] / 10.0));
        }
        rule.detect(power);
        if (!rule.gains(signal, gains)) {
            std::fill(gains.begin(), gains.end(), 1.0F);
        }
    }
};

// A bin over its trigger in hops 0 to 29 of the detector. Its cut starts
// once 10 of the last 19 rows are over and is full from 14; the past window
// keeps it full until hop 57, the hold until hop 87, and then it rises by
// 0.5 dB per hop, back at 0 dB on hop 159.
TEST(AdaptiveRule, ACutIsHeldThenReleased) {
    CalibratedRule r;
    constexpr std::size_t BIN = 100;
    const double full_cut = std::pow(10.0, -36.0 / 20.0);
    const auto weighted_db = [&](int rows_over) {
        const double weight = std::clamp((rows_over / 19.0 - 0.5) / 0.2, 0.0, 1.0);
        return 20.0 * std::log10(1.0 + (full_cut - 1.0) * weight);
    };
    struct Case {
        int hop;
        double gain_db;
    };
    const Case cases[] = {
        {8, 0.0},     {9, weighted_db(10)}, {10, weighted_db(11)}, {13, -36.0}, {35, -36.0},
        {57, -36.0},  {58, -36.0},          {87, -36.0},           {88, -35.5}, {100, -29.5},
        {158, -0.5},  {159, 0.0},           {170, 0.0},
    };
    std::vector<float> detector(BINS, -80.0F);
    std::size_t next = 0;
    for (int hop = 0; hop <= 170; ++hop) {
        detector[BIN] = hop < 30 ? -20.0F : -80.0F;
        r.hop(detector);
        if (next < std::size(cases) && cases[next].hop == hop) {
            EXPECT_NEAR(gain_to_db(r.gains[BIN]), cases[next].gain_db, 1e-3) << "hop " << hop;
            ++next;
        }
    }
    EXPECT_EQ(next, std::size(cases));
}

// Bins under their trigger count as over when at least 20 of them between
// 0.9 and 8 kHz rise 12 dB over their level 1 to 2 s earlier (and over the
// calibration median): 19 such bins change nothing.
TEST(AdaptiveRule, NoveltyNeedsTwentyBinsAtOnce) {
    for (const int novel_bins : {19, 20}) {
        SCOPED_TRACE(novel_bins);
        CalibratedRule r;
        std::vector<float> detector(BINS, -90.0F);
        for (int hop = 0; hop < 400; ++hop) {
            r.hop(detector);
        }
        std::vector<std::size_t> novel;
        for (int i = 0; i < novel_bins; ++i) {
            novel.push_back(30 + 6 * static_cast<std::size_t>(i));
        }
        // -55 dB: 35 dB over the reference and over the -59.5 dB median, under the -50 dB trigger.
        for (const std::size_t k : novel) {
            detector[k] = -55.0F;
        }
        for (int hop = 0; hop < 14; ++hop) {
            r.hop(detector);
        }
        for (const std::size_t k : novel) {
            EXPECT_NEAR(gain_to_db(r.gains[k]), novel_bins >= 20 ? -36.0 : 0.0, 1e-3) << "bin " << k;
        }
    }
}

// --- Through the gate, on sound -------------------------------------------------

constexpr std::size_t BLOCK = 256;
// The armed gate's output runs the look-ahead and the limiter's latency behind its input.
constexpr std::size_t LATENCY = 5760 + 768;

// A C major chord with one overtone each, all under 1 kHz, and a faint noise
// floor: normal audio that leaves the 1 to 5 kHz band to the events.
std::vector<float> chord(std::size_t frames, std::size_t first_frame) {
    std::vector<float> out(frames);
    const auto floor = test_signals::noise(1e-3, frames, 1, static_cast<unsigned>(first_frame + 11));
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(first_frame + i) / RATE;
        double v = 0.0;
        for (const double f : {261.63, 329.63, 392.0}) {
            for (int h = 1; h <= 2; ++h) {
                v += 0.06 / h * std::sin(2.0 * std::numbers::pi * f * h * t);
            }
        }
        out[i] = static_cast<float>(v) + floor[i];
    }
    return out;
}

// Energy of `x[first, first + frames)` between low_hz and high_hz.
double band_energy(const std::vector<float>& x, std::size_t first, std::size_t frames, double low_hz, double high_hz) {
    RealFft fft(frames);
    std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(first), frames, fft.real().begin());
    fft.forward();
    double energy = 0.0;
    for (std::size_t k = 0; k < fft.bins(); ++k) {
        const double f = bin_frequency_hz(k, frames, RATE);
        if (f >= low_hz && f <= high_hz) {
            energy += std::norm(fft.complex()[k]);
        }
    }
    return energy;
}

double energy_change_db(double after, double before) { return 10.0 * std::log10(after / before); }

// Calibrates a mono gate for `calibration_s` of chord, arms it with this
// rule, plays `armed` and returns the output aligned with `armed`.
std::vector<float> render_armed(LimiterRule rule, const std::vector<float>& armed, double calibration_s = 4.0) {
    const GateSettings settings{.channels = 1, .intensity = 80.0};
    LookAheadHushkeel gate(settings);
    const auto calibration_frames = static_cast<std::size_t>(calibration_s * RATE) / BLOCK * BLOCK;
    test_signals::run(gate, chord(calibration_frames, 0), BLOCK);
    gate.update_settings(settings.with(&GateSettings::auto_leak_kill_enabled, true)
                                 .with(&GateSettings::limiter_rule, rule));
    std::vector<float> input = armed;
    input.resize((armed.size() + LATENCY + BLOCK) / BLOCK * BLOCK, 0.0F);
    const auto output = test_signals::run(gate, input, BLOCK);
    return {output.begin() + LATENCY, output.begin() + static_cast<std::ptrdiff_t>(LATENCY + armed.size())};
}

// The chord goes on after calibration; an event is added from `at_s` on.
std::vector<float> chord_with(const std::vector<float>& event, double at_s, std::size_t frames, double calibration_s = 4.0) {
    const auto first = static_cast<std::size_t>(calibration_s * RATE) / BLOCK * BLOCK;
    auto x = chord(frames, first);
    const auto at = static_cast<std::size_t>(at_s * RATE);
    for (std::size_t i = 0; i < event.size() && at + i < x.size(); ++i) {
        x[at + i] += event[i];
    }
    return x;
}

// A steady 3 kHz tone of one second: cut by the depth from its first to its
// last frame, its last 80 ms by the past window and the hold.
TEST(AdaptiveRuleOnSound, ASteadyToneIsCutThroughItsEnd) {
    const auto tone = test_signals::sine(3000.0, 0.5, RATE);
    const auto input = chord_with(tone, 1.0, 3 * RATE);
    const auto output = render_armed(LimiterRule::adaptive, input);
    const std::size_t start = RATE;
    const std::size_t last_80ms = RATE * 80 / 1000;
    EXPECT_LT(energy_change_db(band_energy(output, start, RATE, 1000, 5000), band_energy(input, start, RATE, 1000, 5000)),
              -30.0);
    const std::size_t tail = start + RATE - last_80ms;
    EXPECT_LT(energy_change_db(band_energy(output, tail, last_80ms, 1000, 5000),
                               band_energy(input, tail, last_80ms, 1000, 5000)),
              -30.0);
}

// A synthetic scream (a harmonic tone gliding from 1.5 to 3 kHz in a second)
// is cut by 20 dB or more in 1 to 5 kHz; a 10 ms burst and the chord itself
// pass within 1 dB.
TEST(AdaptiveRuleOnSound, AGlidingScreamIsCutWhileBurstAndChordPass) {
    std::vector<float> scream(RATE);
    double phase = 0.0;
    for (std::size_t i = 0; i < scream.size(); ++i) {
        const double f = 1500.0 + 1500.0 * static_cast<double>(i) / RATE;
        phase += 2.0 * std::numbers::pi * f / RATE;
        scream[i] = static_cast<float>(0.25 * (std::sin(phase) + 0.5 * std::sin(2 * phase) + 0.3 * std::sin(3 * phase)));
    }
    const auto burst = test_signals::noise(0.5, RATE / 100, 1, 5);
    auto input = chord_with(scream, 1.0, 4 * RATE);
    const auto burst_at = static_cast<std::size_t>(3.0 * RATE);
    for (std::size_t i = 0; i < burst.size(); ++i) {
        input[burst_at + i] += burst[i];
    }
    const auto output = render_armed(LimiterRule::adaptive, input);

    EXPECT_LT(energy_change_db(band_energy(output, RATE, RATE, 1000, 5000), band_energy(input, RATE, RATE, 1000, 5000)),
              -20.0);
    const std::size_t around_burst = burst_at - RATE / 50;
    EXPECT_NEAR(energy_change_db(band_energy(output, around_burst, RATE / 20, 0, RATE / 2),
                                 band_energy(input, around_burst, RATE / 20, 0, RATE / 2)),
                0.0, 1.0);
    EXPECT_NEAR(energy_change_db(band_energy(output, 0, RATE * 3 / 4, 0, RATE / 2),
                                 band_energy(input, 0, RATE * 3 / 4, 0, RATE / 2)),
                0.0, 1.0);
}

// The rule can change at any block: the gate keeps its limiter and its
// calibration, and each rule decides from the next block on.
TEST(AdaptiveRuleOnSound, SwitchingRulesKeepsTheCalibration) {
    const GateSettings settings{.channels = 1};
    LookAheadHushkeel gate(settings);
    test_signals::run(gate, chord(RATE, 0), BLOCK);
    const GateSettings armed = settings.with(&GateSettings::auto_leak_kill_enabled, true);
    gate.update_settings(armed);
    const SpectralHardLimiter* limiter = &gate.limiter();
    const std::vector<float> learned(limiter->calibration_max_db().begin(), limiter->calibration_max_db().end());
    const auto tone = test_signals::sine(3000.0, 0.5, RATE / 2);
    for (const LimiterRule rule : {LimiterRule::adaptive, LimiterRule::classic, LimiterRule::adaptive}) {
        gate.update_settings(armed.with(&GateSettings::limiter_rule, rule));
        std::vector<GateMeter> meters;
        test_signals::run(gate, tone, BLOCK, &meters);
        EXPECT_EQ(&gate.limiter(), limiter);
        EXPECT_EQ(gate.limiter().rule(), rule);
        EXPECT_TRUE(meters.back().auto_leak_ready);
        EXPECT_TRUE(meters.back().hard_band_triggered) << limiter_rule_name(rule);
        const std::vector<float> now(limiter->calibration_max_db().begin(), limiter->calibration_max_db().end());
        EXPECT_EQ(now, learned);
    }
}

// Uncalibrated, the adaptive rule protects with the hard cap as the classic
// rule does; calibrated but without a detector it cuts nothing.
TEST(AdaptiveRuleOnSound, WithoutCalibrationTheCapProtects) {
    const auto loud = test_signals::sine(1500.0, 1.0, BLOCK * 24);
    SpectralHardLimiter classic(RATE, 1);
    SpectralHardLimiter adaptive(RATE, 1);
    adaptive.set_rule(LimiterRule::adaptive, 10.0);
    std::vector<float> classic_out(loud.size());
    std::vector<float> adaptive_out(loud.size());
    const ConstBlockView in = test_signals::view(loud, 1);
    const LimitResult c = classic.process(in, -45.5, {classic_out.data(), loud.size(), 1}, &in);
    const LimitResult a = adaptive.process(in, -45.5, {adaptive_out.data(), loud.size(), 1}, &in);
    EXPECT_TRUE(a.triggered);
    EXPECT_EQ(a.min_gain, c.min_gain);
    EXPECT_EQ(adaptive_out, classic_out);

    SpectralHardLimiter calibrated(RATE, 1);
    calibrated.set_rule(LimiterRule::adaptive, 10.0);
    const std::vector<float> silence(BLOCK * 8, 0.0F);
    calibrated.calibrate(test_signals::view(silence, 1));
    std::vector<float> out(loud.size());
    EXPECT_FALSE(calibrated.process(in, -45.5, {out.data(), loud.size(), 1}).triggered);
}

TEST(AdaptiveRuleOnSound, ArmedBlocksAllocateNothingWhateverTheRule) {
    ASSERT_TRUE(testing::allocation_counting_available());
    const GateSettings settings{.channels = 2};
    LookAheadHushkeel gate(settings);
    const auto normal = test_signals::sine(440.0, 0.2, BLOCK * 200, 2);
    const auto loud = test_signals::mix(test_signals::sine(440.0, 0.2, BLOCK * 600, 2),
                                        test_signals::sine(3000.0, 0.5, BLOCK * 600, 2));
    test_signals::run(gate, normal, BLOCK);
    const GateSettings armed = settings.with(&GateSettings::auto_leak_kill_enabled, true);
    gate.update_settings(armed.with(&GateSettings::limiter_rule, LimiterRule::adaptive));
    std::vector<float> output(BLOCK * 2);
    GateMeter meter;
    gate.process({loud.data(), BLOCK, 2}, {output.data(), BLOCK, 2}, meter);  // the meter takes its storage
    bool cut = false;
    {
        const testing::AllocationScope scope;
        for (std::size_t i = 1; i < 600; ++i) {
            // Switches rule and margin now and then; the adaptive rule runs long
            // enough for its novelty reference to form.
            const LimiterRule rule = (i / 100) % 3 == 1 ? LimiterRule::classic : LimiterRule::adaptive;
            gate.update_settings(armed.with(&GateSettings::limiter_rule, rule)
                                     .with(&GateSettings::intensity, i % 200 < 100 ? 80.0 : 60.0));
            gate.process({loud.data() + i * BLOCK * 2, BLOCK, 2}, {output.data(), BLOCK, 2}, meter);
            cut = cut || meter.hard_band_triggered;
        }
        EXPECT_EQ(scope.count(), 0U);
    }
    EXPECT_TRUE(cut);
}

}  // namespace
}  // namespace hushkeel
