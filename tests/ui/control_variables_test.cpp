/*
 * Pins the values the window's controls hold before the user touches them, and the consistency of
 * the table that describes the advanced sliders. Freshly constructed variables are compared with a
 * default settings record where the two must agree, and with written-out values where the window
 * has its own. No widget is created, so these tests need no Qt application.
 */
#include "ui/control_variables.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "dsp/settings.h"

namespace hushkeel {
namespace {

// Where the window starts from the settings record's defaults, and where it
// deliberately does not.
TEST(ControlVariables, InitialValuesMatchTheSettingsDefaultsExceptTheWindowsOwn) {
    const ControlVariables v;
    const GateSettings defaults;
    // The entries and the channel choice hold text, so the record's numbers are compared in their
    // decimal form.
    EXPECT_EQ(v.sample_rate.get(), std::to_string(defaults.sample_rate));
    EXPECT_EQ(v.block_size.get(), std::to_string(defaults.block_size));
    EXPECT_EQ(v.channels.get(), std::to_string(defaults.channels));
    // Exact comparison of doubles works here because both sides are plain initial values, not
    // results of arithmetic.
    EXPECT_EQ(v.lookahead_ms.get(), defaults.lookahead_ms);
    EXPECT_EQ(v.hold_ms.get(), defaults.hold_ms);
    EXPECT_EQ(v.release_ms.get(), defaults.release_ms);
    EXPECT_EQ(v.rms_threshold_db.get(), defaults.rms_threshold_db);
    EXPECT_EQ(v.high_band_ratio.get(), defaults.high_band_ratio);
    EXPECT_EQ(v.centroid_hz.get(), defaults.centroid_hz);
    EXPECT_EQ(v.hard_kill_threshold_db.get(), defaults.hard_kill_threshold_db);
    EXPECT_EQ(v.bypass_gate.get(), defaults.bypass_gate);
    EXPECT_EQ(v.broad_detector_enabled.get(), defaults.broad_detector_enabled);
    EXPECT_EQ(v.target_detector_enabled.get(), defaults.target_detector_enabled);
    EXPECT_EQ(v.auto_leak_kill_enabled.get(), defaults.auto_leak_kill_enabled);
    EXPECT_EQ(v.target_relative_enabled.get(), defaults.target_relative_enabled);

    // From here on the window's own starting values are written out, so changing one in the
    // program means changing it here too.
    EXPECT_EQ(v.attenuation_db.get(), -96.0);
    EXPECT_EQ(v.intensity.get(), 80.0);
    EXPECT_EQ(v.target_freq_hz.get(), 1500.0);
    EXPECT_EQ(v.target_band_width_hz.get(), 1000.0);
    EXPECT_EQ(v.target_band_threshold_db.get(), HARD_KILL_THRESHOLD_DB);
    EXPECT_EQ(v.target_over_baseline_db.get(), 1.0);
    EXPECT_EQ(v.calibration_seconds.get(), 30);
    EXPECT_FALSE(v.advanced_visible.get());
    EXPECT_FALSE(v.light_mode.get());
}

TEST(ControlVariables, ValueTextsStartInStepWithTheirVariables) {
    // The texts are built without any ControlVariables at hand, so nothing derives them from the
    // numbers: "80" has to be kept equal to the intensity of 80.0 by hand.
    const TextVariables t;
    EXPECT_EQ(t.intensity_text.get(), "80");
    EXPECT_EQ(t.hard_kill_threshold_text.get(), "-45.5 dB");
    EXPECT_EQ(t.gate_text.get(), "STOPPED");
    EXPECT_EQ(t.calibration_text.get(), "Ready");
}

TEST(ControlVariables, EveryAdvancedSliderHasItsOwnVariableAndHelp) {
    const ControlVariables v;
    for (const SliderRow& row : ADVANCED_SLIDERS) {
        const auto same_variable = [&](const SliderRow& other) { return other.variable == row.variable; };
        // The count includes the row itself, so 1 means that no other slider writes the same
        // variable; with a copied row it would be 2.
        EXPECT_EQ(std::count_if(ADVANCED_SLIDERS.begin(), ADVANCED_SLIDERS.end(), same_variable), 1) << row.label;
        EXPECT_LT(row.from, row.to) << row.label;
        EXPECT_FALSE(row.help.empty()) << row.label;
    }
    // The one slider whose variable starts outside its range.
    const SliderRow& over_baseline = ADVANCED_SLIDERS[6];
    // The row is picked by its position in the table, and the label check reports when rows were
    // added or moved before it.
    EXPECT_EQ(over_baseline.label, "Target over baseline dB");
    // The row holds a pointer to a member, which is applied to v to reach the variable. Its start
    // of 1.0 lies below the slider's lower end.
    EXPECT_LT((v.*over_baseline.variable).get(), over_baseline.from);
}

}  // namespace
}  // namespace hushkeel
