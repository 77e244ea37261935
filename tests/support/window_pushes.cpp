/*
 * Plays one user session on a single local ControlVariables and takes a settings_snapshot after
 * each change, so the records come out in the order of the moves. The slide and choose lambdas put
 * back the value they found, so a record differs from the armed start in one control at most. The
 * label and the snapshot are stored together, which lets a failing test name the move.
 */
#include "support/window_pushes.h"

#include <string_view>
#include <utility>

#include "ui/control_variables.h"
#include "ui/settings_snapshot.h"

namespace hushkeel::testing {

std::vector<WindowPush> window_pushes() {
    ControlVariables controls;
    std::vector<WindowPush> pushes;
    const auto push = [&](std::string_view control, const std::string& value) {
        pushes.push_back({std::string(control) + " to " + value, settings_snapshot(controls)});
    };
    const auto slide = [&](std::string_view label, Observable<double>& variable, double from, double to) {
        const double was = variable.get();
        for (const double value : {from, to, was}) {
            variable.set(value);
            push(label, std::to_string(value));
        }
    };
    // Generic, so that one lambda serves text entries, switches and the limiter rule; the first
    // value is read before the change because nothing else remembers it.
    const auto choose = [&](std::string_view label, auto& variable, auto other) {
        const auto was = variable.get();
        variable.set(other);
        push(label, "another value");
        variable.set(was);
        push(label, "its first value");
    };

    // Comes first so that the switch stays on through every later push until the last.
    controls.auto_leak_kill_enabled.set(true);
    push("Arm", "on");
    slide("Intensity", controls.intensity, INTENSITY_FROM, INTENSITY_TO);
    slide("Hard cap dB", controls.hard_kill_threshold_db, HARD_CAP_FROM_DB, HARD_CAP_TO_DB);
    for (const SliderRow& row : ADVANCED_SLIDERS) {
        slide(row.label, controls.*row.variable, row.from, row.to);
    }
    choose("Sample rate", controls.sample_rate, std::string("44100"));
    choose("Block size", controls.block_size, std::string("512"));
    choose("Channels", controls.channels, std::string("1"));
    choose("Target detector", controls.target_detector_enabled, true);
    choose("Relative target", controls.target_relative_enabled, false);
    choose("Protection", controls.limiter_rule, LimiterRule::adaptive);
    controls.auto_leak_kill_enabled.set(false);
    push("Arm", "off");
    return pushes;
}

}  // namespace hushkeel::testing
