// The calibration workflow's states, texts and countdown arithmetic.
#pragma once

#include <string>
#include <string_view>

#include "dsp/constants.h"

namespace hushkeel {

struct ControlVariables;

// Derived from the engine's running flag, the arm flag and the pending tick.
enum class WorkflowState { stopped, running_unarmed, calibrating, armed };

[[nodiscard]] WorkflowState workflow_state(bool engine_running, bool armed, bool tick_pending) noexcept;

// Countdown length and tick interval. The program counts 30 ticks of 1000 ms;
// tests shorten the tick to run the whole chain quickly.
inline constexpr int CALIBRATION_SECONDS = 30;
inline constexpr int CALIBRATION_MIN_SECONDS = 5;
inline constexpr int CALIBRATION_TICK_MS = 1000;

// The countdown length from `calibration_seconds`, bounded to 5..30.
[[nodiscard]] int countdown_length(int calibration_seconds) noexcept;

// One tick of the countdown from the seconds remaining before it, for a
// countdown of `countdown_seconds` that has or has not heard enough so far
// (heard_enough).
struct CountdownTick {
    enum class Action {
        ready,        // the engine no longer runs: no more ticks, calibration label "Ready"
        arm,          // no second left and enough heard: arm now
        count_again,  // no second left, too little heard: count again from the countdown's length
        continue_     // seconds left: show them and schedule the next tick
    };
    Action action;
    int remaining_seconds;
};
[[nodiscard]] CountdownTick countdown_tick(bool engine_running, int remaining_seconds, int countdown_seconds,
                                           bool heard_enough) noexcept;

inline constexpr std::string_view PLAYING_TEXT = "PLAYING";
inline constexpr std::string_view GATE_ARMED_TEXT = "Gate armed";

inline constexpr std::string_view START_CALIBRATION_TEXT =
    "Calibrating for up to 30 seconds. Click Arm Now if the baseline is already good.";
inline constexpr std::string_view RESTART_CALIBRATION_TEXT =
    "Recalibrating for up to 30 seconds. Click Arm Now to stop calibration early.";
inline constexpr std::string_view ARMED_HELP_TEXT =
    "The automatic gate is armed. It will clamp new spectral spikes and dense waveform walls above the "
    "calibrated baseline.";
inline constexpr std::string_view SCENE_RESET_HELP_TEXT =
    "Scene memory reset. Play normal audio, then click Start Calibration.";
inline constexpr std::string_view RUNNING_UNARMED_HELP_TEXT =
    "The audio runs unarmed while the gate learns. Click Arm Now to arm with what it has heard, or Start "
    "Calibration to calibrate.";
inline constexpr std::string_view ROUTE_CHANGED_HELP_TEXT =
    "Route changed: the audio restarted on the new devices and learns from scratch, unarmed. Click Start "
    "Calibration to calibrate and arm again.";

// "Calibrating {seconds}s".
[[nodiscard]] std::string calibrating_text(int seconds);
// The help line when the countdown begins.
[[nodiscard]] std::string countdown_begin_help(int seconds);
// The help line after a tick with seconds left.
[[nodiscard]] std::string countdown_tick_help(int remaining_seconds);

// A message without its closing full stop, to sit inside a sentence.
[[nodiscard]] std::string_view without_full_stop(std::string_view text);

// Help line when a settings push fails while the engine runs: names the entry
// and says the engine keeps its last settings.
[[nodiscard]] std::string push_failed_help(std::string_view entry, std::string_view message);
// Message of a dialog for an entry that holds no whole number: names the entry.
[[nodiscard]] std::string entry_failed_message(std::string_view entry, std::string_view message);
// Help line when settings could not be handed to the running engine for another reason.
[[nodiscard]] std::string settings_failed_help(std::string_view message);
// Help line when the device list could not be read.
[[nodiscard]] std::string device_list_failed_help(std::string_view message);
// Help line when the engine's stream stopped by itself.
[[nodiscard]] std::string audio_stopped_help(std::string_view reason);
// Help line when Start Calibration or Restart Calibration could not start the audio.
[[nodiscard]] std::string start_failed_help(std::string_view message);
// Help line when a route change could not start the audio on the new devices.
[[nodiscard]] std::string route_failed_help(std::string_view message);

// The countdown arms only where at least this much of its 30 seconds
// carried input over the silence floor; one that heard less counts again.
// Taken as that share of the frames the gate learned from during the
// countdown, so it holds for every countdown length and tick.
inline constexpr int CALIBRATION_HEARD_SECONDS = 5;

// The gate's account of its calibration, from its meters: the frames it
// learned from and those of them whose input was over the silence floor.
struct HeardAudio {
    long long learned_frames = 0;
    long long heard_frames = 0;
    bool operator==(const HeardAudio&) const = default;
};

// Whether the audio learned between two accounts of one gate heard enough
// to arm: a share of CALIBRATION_HEARD_SECONDS in CALIBRATION_SECONDS.
// False when nothing was learned in between, or the accounts are not of one gate.
[[nodiscard]] bool heard_enough(const HeardAudio& at_start, const HeardAudio& at_end) noexcept;

// What the help line advises for an input that hears nothing or is not a
// cable: on Linux Protect all playback or the program's cable, on Windows
// the VB-CABLE pair (players play into "CABLE Input", the program records
// "CABLE Output").
enum class CableAdvice { protect_all_playback, vb_cable };
#ifdef _WIN32
inline constexpr CableAdvice PLATFORM_CABLE_ADVICE = CableAdvice::vb_cable;
#else
inline constexpr CableAdvice PLATFORM_CABLE_ADVICE = CableAdvice::protect_all_playback;
#endif

// The input in use, as the help line names it.
struct InputInUse {
    std::string name;         // the device's name as the device list shows it
    bool cable = false;       // it looks like a cable
    bool protecting = false;  // all playback goes into the program's cable
};

// Help line when a countdown ended without hearing enough: names the input
// and what to check, and says that the countdown goes on.
[[nodiscard]] std::string nothing_arriving_help(const InputInUse& input, CableAdvice advice);
// What the help line adds while calibrating from an input that is not a
// cable: says so and where to go instead; nothing for a cable.
[[nodiscard]] std::string with_input_note(std::string help, const InputInUse& input, CableAdvice advice);
// Help line when the gate is armed on a calibration that heard less than
// the countdown needs: it will turn down normal audio too; names the input
// and what to check.
[[nodiscard]] std::string unheard_calibration_help(const InputInUse& input, CableAdvice advice);

// Arming on less than this much heard leaves ceilings learned from too little
// audio: measured, 2 s of speech made the armed gate take 4.7 dB off normal
// speech below 1 kHz, 30 s only 0.6 dB.
inline constexpr int SHORT_CALIBRATION_SECONDS = 10;
// Help line when the gate is armed after fewer than SHORT_CALIBRATION_SECONDS
// of learning: how many whole seconds were heard, and what learns more.
[[nodiscard]] std::string short_calibration_help(int heard_seconds);

// The help line of a gate armed on what its account says it heard, at the
// stream's sample rate: unheard_calibration_help for less than
// CALIBRATION_HEARD_SECONDS heard that is also less than a countdown needs,
// short_calibration_help for less than SHORT_CALIBRATION_SECONDS, else
// ARMED_HELP_TEXT.
[[nodiscard]] std::string armed_help(const HeardAudio& heard, int sample_rate, const InputInUse& input,
                                     CableAdvice advice);

// Writes the values Start Calibration resets into the controls, in order, so
// that the value labels observing them follow. Leaves the sample rate, block
// size, channels, the detector thresholds without sliders and the bypass alone.
void apply_one_mode_defaults(ControlVariables& controls);

}  // namespace hushkeel
