/*
 * Checks the way from the window's controls to a GateSettings record and the reset that writes to
 * the controls. settings_snapshot reads the controls, turning the typed entries into whole
 * numbers; an entry that does not parse surfaces as a SettingsEntryError carrying the entry's name
 * and the parser's message. apply_one_mode_defaults works in the other direction and sets a fixed
 * group of controls. Tests that need controls create their own ControlVariables, so no value
 * carries over.
 */
#include "ui/settings_snapshot.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/control_variables.h"
#include "ui/workflow.h"

namespace hushkeel {
namespace {

// The text is read as a decimal number and its fraction is dropped, not rounded: "48000.9" gives
// 48000, and "-2.5" gives -2 where rounding down would give -3. Spaces around the number and an
// exponent are accepted.
TEST(ParseWholeNumber, DecimalsAreCutTowardZero) {
    struct Case {
        const char* text;
        int expected;
    };
    for (const Case& c : std::vector<Case>{
             {"48000", 48000}, {"48000.9", 48000}, {" 256 ", 256}, {"-2.5", -2}, {"+7", 7},
             {"0.99", 0}, {".5", 0}, {"3.", 3}, {"1e3", 1000}, {"-0.4", 0},
         }) {
        EXPECT_EQ(parse_whole_number(c.text), c.expected) << c.text;
    }
}

// The whole text has to be a number, so "48k" fails instead of giving 48. "nan", "inf" and "0x10"
// are refused although the C library's strtod reads them. "3000000000" is a valid number but above
// 2147483647, the largest 32-bit int, and "1e400" is too large even for a double; both must be
// reported as out of range.
TEST(ParseWholeNumber, AnythingElseFailsNamingTheText) {
    struct Case {
        const char* text;
        const char* message;
    };
    for (const Case& c : std::vector<Case>{
             {"", "\"\" is not a number"},
             {"   ", "\"   \" is not a number"},
             {"48k", "\"48k\" is not a number"},
             {"abc", "\"abc\" is not a number"},
             {"1,5", "\"1,5\" is not a number"},
             {"nan", "\"nan\" is not a number"},
             {"inf", "\"inf\" is not a number"},
             {"0x10", "\"0x10\" is not a number"},
             {".", "\".\" is not a number"},
             {"1e", "\"1e\" is not a number"},
             {"--1", "\"--1\" is not a number"},
             {"3000000000", "\"3000000000\" is out of range for a whole number"},
             {"1e400", "\"1e400\" is out of range for a whole number"},
         }) {
        try {
            (void)parse_whole_number(c.text);
            // Without this line a text that parses by mistake would pass unnoticed, as the only
            // other check sits in the catch block.
            ADD_FAILURE() << "no failure for \"" << c.text << "\"";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
}

TEST(SettingsSnapshot, TakesEveryControlAndKeepsTheOtherDefaults) {
    ControlVariables controls;
    controls.sample_rate.set("44100.9");
    controls.block_size.set("512");
    controls.channels.set("1");
    controls.lookahead_ms.set(150.5);
    controls.hold_ms.set(300.0);
    controls.intensity.set(81.5);
    controls.hard_kill_threshold_db.set(-30.25);
    controls.target_detector_enabled.set(true);
    controls.auto_leak_kill_enabled.set(true);
    controls.bypass_gate.set(true);
    // The limiter rule is read once before it is set, which fixes adaptive as the control's
    // initial value.
    EXPECT_EQ(settings_snapshot(controls).limiter_rule, LimiterRule::adaptive);
    controls.limiter_rule.set(LimiterRule::classic);

    const GateSettings s = settings_snapshot(controls);
    EXPECT_EQ(s.sample_rate, 44100);
    EXPECT_EQ(s.block_size, 512);
    EXPECT_EQ(s.channels, 1);
    EXPECT_DOUBLE_EQ(s.lookahead_ms, 150.5);
    EXPECT_DOUBLE_EQ(s.hold_ms, 300.0);
    EXPECT_DOUBLE_EQ(s.intensity, 81.5);
    EXPECT_DOUBLE_EQ(s.hard_kill_threshold_db, -30.25);
    EXPECT_TRUE(s.target_detector_enabled);
    EXPECT_TRUE(s.auto_leak_kill_enabled);
    EXPECT_TRUE(s.bypass_gate);
    EXPECT_EQ(s.limiter_rule, LimiterRule::classic);
    // The window's own initial values where they differ from the record's defaults.
    EXPECT_DOUBLE_EQ(s.attenuation_db, -96.0);
    EXPECT_DOUBLE_EQ(s.target_freq_hz, 1500.0);
    EXPECT_DOUBLE_EQ(s.target_band_width_hz, 1000.0);
    // The hard kill control was set to -30.25 above, so this also shows that the target band's
    // threshold does not follow it.
    EXPECT_DOUBLE_EQ(s.target_band_threshold_db, HARD_KILL_THRESHOLD_DB);
    EXPECT_DOUBLE_EQ(s.target_over_baseline_db, 1.0);

    // Fields without a control keep the record's defaults.
    const GateSettings defaults;
    // Comparing with a fresh GateSettings instead of literal numbers lets the record's defaults
    // change without touching this test.
    EXPECT_EQ(s.high_band_low_hz, defaults.high_band_low_hz);
    EXPECT_EQ(s.high_band_high_hz, defaults.high_band_high_hz);
    EXPECT_EQ(s.target_min_centroid_hz, defaults.target_min_centroid_hz);
    EXPECT_EQ(s.density_gate_enabled, defaults.density_gate_enabled);
    EXPECT_EQ(s.density_over_baseline, defaults.density_over_baseline);
    EXPECT_EQ(s.density_absolute, defaults.density_absolute);
    EXPECT_EQ(s.zero_crossing_absolute, defaults.zero_crossing_absolute);
    EXPECT_EQ(s.loudness_gate_enabled, defaults.loudness_gate_enabled);
    EXPECT_EQ(s.loudness_over_baseline_db, defaults.loudness_over_baseline_db);
}

TEST(SettingsSnapshot, EntryHoldingNoNumberFailsNamingTheEntry) {
    struct Case {
        // A pointer to member lets one loop run over the three text entries.
        Observable<std::string> ControlVariables::*entry;
        const char* name;
    };
    for (const Case& c : std::vector<Case>{{&ControlVariables::sample_rate, "Sample rate"},
                                           {&ControlVariables::block_size, "Block size"},
                                           {&ControlVariables::channels, "Channels"}}) {
        // New controls in each pass leave exactly one entry empty, so the name in the error can
        // only be that entry's.
        ControlVariables controls;
        (controls.*c.entry).set("");
        try {
            (void)settings_snapshot(controls);
            ADD_FAILURE() << c.name;
        } catch (const SettingsEntryError& error) {
            EXPECT_EQ(error.entry(), c.name);
            EXPECT_STREQ(error.what(), "\"\" is not a number");
        }
    }
}

// The controls are first moved away from the defaults, since a reset that did nothing could
// otherwise pass. The sample rate, the RMS threshold and the bypass are changed too and must come
// through unchanged.
TEST(OneModeDefaults, ResetTheTunedControlsAndLeaveTheRest) {
    ControlVariables controls;
    controls.hold_ms.set(300.0);
    controls.intensity.set(12.0);
    controls.hard_kill_threshold_db.set(-20.0);
    controls.target_detector_enabled.set(true);
    controls.target_freq_hz.set(4100.0);
    controls.target_band_threshold_db.set(-12.0);
    controls.target_relative_enabled.set(false);
    controls.broad_detector_enabled.set(true);
    controls.sample_rate.set("44100");
    controls.rms_threshold_db.set(-20.0);
    controls.bypass_gate.set(true);
    std::vector<double> intensity_writes;
    // The observer is attached after intensity was set to 12.0, so it records only what the reset
    // writes. One entry of 80.0 is expected, which rules out intermediate values and repeated
    // notifications.
    controls.intensity.observe([&](double value) { intensity_writes.push_back(value); });

    apply_one_mode_defaults(controls);

    EXPECT_EQ(controls.lookahead_ms.get(), 120.0);
    EXPECT_EQ(controls.hold_ms.get(), 600.0);
    EXPECT_EQ(controls.release_ms.get(), 60.0);
    EXPECT_EQ(controls.attenuation_db.get(), -96.0);
    EXPECT_EQ(controls.intensity.get(), 80.0);
    EXPECT_EQ(controls.target_freq_hz.get(), 1500.0);
    EXPECT_EQ(controls.target_band_width_hz.get(), 1000.0);
    EXPECT_EQ(controls.target_over_baseline_db.get(), 1.0);
    EXPECT_EQ(controls.target_band_threshold_db.get(), -45.5);
    EXPECT_EQ(controls.hard_kill_threshold_db.get(), -45.5);
    // The switches do not all end up off: both detectors are cleared, while
    // target_relative_enabled goes back to true.
    EXPECT_FALSE(controls.broad_detector_enabled.get());
    EXPECT_FALSE(controls.target_detector_enabled.get());
    EXPECT_TRUE(controls.target_relative_enabled.get());
    EXPECT_EQ(intensity_writes, std::vector<double>{80.0});
    EXPECT_EQ(controls.sample_rate.get(), "44100");
    EXPECT_EQ(controls.rms_threshold_db.get(), -20.0);
    EXPECT_TRUE(controls.bypass_gate.get());
}

}  // namespace
}  // namespace hushkeel
