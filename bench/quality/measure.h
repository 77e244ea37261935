// Renders the bench's mixes and programs through the gate, in process, as
// hushkeel-render --live does, and measures what each rule did.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "bench/quality/mixes.h"
#include "dsp/settings.h"

namespace hushkeel::quality {

// Energy changes of one event's own signal through the gains the mix got, in
// dB: in 1-5 kHz for screams and long cries, over every frequency for tones
// and bursts; over its whole length and over its last 80 ms. And the jump
// left: the loudest 50 ms of the event's own signal after the gains, in its
// band, over the program's 3 s level there (what a listener still hears jump;
// relative_db before the gains).
struct EventFigures {
    EventKind kind;
    std::string name;
    std::string program;
    Half half;
    double relative_db;
    double whole_db;
    double last_db;
    double jump_left_db;
};

// A program rendered alone, calibrated on its first 30 s, armed after.
struct ProgramFigures {
    std::string name;
    Kind kind;
    Half half;
    // The energy of the output minus the input over the input, from the first
    // full frame after arming.
    double residual_db = 0.0;
    std::size_t armed_blocks = 0;
    std::size_t blocks_cut = 0;
    // Cuts: runs of cut blocks, those less than 0.5 s apart counted as one.
    std::size_t cuts = 0;
    // Each cut's span, from its first cut block's start to its last's end,
    // in seconds of the program.
    std::vector<std::pair<double, double>> cut_spans_s{};
    double armed_s = 0.0;
};

// `settings` gives everything but the rate and the channels.
[[nodiscard]] std::vector<EventFigures> render_mix(const Mix& mix, const GateSettings& settings);
[[nodiscard]] ProgramFigures render_program(const Program& program, const GateSettings& settings);

}  // namespace hushkeel::quality
