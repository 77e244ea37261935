// Constants shared by the processing chain and the window.
#pragma once

#include <string_view>

namespace hushkeel {

// Device indices whose expected entries ("CABLE Output", speakers) are preferred.
inline constexpr int DEFAULT_INPUT_DEVICE_INDEX = 2;
inline constexpr int DEFAULT_OUTPUT_DEVICE_INDEX = 7;

inline constexpr std::string_view APP_NAME = "Hushkeel";
inline constexpr std::string_view MASCOT_ASSET = "assets/hushkeel-mascot.png";

// Input counts as present above either level.
inline constexpr double AUDIO_PRESENT_RMS_DB = -85.0;
inline constexpr double AUDIO_PRESENT_PEAK_DB = -70.0;

inline constexpr double HARD_KILL_LOW_HZ = 1000.0;
inline constexpr double HARD_KILL_HIGH_HZ = 2000.0;
inline constexpr double HARD_KILL_THRESHOLD_DB = -45.5;

// The longest look-ahead, where the window's control ends: every gate sizes
// its delay line for it once, so that moving the look-ahead allocates nothing.
inline constexpr double LOOKAHEAD_MAX_MS = 180.0;

inline constexpr double SCREAM_BAND_LOW_HZ = 1000.0;
inline constexpr double SCREAM_BAND_HIGH_HZ = 4000.0;

// A cut bin lands this far under the ceiling that triggered it.
inline constexpr double SPECTRAL_LIMIT_GUARD_DB = 0.5;
// A bin that never held a level gets a ceiling this far under its loudest transient.
inline constexpr double TRANSIENT_ONLY_SUSTAINED_CAP_DROP_DB = 18.0;
// Share of look-ahead frames over the ceiling at which cuts start, and at which they are full.
inline constexpr double RESONANCE_PROBABILITY_LOW = 0.5;
inline constexpr double RESONANCE_PROBABILITY_HIGH = 0.7;

// The adaptive limiter rule cuts a sound this far over a band's loud level
// at intensity 80, and this much less per step of intensity above it (20 dB
// at 0, 5 dB at 100): a higher intensity cuts more.
inline constexpr double ADAPTIVE_MARGIN_DB = 8.0;
inline constexpr double ADAPTIVE_MARGIN_INTENSITY = 80.0;
inline constexpr double ADAPTIVE_MARGIN_DB_PER_STEP = 0.15;

// Level of no signal: RMS of digital silence, the default of every meter level.
inline constexpr double SILENCE_DB = -120.0;
// Floor of every magnitude conversion (magnitude 1e-8).
inline constexpr double MAGNITUDE_FLOOR = 1e-8;
inline constexpr double MAGNITUDE_FLOOR_DB = -160.0;

}  // namespace hushkeel
