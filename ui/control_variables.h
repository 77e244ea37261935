// The window's observable values: the controls that feed the settings record,
// and the texts its labels show.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "dsp/constants.h"
#include "dsp/settings.h"
#include "ui/formats.h"
#include "ui/observable.h"

namespace hushkeel {

// Initial values are the window's own; several differ from the settings
// record's defaults (attenuation, intensity and the target band).
struct ControlVariables {
    // The entries and the Channels choice hold their text; a whole number is
    // read from it only when a settings snapshot is taken.
    Observable<std::string> sample_rate{"48000"};
    Observable<std::string> block_size{"256"};
    Observable<std::string> channels{"2"};
    Observable<int> calibration_seconds{30};
    Observable<bool> advanced_visible{false};
    Observable<double> lookahead_ms{120.0};
    Observable<double> hold_ms{104.2};
    Observable<double> release_ms{20.0};
    Observable<double> rms_threshold_db{-34.0};
    Observable<double> high_band_ratio{0.32};
    Observable<double> centroid_hz{2300.0};
    Observable<double> attenuation_db{-96.0};
    Observable<double> intensity{80.0};
    Observable<double> hard_kill_threshold_db{HARD_KILL_THRESHOLD_DB};
    Observable<bool> bypass_gate{false};
    Observable<bool> broad_detector_enabled{false};
    Observable<bool> target_detector_enabled{false};
    Observable<bool> auto_leak_kill_enabled{false};
    Observable<double> target_freq_hz{1500.0};
    Observable<double> target_band_width_hz{1000.0};
    Observable<double> target_band_threshold_db{HARD_KILL_THRESHOLD_DB};
    Observable<bool> target_relative_enabled{true};
    // Starts below its slider's range (2 to 35); the value label shows it as it is.
    Observable<double> target_over_baseline_db{1.0};
    Observable<bool> light_mode{false};
    // The "Protection" choice.
    Observable<LimiterRule> limiter_rule{DEFAULT_LIMITER_RULE};
};

inline constexpr std::string_view STOPPED_TEXT = "STOPPED";
inline constexpr std::string_view READY_TEXT = "Ready";
inline constexpr std::string_view INITIAL_METER_TEXT = "RMS -120.0 dB | Ratio 0.00 | Centroid 0 Hz | Gain 0.0 dB";
inline constexpr std::string_view INITIAL_HELP_TEXT =
    "Play normal audio, click Start Calibration, then let it arm or click Arm Now when you have enough baseline.";

struct TextVariables {
    Observable<std::string> gate_text{std::string(STOPPED_TEXT)};
    Observable<std::string> calibration_text{std::string(READY_TEXT)};
    Observable<std::string> meter_text{std::string(INITIAL_METER_TEXT)};
    Observable<std::string> latency_text{std::string()};
    Observable<std::string> dropouts_text{"Dropouts 0"};
    // The limiter's cuts since arming; empty while the gate is not armed.
    Observable<std::string> cuts_text{std::string()};
    Observable<std::string> settings_help_text{std::string(INITIAL_HELP_TEXT)};
    Observable<std::string> intensity_text{format_whole(80.0)};
    Observable<std::string> hard_kill_threshold_text{format_hard_cap(HARD_KILL_THRESHOLD_DB)};
};

// Help texts of the controls that carry hover help.
inline constexpr std::string_view THEME_HELP = "Toggle between the dark console and light mode.";
inline constexpr std::string_view START_CALIBRATION_HELP =
    "Starts audio, clears old memory, listens to normal playback, then arms the gate.";
inline constexpr std::string_view ARM_NOW_HELP =
    "Stops calibration early and arms using whatever baseline has been heard so far.";
inline constexpr std::string_view RESTART_CALIBRATION_HELP =
    "Clears the learned baseline and starts calibration again from what is playing now.";
inline constexpr std::string_view INTENSITY_HELP =
    "Live, keeps the calibration. With Adaptive protection it sets how far a sound must rise over the "
    "program's usual loud level, or over what played in the last seconds, to be cut: 20 dB at 0, 8 dB at 80, "
    "5 dB at 100 (1 dB more over the last seconds); raise it if screams still leak, lower it if normal audio "
    "gets cut. With Classic protection it changes nothing that is cut, only the detector readouts.";
inline constexpr std::string_view HARD_CAP_HELP =
    "The dashed line on the spectrum and the floor of the scream readout. It does not change the sound "
    "under either protection: once calibrated, Classic cuts at each frequency's learned ceiling and Adaptive "
    "what rises over the program's usual loud level by the Intensity margin.";
inline constexpr std::string_view PROTECTION_TEXT = "Protection";
inline constexpr std::string_view CLASSIC_PROTECTION_TEXT = "Classic";
inline constexpr std::string_view ADAPTIVE_PROTECTION_TEXT = "Adaptive";
inline constexpr std::string_view CLASSIC_PROTECTION_HELP =
    "Classic pulls every frequency that stays over the ceiling it learned while calibrating down to that ceiling. "
    "It changes nearly every block of normal music too, audibly trimming its loud passages, spares only short "
    "transients, and catches a gliding scream only in part.";
inline constexpr std::string_view ADAPTIVE_PROTECTION_HELP =
    "Adaptive (the default) learns how loud your program usually gets where screams sound and cuts deeply while a "
    "sound stays well above that, or far above what played in the last seconds (a scream in a quiet passage), "
    "from its start through its short gaps until its fading tail sinks back to the program it interrupted. "
    "Short transients, speech and most music pass untouched. It falls short on screams barely louder than the "
    "program, and cuts late a scream whose loudest moment comes first; a drone or a new passage entering far "
    "over a quiet one is cut now and then. Higher Intensity cuts sooner.";

inline constexpr std::string_view CREATE_CABLE_HELP =
    "Makes a virtual output named \"Hushkeel Cable\" for your browser or player to play into; Hushkeel records "
    "it and removes it when it closes.";

// The routing area's offer of a virtual cable (Linux), and the help line once made.
inline constexpr std::string_view CREATE_CABLE_TEXT = "Create virtual cable";
inline constexpr std::string_view CABLE_READY_HELP =
    "Virtual cable ready: in your browser or player (or in pavucontrol), pick \"Hushkeel Cable\" as the output, "
    "then click Start Calibration.";
inline constexpr std::string_view CABLE_FAILED_TITLE = "Could not create virtual cable";
// The help line when no input can be preselected: the only inputs record the output.
inline constexpr std::string_view CABLE_NEEDED_HELP =
    "Nothing to record yet: click Protect all playback, or Create virtual cable and play your browser or player "
    "into \"Hushkeel Cable\".";

// The routing area's offer to take over the desktop's default output (Linux).
inline constexpr std::string_view PROTECT_ALL_TEXT = "Protect all playback";
// The same button while all playback is protected.
inline constexpr std::string_view STOP_PROTECTING_TEXT = "Stop protecting all playback";
inline constexpr std::string_view PROTECT_ALL_HELP =
    "Makes \"Hushkeel Cable\" the desktop's default output, moves everything that plays now into it and plays it "
    "at once to your speakers or headphones, calibrating on it for 30 seconds. Stop protecting all playback (or "
    "closing Hushkeel) gives the default output and the sound back.";
inline constexpr std::string_view PROTECT_FAILED_TITLE = "Could not protect all playback";

// The routing area's one-line note on Windows while no input looks like a
// cable, and its help.
inline constexpr std::string_view CABLE_NOTE_TEXT =
    "Needs VB-CABLE: browser \u2192 \"CABLE Input\", \"CABLE Output\" \u2192 speakers";
inline constexpr std::string_view CABLE_NOTE_HELP =
    "A virtual cable such as VB-CABLE is needed: set the browser's output to \"CABLE Input\", then pick "
    "\"CABLE Output\" as Hushkeel's input and your speakers or headphones as its output.";

inline constexpr std::string_view SHOW_ADVANCED_TEXT = "Show Advanced Tuning";
inline constexpr std::string_view HIDE_ADVANCED_TEXT = "Hide Advanced Tuning";

// One slider row of Advanced Tuning.
struct SliderRow {
    std::string_view label;
    Observable<double> ControlVariables::*variable;
    double from;
    double to;
    // Digits after the point of its value: a tenth of a ms or dB, whole Hz.
    int decimals;
    std::string_view help;
};

inline constexpr std::array<SliderRow, 8> ADVANCED_SLIDERS{{
    {"Look-ahead ms", &ControlVariables::lookahead_ms, LOOKAHEAD_RANGE_MS.from, LOOKAHEAD_RANGE_MS.to, 1,
     "Delay that lets Hushkeel confirm sustained sounds before they reach your speakers."},
    {"Hold ms", &ControlVariables::hold_ms, HOLD_RANGE_MS.from, HOLD_RANGE_MS.to, 1,
     "How long the volume stays reduced after a spike is caught."},
    {"Release ms", &ControlVariables::release_ms, RELEASE_RANGE_MS.from, RELEASE_RANGE_MS.to, 1,
     "How quickly sound returns after gating. Faster is cleaner for quick spikes; slower is smoother."},
    {"Attenuation dB", &ControlVariables::attenuation_db, ATTENUATION_RANGE_DB.from, ATTENUATION_RANGE_DB.to, 1,
     "How much the caught spike is turned down. -12 is mild; -80 is near silence."},
    {"Target frequency Hz", &ControlVariables::target_freq_hz, TARGET_FREQ_RANGE_HZ.from, TARGET_FREQ_RANGE_HZ.to, 0,
     "X axis from your spectrum click: the center frequency of the sound you want controlled."},
    {"Target width Hz", &ControlVariables::target_band_width_hz,
     TARGET_WIDTH_RANGE_HZ.from, TARGET_WIDTH_RANGE_HZ.to, 0,
     "How wide the clicked target is. Wider catches harmonics; narrower is more surgical."},
    {"Target over baseline dB", &ControlVariables::target_over_baseline_db,
     TARGET_OVER_BASELINE_RANGE_DB.from, TARGET_OVER_BASELINE_RANGE_DB.to, 1,
     "How much louder than normal that band must become before it gates."},
    {"Target absolute dB", &ControlVariables::target_band_threshold_db,
     TARGET_ABSOLUTE_RANGE_DB.from, TARGET_ABSOLUTE_RANGE_DB.to, 1,
     "Y axis from your spectrum click: the minimum real level required before the target detector reacts."},
}};

inline constexpr double INTENSITY_FROM = INTENSITY_RANGE.from;
inline constexpr double INTENSITY_TO = INTENSITY_RANGE.to;
inline constexpr double HARD_CAP_FROM_DB = HARD_CAP_RANGE_DB.from;
inline constexpr double HARD_CAP_TO_DB = HARD_CAP_RANGE_DB.to;
// Intensity moves in whole steps, as its value shows; the hard cap in tenths of a dB.
inline constexpr int INTENSITY_DECIMALS = 0;
inline constexpr int HARD_CAP_DECIMALS = 1;

}  // namespace hushkeel
