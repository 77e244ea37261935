/*
 * Turns the state of a calibration run into decisions and help texts, and holds the control values
 * a calibration starts from. The state, countdown and text functions work only from their
 * arguments, so the caller keeps the remaining seconds and feeds each tick's result into the next.
 * The failure texts share one helper that trims a message so it can sit in parentheses inside a
 * longer sentence. Only the reset of the defaults writes to an object passed in.
 */
#include "ui/workflow.h"

#include <algorithm>

#include "audio/portaudio.h"
#include "ui/control_variables.h"

namespace hushkeel {

namespace {

// A message without its closing full stop, to sit inside a sentence.
std::string_view without_full_stop(std::string_view text) {
    // Strips a whole run of stops and spaces, so "Device busy. " becomes "Device busy"; text made
    // only of these ends up empty.
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    // Still a view into the caller's characters, so it must be copied before they go away.
    return text;
}

}  // namespace

WorkflowState workflow_state(bool engine_running, bool armed, bool tick_pending) noexcept {
    // The order sets the priority: a stopped engine hides an arm flag or tick that is still set,
    // and armed wins over a pending tick.
    if (!engine_running) {
        return WorkflowState::stopped;
    }
    if (armed) {
        return WorkflowState::armed;
    }
    return tick_pending ? WorkflowState::calibrating : WorkflowState::running_unarmed;
}

int countdown_length(int calibration_seconds) noexcept {
    // For example, 2 becomes 5 and 45 becomes 30. std::clamp needs the minimum constant to stay at
    // or below the maximum.
    return std::clamp(calibration_seconds, CALIBRATION_MIN_SECONDS, CALIBRATION_SECONDS);
}

CountdownTick countdown_tick(bool engine_running, int remaining_seconds) noexcept {
    if (!engine_running) {
        return {CountdownTick::Action::ready, 0};
    }
    // Stops at zero, so a count of 0 or less arms instead of going negative. From 5 the ticks give
    // 4, 3, 2, 1 and then 0, which arms on the fifth.
    const int remaining = std::max(0, remaining_seconds - 1);
    return {remaining == 0 ? CountdownTick::Action::arm : CountdownTick::Action::continue_, remaining};
}

std::string start_failed_help(std::string_view message) {
    // The explicit std::string copy is needed because a string_view does not join to a string with
    // +.
    return "Audio did not start (" + std::string(without_full_stop(message)) +
           "); check the route and the entries, then click Start Calibration again.";
}

std::string route_failed_help(std::string_view message) {
    return "Audio stopped: the new route did not start (" + std::string(without_full_stop(message)) +
           "). Pick the devices and click Start Calibration.";
}

std::string short_calibration_help(int heard_seconds) {
    // A negative count is worded like zero. The caller decides whether the calibration was short;
    // no limit is checked here.
    const int seconds = std::max(0, heard_seconds);
    const std::string heard = seconds == 0   ? "less than a second"
                              : seconds == 1 ? "only 1 second"
                                             : "only " + std::to_string(seconds) + " seconds";
    return "The gate is armed with " + heard +
           " of audio heard, so it may also turn down normal audio. Click Restart Calibration to learn from more "
           "playback.";
}

void apply_one_mode_defaults(ControlVariables& controls) {
    controls.lookahead_ms.set(120.0);
    controls.hold_ms.set(600.0);
    controls.release_ms.set(60.0);
    controls.attenuation_db.set(-96.0);
    controls.intensity.set(80.0);
    controls.target_freq_hz.set(1500.0);
    controls.target_band_width_hz.set(1000.0);
    controls.target_over_baseline_db.set(1.0);
    // Both thresholds take the same constant, so changing it moves them together.
    controls.target_band_threshold_db.set(HARD_KILL_THRESHOLD_DB);
    controls.hard_kill_threshold_db.set(HARD_KILL_THRESHOLD_DB);
    controls.broad_detector_enabled.set(false);
    controls.target_detector_enabled.set(false);
    // Of the three detector switches set here, only this one ends up on.
    controls.target_relative_enabled.set(true);
}

std::string calibrating_text(int seconds) { return "Calibrating " + std::to_string(seconds) + "s"; }

std::string countdown_begin_help(int seconds) {
    return "Calibration is listening to normal playback for " + std::to_string(seconds) +
           " seconds. Click Arm Now if the baseline is already good.";
}

std::string countdown_tick_help(int remaining_seconds) {
    return "Calibration is listening to normal playback. " + std::to_string(remaining_seconds) +
           " seconds left, or click Arm Now.";
}

std::string push_failed_help(std::string_view entry, std::string_view message) {
    return "Settings not applied: the " + std::string(entry) + " entry holds no whole number (" +
           std::string(without_full_stop(message)) + "), so the audio keeps its previous settings.";
}

std::string entry_failed_message(std::string_view entry, std::string_view message) {
    return "The " + std::string(entry) + " entry holds no whole number (" + std::string(without_full_stop(message)) +
           ").";
}

std::string settings_failed_help(std::string_view message) {
    return "Settings not applied (" + std::string(without_full_stop(message)) +
           "), so the audio keeps its previous settings.";
}

// Only an exact match with the server-lost message is passed through whole, full stop included;
// the same text with anything added gets the retry wording.
std::string device_list_failed_help(std::string_view message) {
    // That message asks for a restart of the program: a refresh cannot help.
    if (message == AUDIO_SERVER_LOST_MESSAGE) {
        return std::string(message);
    }
    return "Could not read the audio devices (" + std::string(without_full_stop(message)) +
           "); click Refresh Devices to try again.";
}

std::string audio_stopped_help(std::string_view reason) {
    return "Audio stopped by itself (" + std::string(without_full_stop(reason)) +
           "); check the route and click Start Calibration to start again.";
}

}  // namespace hushkeel
