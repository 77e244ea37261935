#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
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

constexpr std::size_t HOP = WINDOW / 4;
// The hops of 5.33 ms gathered into one reference block, and a block's length.
constexpr int BLOCK_HOPS = 4;

TEST(AdaptiveRule, BandsAreThirdOctavesFromOneKilohertz) {
    const auto edges = AdaptiveBandRule::band_edges_hz();
    struct Case {
        std::size_t edge;
        double hz;
    };
    for (const Case c : {Case{0, 1000.0}, Case{1, 1259.92}, Case{3, 2000.0}, Case{6, 4000.0}, Case{10, 10079.37}}) {
        EXPECT_NEAR(edges[c.edge], c.hz, 0.01) << "edge " << c.edge;
    }
}

TEST(AdaptiveRule, IntensityGivesTheMargin) {
    struct Case {
        double intensity;
        double margin_db;
    };
    for (const Case c : {Case{80, ADAPTIVE_MARGIN_DB}, Case{100, ADAPTIVE_MARGIN_DB - 3.0},
                         Case{0, ADAPTIVE_MARGIN_DB + 12.0}, Case{-10, ADAPTIVE_MARGIN_DB + 12.0},
                         Case{120, ADAPTIVE_MARGIN_DB - 3.0}}) {
        EXPECT_DOUBLE_EQ(adaptive_margin_db(GateSettings{.intensity = c.intensity}), c.margin_db) << c.intensity;
    }
}

// A rule fed band levels directly: each band's power sits in its first bin.
struct BandRule {
    std::vector<double> freqs = bin_freqs(RATE);
    AdaptiveRuleTuning tuning;
    AdaptiveBandRule rule{freqs, RATE, HOP, tuning};
    std::vector<float> gains = std::vector<float>(BINS, 1.0F);

    static std::vector<float> power_of(const std::array<double, AdaptiveBandRule::BANDS>& levels_db) {
        std::vector<float> power(BINS, 0.0F);
        const auto edges = AdaptiveBandRule::band_edges_hz();
        for (std::size_t b = 0; b < levels_db.size(); ++b) {
            const auto k = static_cast<std::size_t>(std::ceil(edges[b] * WINDOW / RATE));
            power[k] = static_cast<float>(std::pow(10.0, levels_db[b] / 10.0));
        }
        return power;
    }
    static std::array<double, AdaptiveBandRule::BANDS> all(double level_db) {
        std::array<double, AdaptiveBandRule::BANDS> levels{};
        levels.fill(level_db);
        return levels;
    }
    void learn(const std::array<double, AdaptiveBandRule::BANDS>& levels_db, int hops = 1) {
        auto magnitudes = power_of(levels_db);
        for (float& m : magnitudes) {
            m = std::sqrt(m);
        }
        for (int i = 0; i < hops; ++i) {
            rule.learn(magnitudes);
        }
    }
    // One detector hop; returns the gain of the 2 kHz bin for the signal hop it decides.
    double hop(const std::array<double, AdaptiveBandRule::BANDS>& levels_db) {
        rule.detect(power_of(levels_db));
        if (!rule.gains(gains)) {
            std::fill(gains.begin(), gains.end(), 1.0F);
        }
        return gain_to_db(gains[43]);
    }
};

// Calibration blocks at -40 dB with a share of them at -20 dB, and a lone
// hop at 0 dB: the reference is the 99th percentile of the block levels,
// so the loud share counts once it exceeds 1 % and the lone peak never does.
// Silent blocks count for nothing.
TEST(AdaptiveRule, TheReferenceIsTheLoudLevelOfCalibrationNotItsPeak) {
    struct Case {
        int loud_blocks_per_1000;
        double reference_db;
    };
    for (const Case c : {Case{5, -40.0}, Case{20, -20.0}, Case{500, -20.0}}) {
        SCOPED_TRACE(c.loud_blocks_per_1000);
        BandRule r;
        for (int block = 0; block < 1000; ++block) {
            r.learn(BandRule::all(block < c.loud_blocks_per_1000 ? -20.0 : -40.0), BLOCK_HOPS);
            r.learn(BandRule::all(-100.0), BLOCK_HOPS);
        }
        r.learn(BandRule::all(0.0), 1);
        r.learn(BandRule::all(-40.0), BLOCK_HOPS - 1);
        r.hop(BandRule::all(-100.0));
        for (const double reference : r.rule.reference_db()) {
            EXPECT_NEAR(reference, c.reference_db, 0.5);
        }
    }
}

// A rule calibrated at -40 dB in every band, the look-ahead 22.5 hops; the
// program then plays 10 dB softer, far enough under the reference not to
// keep a cut going.
struct CalibratedBandRule : BandRule {
    static constexpr double LEAD_HOPS = 22.5;
    CalibratedBandRule() {
        learn(all(-40.0), 2000);
        rule.set_lead_hops(LEAD_HOPS);
    }
    static constexpr double PROGRAM_DB = -50.0;
    // Bands from `first_band` up (2 kHz by default; `bands` of them) this far
    // over the reference for `hops` in the program; returns the gain for each
    // signal hop after the detector hop `first`, from the first signal hop the rise reached.
    std::vector<double> rise(double over_db, int hops, std::size_t bands = 2, std::size_t first_band = 3,
                             int first = 100, int total = 300) {
        std::vector<double> signal_gain_db;
        for (int h = 0; h < total; ++h) {
            auto levels = all(PROGRAM_DB);
            for (std::size_t b = first_band; b < first_band + bands && h >= first && h < first + hops; ++b) {
                levels[b] = -40.0 + over_db;
            }
            const double g = hop(levels);
            if (h >= first + static_cast<int>(std::ceil(LEAD_HOPS))) {
                signal_gain_db.push_back(g);
            }
        }
        return signal_gain_db;
    }
};

// Over by more than the margin in two bands in 12 of the last 19 hops
// (100 ms) starts a cut, or in one band by 6 dB more, or in the whole 1 to
// 5 kHz band (its seven bands from 1 kHz) by 3 dB less; a 10 or 20 ms
// transient, or one 60 ms long, never does, however loud.
TEST(AdaptiveRule, OnlyASustainedRiseStartsACut) {
    struct Case {
        double over_db;
        int hops;
        std::size_t bands;
        std::size_t first_band;
        bool cut;
    };
    const double margin = AdaptiveRuleTuning{}.margin_db;
    const double wide_margin = margin + AdaptiveRuleTuning{}.wide_margin_offset_db;
    for (const Case c : {Case{40.0, 2, 2, 3, false}, Case{40.0, 4, 2, 3, false}, Case{40.0, 11, 2, 3, false},
                         Case{margin + 1.0, 12, 2, 3, true}, Case{margin - 1.0, 60, 2, 3, false},
                         Case{margin + 1.0, 60, 2, 3, true}, Case{margin + 1.0, 60, 1, 3, false},
                         Case{margin + 7.0, 60, 1, 3, true}, Case{wide_margin + 1.0, 60, 7, 0, true},
                         Case{wide_margin - 1.0, 60, 7, 0, false}, Case{40.0, 11, 7, 0, false}}) {
        SCOPED_TRACE(::testing::Message() << c.over_db << " dB in " << c.bands << " bands from band " << c.first_band
                                          << " for " << c.hops << " hops");
        CalibratedBandRule r;
        const auto gains = r.rise(c.over_db, c.hops, c.bands, c.first_band);
        const double deepest = *std::min_element(gains.begin(), gains.end());
        EXPECT_NEAR(deepest, c.cut ? -36.0 : 0.0, 1e-3);
    }
}

// A sound 20 dB over in two bands for 60 hops (320 ms): the cut takes the signal from the
// hop before its first (the look-ahead holds it) to the tail (94 hops) past its last,
// everything from 250 Hz to 12 kHz, fading out evenly in dB down to 60 Hz, and
// nothing else, then releases by 6 dB a hop.
TEST(AdaptiveRule, ACutTakesTheWholeSoundAndItsTailThenReleases) {
    CalibratedBandRule r;
    constexpr int SOUND_HOPS = 60;
    const int tail_hops = static_cast<int>(std::lround(AdaptiveRuleTuning{}.tail_ms * RATE / 1000.0 / HOP));
    const auto gains = r.rise(20.0, SOUND_HOPS);
    // gains[0] is the first signal hop of the sound, near enough: the
    // look-ahead of 22.5 hops puts it half-way between two detector hops.
    for (int h = 0; h < SOUND_HOPS + tail_hops; ++h) {
        EXPECT_NEAR(gains[static_cast<std::size_t>(h)], -36.0, 1e-3) << "signal hop " << h;
    }
    const std::size_t end = std::find_if(gains.begin(), gains.end(), [](double g) { return g > -35.9; }) - gains.begin();
    EXPECT_LE(end, static_cast<std::size_t>(SOUND_HOPS + tail_hops + 2));
    for (int step = 0; step < 6; ++step) {
        EXPECT_NEAR(gains[end + static_cast<std::size_t>(step)], -30.0 + 6.0 * step, 1e-3) << "release hop " << step;
    }
    EXPECT_NEAR(gains[end + 6], 0.0, 1e-3);
    EXPECT_NEAR(gains.back(), 0.0, 1e-3);

    CalibratedBandRule again;
    for (int h = 0; h < 100 + 60; ++h) {
        auto levels = BandRule::all(CalibratedBandRule::PROGRAM_DB);
        levels[3] = h >= 100 ? -20.0 : CalibratedBandRule::PROGRAM_DB;
        levels[4] = levels[3];
        again.hop(levels);
    }
    for (std::size_t k = 1; k < BINS; ++k) {
        const double hz = bin_frequency_hz(k, WINDOW, RATE);
        const double expected_db = hz > 12000.0 ? 0.0
                                   : hz >= 250.0 ? -36.0
                                   : hz >= 60.0  ? -36.0 * (hz - 60.0) / (250.0 - 60.0)
                                                 : 0.0;
        EXPECT_NEAR(gain_to_db(again.gains[k]), expected_db, 1e-3) << hz << " Hz";
    }
}

// Lines at -40 dB with pauses of silence between them teach the reference
// the lines' level: a line after a long pause is not new, a line louder over
// the whole 1 to 5 kHz band by more than its margin is.
TEST(AdaptiveRule, ALineAfterAPauseIsNotNew) {
    struct Case {
        double line_db;
        bool cut;
    };
    const double wide_margin = AdaptiveRuleTuning{}.margin_db + AdaptiveRuleTuning{}.wide_margin_offset_db;
    for (const Case c : {Case{-40.0, false}, Case{-40.0 + wide_margin - 1.0, false}, Case{-40.0 + wide_margin + 1.0, true}}) {
        SCOPED_TRACE(c.line_db);
        BandRule r;
        for (int line = 0; line < 10; ++line) {
            r.learn(BandRule::all(-40.0), 400);
            r.learn(BandRule::all(-110.0), 200);
        }
        bool cut = false;
        for (int h = 0; h < 2000; ++h) {
            cut = r.hop(BandRule::all(-110.0)) < -1.0 || cut;
        }
        for (int h = 0; h < 400; ++h) {
            cut = r.hop(BandRule::all(c.line_db)) < -1.0 || cut;
        }
        EXPECT_EQ(cut, c.cut);
    }
}

// Without calibration nothing is judged until three seconds of program were
// heard; from then on the references follow it.
TEST(AdaptiveRule, WithoutCalibrationTheReferencesFormFromTheProgram) {
    BandRule r;
    bool early_cut = false;
    for (int h = 0; h < 500; ++h) {
        early_cut = r.hop(BandRule::all(h < 100 ? -60.0 : -20.0)) < -1.0 || early_cut;
    }
    EXPECT_FALSE(early_cut);
    EXPECT_NEAR(r.rule.reference_db()[3], -20.0, 0.5);
}

// The short-term reference is the 97th percentile of the whole 1 to 5 kHz
// band's hop levels (here its seven bands' sum, 8.45 dB over each) over the
// last 3 s that were heard: a share of louder hops over 3 % sets it, a share
// under that does not, silence moves it not at all, and the 19 hops of the
// sustained window are not in it yet.
TEST(AdaptiveRule, TheShortReferenceIsTheActiveLevelOfTheLastSeconds) {
    struct Case {
        int loud_hops_per_100;
        double reference_db;
    };
    const double wide_db = 10.0 * std::log10(7.0);
    for (const Case c : {Case{0, -40.0}, Case{2, -40.0}, Case{5, -30.0}, Case{50, -30.0}}) {
        SCOPED_TRACE(c.loud_hops_per_100);
        BandRule r;
        for (int h = 0; h < 800; ++h) {
            r.hop(BandRule::all(h % 100 < c.loud_hops_per_100 ? -30.0 : -40.0));
        }
        EXPECT_NEAR(r.rule.short_reference_db(), c.reference_db + wide_db, 0.5);
        for (int h = 0; h < 2000; ++h) {
            r.hop(BandRule::all(-100.0));
        }
        EXPECT_NEAR(r.rule.short_reference_db(), c.reference_db + wide_db, 0.5) << "after silence";
        for (int h = 0; h < 19; ++h) {
            r.hop(BandRule::all(0.0));
        }
        EXPECT_NEAR(r.rule.short_reference_db(), c.reference_db + wide_db, 0.5) << "as a rise begins";
    }
}

// Calibrated at -40 dB, the program then plays at `program_db` long enough
// to fill the short window; a sound in every band (so the whole 1 to 5 kHz
// band rises) at `sound_db` for `hops`. A sound far over the seconds before
// it (9 dB at Intensity 80) is cut though under the loud level of the last
// 30 s, unless it stays more than 6 dB under that level; 6 dB over is not
// enough, and neither is a transient of 53 ms. After a pause of 400 ms the
// jump is not judged: a line after a pause is judged by the loud level alone.
TEST(AdaptiveRule, ASoundFarOverTheLastSecondsStartsACut) {
    struct Case {
        double program_db;
        double sound_db;
        int hops;
        int pause_hops;
        bool cut;
    };
    for (const Case c : {Case{-50.0, -44.0, 60, 0, false}, Case{-50.0, -40.0, 60, 0, true},
                         Case{-56.0, -45.0, 60, 0, true}, Case{-60.0, -47.0, 60, 0, false},
                         Case{-56.0, -40.0, 10, 0, false}, Case{-56.0, -45.0, 60, 75, false}}) {
        SCOPED_TRACE(::testing::Message() << c.sound_db << " dB on a program at " << c.program_db << " dB for "
                                          << c.hops << " hops after a pause of " << c.pause_hops);
        CalibratedBandRule r;
        double deepest = 0.0;
        for (int h = 0; h < 900; ++h) {
            const bool pause = h >= 700 - c.pause_hops && h < 700;
            const bool sound = h >= 700 && h < 700 + c.hops;
            deepest = std::min(deepest, r.hop(BandRule::all(sound ? c.sound_db : pause ? -110.0 : c.program_db)));
        }
        EXPECT_NEAR(deepest, c.cut ? -36.0 : 0.0, 1e-3);
    }
}

// A cry 14 dB over a quiet program (and under the 30 s loud level): cries of
// 500 ms with gaps of 150 ms, 3 s in all, or one cry of 4.4 s, then a fade to
// the program's level over 500 ms. Each is cut from its first signal hop to
// the end of its fade: the gaps hold the cut, the cry is not taken for the
// program after 4 s, and the fade is judged against the program before it.
TEST(AdaptiveRule, ACryIsCutWholeThroughItsGapsAndItsFadingTail) {
    struct Case {
        int cry_hops;
        int gap_hops;
        int cries;
    };
    constexpr double PROGRAM_DB = -56.0;
    constexpr double CRY_DB = -42.0;
    constexpr int FADE_HOPS = 94;
    for (const Case c : {Case{94, 28, 5}, Case{825, 0, 1}}) {
        SCOPED_TRACE(::testing::Message() << c.cries << " cries of " << c.cry_hops << " hops");
        CalibratedBandRule r;
        std::vector<double> levels(700, PROGRAM_DB);
        for (int cry = 0; cry < c.cries; ++cry) {
            levels.insert(levels.end(), static_cast<std::size_t>(c.cry_hops), CRY_DB);
            if (cry + 1 < c.cries) {
                levels.insert(levels.end(), static_cast<std::size_t>(c.gap_hops), PROGRAM_DB);
            }
        }
        const std::size_t fade_start = levels.size();
        for (int h = 0; h < FADE_HOPS; ++h) {
            levels.push_back(CRY_DB + (PROGRAM_DB - CRY_DB) * h / FADE_HOPS);
        }
        const std::size_t end = levels.size();
        levels.resize(end + 400, PROGRAM_DB);
        const auto lead = static_cast<std::size_t>(std::ceil(CalibratedBandRule::LEAD_HOPS));
        std::vector<double> signal_gain_db;
        for (const double level : levels) {
            signal_gain_db.push_back(r.hop(BandRule::all(level)));
        }
        // The gain of the detector hop h's signal is decided lead hops later.
        for (std::size_t h = 700; h < end; ++h) {
            ASSERT_NEAR(signal_gain_db[h + lead], -36.0, 1e-3) << "hop " << h << (h >= fade_start ? " (fade)" : "");
        }
        EXPECT_NEAR(signal_gain_db.back(), 0.0, 1e-3);
    }
}

// What a program does of itself is not cut: a crescendo from -58 to -40 dB
// over 5 s, a drone of two bands slowly wavering by 2 dB, and a held note
// of 4 s after sung phrases of shorter notes at its level.
TEST(AdaptiveRule, CrescendoDroneAndHeldNoteAreNotCut) {
    const auto crescendo = [](int h) {
        auto levels = BandRule::all(-58.0 + 18.0 * std::clamp(h - 700, 0, 940) / 940.0);
        return levels;
    };
    const auto drone = [](int h) {
        auto levels = BandRule::all(-70.0);
        levels[2] = levels[3] = -44.0 + 2.0 * std::sin(2.0 * std::numbers::pi * h / 900.0);
        return levels;
    };
    const auto sung = [](int h) {
        auto levels = BandRule::all(-60.0);
        // Notes of 60 to 100 hops in turn over bands 1 to 4 with short breaths, then one held note.
        const int note = h < 1400 ? h / 80 : -1;
        if (note < 0 || h % 80 < 66) {
            const std::size_t band = note < 0 ? 3 : 1 + static_cast<std::size_t>(note % 4);
            levels[band] = -42.0;
            levels[band + 4] = -50.0;
        }
        return levels;
    };
    for (const auto& [name, program] : {std::pair<const char*, std::function<std::array<double, AdaptiveBandRule::BANDS>(int)>>{"crescendo", crescendo},
                                        {"drone", drone}, {"held note", sung}}) {
        SCOPED_TRACE(name);
        BandRule r;
        for (int h = 0; h < 2000; ++h) {
            auto magnitudes = BandRule::power_of(program(h));
            for (float& m : magnitudes) {
                m = std::sqrt(m);
            }
            r.rule.learn(magnitudes);
        }
        r.rule.set_lead_hops(CalibratedBandRule::LEAD_HOPS);
        double deepest = 0.0;
        for (int h = 0; h < 2400; ++h) {
            deepest = std::min(deepest, r.hop(program(h)));
        }
        EXPECT_NEAR(deepest, 0.0, 1e-3);
    }
}

// Calibrated at -40 dB, the program then plays 40 s at -60 dB, longer than
// the long-term reference's 30 s window: the reference forgets -40 dB, the
// held loud level (falling 0.1 dB/s) is -44 dB. Then, for 3 s, the whole
// program comes back at -40 dB (a drone swelling back, or phrases of 800 ms
// with pauses of 320 ms, each ending a cut whose tail the next one joins;
// or, after a passage at -68 dB, softer at -56 dB, under the held level by
// more than 10 dB but far over the reference that forgot it), or a sung
// note does, its harmonics in the six bands up to 4 kHz; or a cry 16 dB
// over the held level in two bands; or a sound under the held level but
// 15 dB over the quiet program, alone in its two bands. The program that
// comes back is cut for its first second at most and then passes (the cut
// taught both references); the cry and the lone sound are cut through
// their end.
TEST(AdaptiveRule, TheProgramBackAtItsLoudLevelIsReleasedAndLearned) {
    struct Case {
        const char* what;
        std::size_t first_band;
        std::size_t bands;
        double level_db;
        bool cut_through;
        // Phrases of on_hops with pauses of off_hops; 0: one held sound.
        int on_hops = 0;
        int off_hops = 0;
        double quiet_db = -60.0;
    };
    constexpr int QUIET_HOPS = 7500;
    constexpr int SOUND_HOPS = 563;
    const int known_hops = static_cast<int>(std::lround(AdaptiveRuleTuning{}.known_ms * RATE / 1000.0 / HOP));
    for (const Case c : {Case{"drone", 0, AdaptiveBandRule::BANDS, -40.0, false},
                         Case{"phrases", 0, AdaptiveBandRule::BANDS, -40.0, false, 150, 60},
                         Case{"softer", 0, AdaptiveBandRule::BANDS, -56.0, false, 0, 0, -68.0},
                         Case{"sung note", 0, 6, -40.0, false},
                         Case{"cry", 3, 2, -28.0, true}, Case{"lone sound", 3, 2, -45.0, true}}) {
        SCOPED_TRACE(c.what);
        CalibratedBandRule r;
        for (int h = 0; h < QUIET_HOPS; ++h) {
            r.hop(BandRule::all(c.quiet_db));
        }
        std::vector<double> signal_gain_db;
        for (int h = 0; h < SOUND_HOPS + 200; ++h) {
            auto levels = BandRule::all(c.quiet_db);
            const bool pause = c.on_hops > 0 && h % (c.on_hops + c.off_hops) >= c.on_hops;
            for (std::size_t b = c.first_band; b < c.first_band + c.bands && h < SOUND_HOPS && !pause; ++b) {
                levels[b] = c.level_db;
            }
            const double g = r.hop(levels);
            if (h >= static_cast<int>(std::ceil(CalibratedBandRule::LEAD_HOPS))) {
                signal_gain_db.push_back(g);
            }
        }
        const auto cut_hops = std::count_if(signal_gain_db.begin(), signal_gain_db.begin() + SOUND_HOPS,
                                            [](double g) { return g < -1.0; });
        EXPECT_GT(cut_hops, 0);
        if (c.cut_through) {
            EXPECT_EQ(cut_hops, SOUND_HOPS);
        } else {
            // The second, after the 12 hops that started the cut, and the release.
            EXPECT_LE(cut_hops, known_hops + 20);
            const auto late = std::find_if(signal_gain_db.begin() + known_hops + 20, signal_gain_db.end(),
                                           [](double g) { return g < -1.0; });
            EXPECT_EQ(late, signal_gain_db.end()) << "cut again at signal hop " << late - signal_gain_db.begin();
            EXPECT_NEAR(r.rule.reference_db()[3], c.level_db, 0.5) << "the long-term reference learned it";
        }
    }
}

// The same drone, detected in the real-time path: the cut, its release and
// the references taught from it allocate nothing.
TEST(AdaptiveRule, ReleasingTheProgramBackAllocatesNothing) {
    ASSERT_TRUE(testing::allocation_counting_available());
    CalibratedBandRule r;
    const auto quiet = BandRule::power_of(BandRule::all(-60.0));
    const auto drone = BandRule::power_of(BandRule::all(-40.0));
    for (int h = 0; h < 7500; ++h) {
        r.rule.detect(quiet);
    }
    int cut_hops = 0;
    {
        const testing::AllocationScope scope;
        for (int h = 0; h < 563; ++h) {
            r.rule.detect(drone);
            cut_hops += r.rule.gains(r.gains) ? 1 : 0;
        }
        EXPECT_EQ(scope.count(), 0U);
    }
    EXPECT_GT(cut_hops, 0);
    EXPECT_LT(cut_hops, 563 / 2);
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

// The cut also takes the low bins, where a bass note may stand louder than
// the sound that started it; the window is told the sound's frequency.
TEST(AdaptiveRuleOnSound, ACutIsReportedWhereTheSoundStands) {
    const GateSettings settings{.channels = 1, .intensity = 80.0};
    LookAheadHushkeel gate(settings);
    const auto calibration_frames = static_cast<std::size_t>(4.0 * RATE) / BLOCK * BLOCK;
    test_signals::run(gate, chord(calibration_frames, 0), BLOCK);
    gate.update_settings(settings.with(&GateSettings::auto_leak_kill_enabled, true)
                                 .with(&GateSettings::limiter_rule, LimiterRule::adaptive));
    auto sound = test_signals::sine(3000.0, 0.2, RATE / 2);
    const auto bass = test_signals::sine(330.0, 0.6, RATE / 2);
    for (std::size_t i = 0; i < sound.size(); ++i) {
        sound[i] += bass[i];
    }
    std::vector<GateMeter> meters;
    test_signals::run(gate, chord_with(sound, 0.5, 2 * RATE), BLOCK, &meters);
    // The cut starts a little before the sound (the first blocks hold only
    // the chord's noise floor in 1 to 10 kHz); the next 100 ms hold the sound.
    int cut_blocks = 0;
    for (const GateMeter& meter : meters) {
        if (meter.hard_band_triggered && ++cut_blocks > 4 && cut_blocks <= 24) {
            EXPECT_NEAR(meter.locked_freq_hz, 3000.0, 50.0) << "cut block " << cut_blocks;
        }
    }
    EXPECT_GT(cut_blocks, 24);
}

// A synthetic scream (a harmonic tone gliding from 1.5 to 3 kHz in a second)
// is cut by 20 dB or more in 1 to 5 kHz, its last 80 ms too; a 10 ms burst
// and the chord itself pass within 1 dB.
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
    const std::size_t last_80ms = RATE * 80 / 1000;
    EXPECT_LT(energy_change_db(band_energy(output, 2 * RATE - last_80ms, last_80ms, 1000, 5000),
                               band_energy(input, 2 * RATE - last_80ms, last_80ms, 1000, 5000)),
              -20.0);
    const std::size_t around_burst = burst_at - RATE / 50;
    EXPECT_NEAR(energy_change_db(band_energy(output, around_burst, RATE / 20, 0, RATE / 2),
                                 band_energy(input, around_burst, RATE / 20, 0, RATE / 2)),
                0.0, 1.0);
    EXPECT_NEAR(energy_change_db(band_energy(output, 0, RATE * 3 / 4, 0, RATE / 2),
                                 band_energy(input, 0, RATE * 3 / 4, 0, RATE / 2)),
                0.0, 1.0);
}

// Speech-like lines: voiced syllables (a gliding pitch of 110 to 220 Hz with
// harmonics shaped by formants near 700, 1200 and 2600 Hz) and now and then a
// hiss, lines of 1 to 3 s in pauses of 0.4 to 2.5 s, each line 0 to 4 dB
// louder or softer than the others; voices_apart_db apart, two voices speak
// the lines in turn.
std::vector<float> dialogue(double seconds, unsigned seed, double voices_apart_db = 0.0) {
    std::vector<float> out(static_cast<std::size_t>(seconds * RATE), 0.0F);
    std::uint32_t state = seed;
    const auto uniform = [&state](double low, double high) {
        state = state * 1664525U + 1013904223U;
        return low + (high - low) * static_cast<double>(state >> 8) / static_cast<double>(1U << 24);
    };
    const auto formant_gain = [](double hz) {
        double g = 0.0;
        for (const auto& [centre, width] : {std::pair{700.0, 150.0}, std::pair{1200.0, 200.0}, std::pair{2600.0, 300.0}}) {
            g += 1.0 / (1.0 + ((hz - centre) / width) * ((hz - centre) / width));
        }
        return g / std::sqrt(1.0 + hz / 500.0);
    };
    std::size_t at = static_cast<std::size_t>(uniform(0.2, 0.8) * RATE);
    for (int line = 0; at < out.size(); ++line) {
        const double voice_db = (line % 2 == 0 ? -0.5 : 0.5) * voices_apart_db;
        const double line_gain = 0.08 * std::pow(10.0, (voice_db + uniform(-4.0, 4.0)) / 20.0);
        const std::size_t line_end = std::min(out.size(), at + static_cast<std::size_t>(uniform(1.0, 3.0) * RATE));
        while (at < line_end) {
            const auto length = static_cast<std::size_t>(uniform(0.12, 0.3) * RATE);
            const bool hiss = uniform(0.0, 1.0) < 0.15;
            const double f0_start = uniform(110.0, 220.0);
            const double f0_end = f0_start * uniform(0.8, 1.25);
            double phase = 0.0;
            double low_passed = 0.0;
            for (std::size_t i = 0; i < length && at + i < line_end; ++i) {
                const double x = static_cast<double>(i) / static_cast<double>(length);
                const double envelope = std::sin(std::numbers::pi * x);
                double v = 0.0;
                if (hiss) {
                    const double white = uniform(-1.0, 1.0);
                    low_passed += 0.3 * (white - low_passed);
                    v = 0.25 * (white - low_passed);
                } else {
                    const double f0 = f0_start + (f0_end - f0_start) * x;
                    phase += 2.0 * std::numbers::pi * f0 / RATE;
                    for (int h = 1; h * f0 < 5000.0; ++h) {
                        v += formant_gain(h * f0) * std::sin(h * phase);
                    }
                }
                out[at + i] += static_cast<float>(line_gain * envelope * v);
            }
            at += length;
        }
        at += static_cast<std::size_t>(uniform(0.4, 2.5) * RATE);
    }
    return out;
}

// Dialogue calibrated on itself for 15 s, then more of it with a pause of
// 6 s in the middle: never cut, nor when two voices 12 dB apart speak in
// turn, the louder one's lines each after a pause in which the softer spoke last.
TEST(AdaptiveRuleOnSound, DialogueIsNeverCut) {
    for (const double voices_apart_db : {0.0, 12.0}) {
        SCOPED_TRACE(voices_apart_db);
        const GateSettings settings{.channels = 1};
        LookAheadHushkeel gate(settings);
        test_signals::run(gate, dialogue(15.0, 3, voices_apart_db), BLOCK);
        gate.update_settings(settings.with(&GateSettings::auto_leak_kill_enabled, true)
                                     .with(&GateSettings::limiter_rule, LimiterRule::adaptive));
        auto armed = dialogue(8.0, 4, voices_apart_db);
        armed.resize(armed.size() + 6 * RATE, 0.0F);
        const auto after_pause = dialogue(8.0, 5, voices_apart_db);
        armed.insert(armed.end(), after_pause.begin(), after_pause.end());
        armed.resize(armed.size() / BLOCK * BLOCK);
        std::vector<GateMeter> meters;
        test_signals::run(gate, armed, BLOCK, &meters);
        const auto cut =
            std::find_if(meters.begin(), meters.end(), [](const GateMeter& m) { return m.hard_band_triggered; });
        EXPECT_EQ(cut, meters.end()) << "cut at " << static_cast<double>((cut - meters.begin()) * BLOCK) / RATE << " s";
    }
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
    const auto normal = test_signals::mix(test_signals::sine(440.0, 0.2, BLOCK * 200, 2),
                                          test_signals::sine(3000.0, 0.01, BLOCK * 200, 2));
    // A 3 kHz tone, soft then loud in turns of 250 blocks: the short-term
    // references fill, jumps start cuts, and a loud turn outlasts a cut's length.
    constexpr std::size_t ARMED_BLOCKS = 1600;
    auto tone = test_signals::sine(3000.0, 0.5, BLOCK * ARMED_BLOCKS, 2);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] *= (i / (2 * BLOCK * 250)) % 2 == 1 ? 1.0F : 0.02F;
    }
    const auto loud = test_signals::mix(test_signals::sine(440.0, 0.2, BLOCK * ARMED_BLOCKS, 2), tone);
    test_signals::run(gate, normal, BLOCK);
    const GateSettings armed = settings.with(&GateSettings::auto_leak_kill_enabled, true);
    gate.update_settings(armed.with(&GateSettings::limiter_rule, LimiterRule::adaptive));
    std::vector<float> output(BLOCK * 2);
    GateMeter meter;
    gate.process({loud.data(), BLOCK, 2}, {output.data(), BLOCK, 2}, meter);  // the meter takes its storage
    bool cut = false;
    {
        const testing::AllocationScope scope;
        for (std::size_t i = 1; i < ARMED_BLOCKS; ++i) {
            // Switches rule and margin now and then; the adaptive rule runs long
            // enough for its references to form.
            const LimiterRule rule = i > 600 || (i / 100) % 3 != 1 ? LimiterRule::adaptive : LimiterRule::classic;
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
