// The quality bench's mixes: a program (music or dialogue) with events
// placed on it after its calibration, each at a level relative to the
// program around it.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "bench/quality/material.h"

namespace hushkeel::quality {

inline constexpr double CALIBRATION_S = 30.0;
// Screams are placed and measured in 1-5 kHz, where their energy lies; the
// synthetic tones and bursts, which reach 6 kHz, in 1-6 kHz to place and
// over every frequency to measure.
inline constexpr double SCREAM_BAND_LOW_HZ = 1000.0;
inline constexpr double SCREAM_BAND_HIGH_HZ = 5000.0;
inline constexpr double SYNTHETIC_BAND_HIGH_HZ = 6000.0;

struct Program {
    std::string name;
    Kind kind;
    Half half;
    std::vector<float> samples;
    // Power in 1-5 kHz and in 1-6 kHz of every hop of 256 frames (Hann frames of 1024).
    std::vector<double> scream_band_power;
    std::vector<double> synthetic_band_power;
};

[[nodiscard]] Program make_program(const Entry& entry, std::vector<float> samples);

// A long cry is a scream of 2 to 4 s: a long recording, or cries of one
// source joined with short gaps, as a sob or a breath leaves them.
enum class EventKind { scream, long_cry, steady_tone, noise_burst, tone_burst };

[[nodiscard]] const char* event_kind_name(EventKind kind) noexcept;
// Screams and long cries are placed and measured in 1-5 kHz.
[[nodiscard]] constexpr bool is_cry(EventKind kind) noexcept {
    return kind == EventKind::scream || kind == EventKind::long_cry;
}

struct Source {
    std::string name;
    std::vector<float> samples;
};

struct Event {
    EventKind kind;
    std::string name;
    // The event's loudest 50 ms in its band over the program's 3 s level
    // there, in the same band, in dB.
    double relative_db = 0.0;
    // The program's 3 s level around the event in its band, in dB, the
    // reference of relative_db.
    double program_db = 0.0;
    std::size_t start = 0;  // frame of the mix
    std::vector<float> samples;
};

struct Mix {
    const Program* program = nullptr;
    // The mix is the program's frames [first, first + frames); its first
    // CALIBRATION_S calibrate, the events follow.
    std::size_t first = 0;
    std::size_t frames = 0;
    std::vector<Event> events;
};

// Scream levels over the program, and the levels of long cries, tones and bursts.
inline constexpr double SCREAM_LEVELS_DB[] = {-4.0, 0.0, 4.0, 8.0, 12.0, 16.0, 20.0, 24.0};
inline constexpr double LONG_CRY_LEVELS_DB[] = {12.0, 16.0, 20.0};
inline constexpr double TONE_LEVELS_DB[] = {6.0, 18.0};
inline constexpr double BURST_LEVELS_DB[] = {12.0, 20.0};

// Long cries made of the screams (trimmed, named "package:label"): each
// scream of 2 to 4 s as it is, and the shorter ones of each package, in
// their order, joined with gaps of 0.1 to 0.2 s into cries of 2 to 4 s
// (fixed seed).
[[nodiscard]] std::vector<Source> long_cries(const std::vector<Source>& screams);

// Every scream and long cry at each of its levels, and per program two steady tones (1.5 s,
// 1-6 kHz) and a 10 ms noise burst and a 20 ms tone burst at each of their
// levels, spread over the programs and placed after their calibration,
// never overlapping, where the program plays (its 3 s level in 1-5 kHz
// within 10 dB of its usual one). Fixed seed: the same material gives the
// same mixes.
[[nodiscard]] std::vector<Mix> build_mixes(const std::vector<const Program*>& programs,
                                           const std::vector<Source>& screams,
                                           const std::vector<Source>& long_cries, unsigned seed);

// The loudest mean power of `window_hops` consecutive hops.
[[nodiscard]] double loudest_power(const std::vector<double>& band_power, std::size_t window_hops);
// The loudest 50 ms of x in the event's band, in dB.
[[nodiscard]] double loudest_db(const std::vector<float>& x, EventKind kind);
[[nodiscard]] std::vector<double> band_power_per_hop(const std::vector<float>& x, double low_hz, double high_hz);

}  // namespace hushkeel::quality
