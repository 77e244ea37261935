/*
 * Holds the decisions and wording of the calibration workflow: which state it is in, what each
 * countdown second leads to, whether enough audio was heard, and the help sentence for each
 * outcome. Nothing is remembered between calls; callers pass in the counters, flags and messages.
 * The help builders share small helpers that quote names, choose advice for the input and trim
 * messages for embedding. One function differs by writing a preset into the control variables.
 */
#include "ui/workflow.h"

#include <algorithm>

#include "audio/portaudio.h"
#include "desktop/virtual_cable.h"
#include "ui/control_variables.h"

namespace hushkeel {

// Lets a message that is a sentence of its own stand inside parentheses: "Device busy. " becomes
// "Device busy". Text made only of dots and spaces becomes empty. The result is a view into the
// caller's text and must not outlive it.
std::string_view without_full_stop(std::string_view text) {
    while (!text.empty() && (text.back() == '.' || text.back() == ' ')) {
        text.remove_suffix(1);
    }
    return text;
}

namespace {

// The Windows cable's two sides as VB-CABLE names them.
constexpr std::string_view VB_CABLE_INPUT = "CABLE Input";
constexpr std::string_view VB_CABLE_OUTPUT = "CABLE Output";

std::string quoted(std::string_view text) { return "\"" + std::string(text) + "\""; }

// The input's name in quotes, with a word on an input that is not a cable.
std::string named_input(const InputInUse& input) {
    return quoted(input.name) + (input.cable ? "" : ", which is not a cable");
}

// What to check for an input that hears nothing or is not a cable.
std::string cable_advice(const InputInUse& input, CableAdvice advice) {
    // Returns a fragment without capital or full stop, because callers put it after a colon and
    // add their own ending. The VB-CABLE branch ignores `protecting`; in the other branch
    // `protecting` is tested before `cable`, so protected playback gets the desktop advice
    // whichever kind the input is.
    if (advice == CableAdvice::vb_cable) {
        return input.cable ? "play normal audio into " + quoted(VB_CABLE_INPUT)
                           : "pick " + quoted(VB_CABLE_OUTPUT) + " as the input and play normal audio into " +
                                 quoted(VB_CABLE_INPUT);
    }
    if (input.protecting) {
        return "play normal audio on the desktop";
    }
    return input.cable ? "play normal audio into " + quoted(input.name) + ", or click Protect all playback"
                       : "click Protect all playback, or play normal audio into " + quoted(VIRTUAL_CABLE_NAME) +
                             " and pick it as the input";
}

}  // namespace

// Compares the share of learned frames that were heard with CALIBRATION_HEARD_SECONDS out of
// CALIBRATION_SECONDS. Cross-multiplying keeps this in whole numbers, with no rounding. Without
// the test on `learned`, an interval with no frames would pass as 0 >= 0; the two sign tests also
// turn down counters that went backwards between the readings.
bool heard_enough(const HeardAudio& at_start, const HeardAudio& at_end) noexcept {
    const long long learned = at_end.learned_frames - at_start.learned_frames;
    const long long heard = at_end.heard_frames - at_start.heard_frames;
    return learned > 0 && heard >= 0 && heard * CALIBRATION_SECONDS >= learned * CALIBRATION_HEARD_SECONDS;
}

std::string nothing_arriving_help(const InputInUse& input, CableAdvice advice) {
    return "Nothing is arriving from " + named_input(input) + ": " + cable_advice(input, advice) +
           ". Calibration counts again and arms once it has heard normal audio.";
}

// The note is appended as a new sentence after a space, so `help` should already end with its full
// stop.
std::string with_input_note(std::string help, const InputInUse& input, CableAdvice advice) {
    if (input.cable) {
        return help;
    }
    return help + " " + quoted(input.name) + " is not a cable: " + cable_advice(input, advice) + ".";
}

std::string unheard_calibration_help(const InputInUse& input, CableAdvice advice) {
    return "The gate is armed on almost nothing heard from " + named_input(input) +
           ", so it will turn down normal audio too: " + cable_advice(input, advice) +
           ", then click Restart Calibration.";
}

std::string armed_help(const HeardAudio& heard, int sample_rate, const InputInUse& input, CableAdvice advice) {
    // Whole seconds, rounded down: 95999 frames at 48000 Hz count as 1. An unknown rate counts as
    // 0 seconds instead of dividing by zero.
    const long long heard_seconds = sample_rate > 0 ? heard.heard_frames / sample_rate : 0;
    // Both conditions must fail the calibration: too few seconds and too small a share of what was
    // learned. One armed early, but on audio that was mostly heard, goes on to the milder
    // short-calibration text below.
    if (heard_seconds < CALIBRATION_HEARD_SECONDS && !heard_enough({}, heard)) {
        return unheard_calibration_help(input, advice);
    }
    if (heard_seconds < SHORT_CALIBRATION_SECONDS) {
        return short_calibration_help(static_cast<int>(heard_seconds));
    }
    return std::string(ARMED_HELP_TEXT);
}

// The order of the tests is the priority: a stopped engine hides a leftover armed flag or pending
// tick, and an armed gate hides a pending tick.
WorkflowState workflow_state(bool engine_running, bool armed, bool tick_pending) noexcept {
    if (!engine_running) {
        return WorkflowState::stopped;
    }
    if (armed) {
        return WorkflowState::armed;
    }
    return tick_pending ? WorkflowState::calibrating : WorkflowState::running_unarmed;
}

// std::clamp requires CALIBRATION_MIN_SECONDS to be no greater than CALIBRATION_SECONDS.
int countdown_length(int calibration_seconds) noexcept {
    return std::clamp(calibration_seconds, CALIBRATION_MIN_SECONDS, CALIBRATION_SECONDS);
}

// Handles one elapsed second. With 5 remaining it answers continue_ with 4; with 1 remaining the
// count reaches 0 and the gate arms or the countdown starts over. The parameter `heard_enough`
// hides the function of that name here, so the caller supplies the verdict.
CountdownTick countdown_tick(bool engine_running, int remaining_seconds, int countdown_seconds,
                             bool heard_enough) noexcept {
    if (!engine_running) {
        return {CountdownTick::Action::ready, 0};
    }
    const int remaining = std::max(0, remaining_seconds - 1);
    if (remaining > 0) {
        return {CountdownTick::Action::continue_, remaining};
    }
    if (heard_enough) {
        return {CountdownTick::Action::arm, 0};
    }
    // The new round starts from the full clamped length, and this can repeat for as long as too
    // little is heard.
    return {CountdownTick::Action::count_again, countdown_length(countdown_seconds)};
}

std::string start_failed_help(std::string_view message) {
    return "Audio did not start (" + std::string(without_full_stop(message)) +
           "); check the route and the entries, then click Start Calibration again.";
}

std::string route_failed_help(std::string_view message) {
    return "Audio stopped: the new route did not start (" + std::string(without_full_stop(message)) +
           "). Pick the devices and click Start Calibration.";
}

// Negative input is treated as 0, and 1 has its own wording for the singular.
std::string short_calibration_help(int heard_seconds) {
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
    // Both thresholds take the same constant, so changing it moves the two together.
    controls.target_band_threshold_db.set(HARD_KILL_THRESHOLD_DB);
    controls.hard_kill_threshold_db.set(HARD_KILL_THRESHOLD_DB);
    // Of the three detector switches, the preset leaves only the relative one on.
    controls.broad_detector_enabled.set(false);
    controls.target_detector_enabled.set(false);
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

// `entry` lands between "the" and "entry", so it should be a bare name, without article or
// punctuation.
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
