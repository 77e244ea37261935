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

enum class EventKind { scream, steady_tone, noise_burst, tone_burst };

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

// Scream levels over the program, and the levels of tones and bursts.
inline constexpr double SCREAM_LEVELS_DB[] = {-4.0, 0.0, 4.0, 8.0, 12.0, 16.0, 20.0};
inline constexpr double TONE_LEVELS_DB[] = {6.0, 18.0};
inline constexpr double BURST_LEVELS_DB[] = {12.0, 20.0};

// Every scream at every level, and per program two steady tones (1.5 s,
// 1-6 kHz) and a 10 ms noise burst and a 20 ms tone burst at each of their
// levels, spread over the programs and placed after their calibration,
// never overlapping, where the program plays (its 3 s level in 1-5 kHz
// within 10 dB of its usual one). Fixed seed: the same material gives the
// same mixes.
[[nodiscard]] std::vector<Mix> build_mixes(const std::vector<const Program*>& programs,
                                           const std::vector<Source>& screams, unsigned seed);

// The loudest mean power of `window_hops` consecutive hops.
[[nodiscard]] double loudest_power(const std::vector<double>& band_power, std::size_t window_hops);
[[nodiscard]] std::vector<double> band_power_per_hop(const std::vector<float>& x, double low_hz, double high_hz);

}  // namespace hushkeel::quality
