// What a render reports: the summary line, the output alignment and the
// per-block meter records.
#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "dsp/meter.h"
#include "dsp/settings.h"

namespace hushkeel::render {

// Counts cuts over the blocks of a render, and what its calibration heard.
class RenderSummary {
public:
    void add(const GateMeter& meter);
    // A block of `seconds` fed to the calibrating gate.
    void add_calibration(const GateMeter& meter, double seconds);
    [[nodiscard]] double calibration_s() const noexcept { return calibration_s_; }
    // The part of the calibration whose blocks carried audio over the silence floor.
    [[nodiscard]] double audible_calibration_s() const noexcept { return audible_calibration_s_; }
    [[nodiscard]] std::size_t blocks() const noexcept { return blocks_; }
    [[nodiscard]] std::size_t blocks_cut() const noexcept { return blocks_cut_; }
    [[nodiscard]] double deepest_cut_db() const noexcept { return deepest_cut_db_; }
    // The frequency the limiter locked on in the most cut blocks (the lowest
    // on a tie); 0 when nothing was cut.
    [[nodiscard]] double most_cut_freq_hz() const noexcept;

    // "Rendered 12.0 s in 40 blocks by the classic rule: 3 cut, deepest -20.5 dB, most cut at 1500 Hz;
    // learned from 6.0 s of calibration (5.5 s of it audible); 180.2x real time"
    [[nodiscard]] std::string format(double duration_s, double elapsed_s, LimiterRule rule) const;

private:
    std::size_t blocks_ = 0;
    std::size_t blocks_cut_ = 0;
    double deepest_cut_db_ = 0.0;
    double calibration_s_ = 0.0;
    double audible_calibration_s_ = 0.0;
    std::map<double, std::size_t> cuts_by_freq_hz_;
};

// Drops the first `skip` frames of a stream and keeps exactly `total` frames after them.
class OutputAligner {
public:
    OutputAligner(std::size_t skip, std::size_t total) : skip_(skip), remaining_(total) {}

    struct Span {
        std::size_t offset = 0;  // first frame of the block to keep
        std::size_t frames = 0;  // how many to keep
    };
    // The part of the next block of `frames` frames that belongs to the output.
    Span take(std::size_t frames) noexcept;
    [[nodiscard]] bool done() const noexcept { return remaining_ == 0; }

private:
    std::size_t skip_;
    std::size_t remaining_;
};

// One line of JSON (without the newline): every meter field under its own
// name, plus block, start_frame and armed; the spectrum arrays only when
// `spectra`. Non-finite numbers are written as null.
void append_meter_json(std::string& out, const GateMeter& meter, std::size_t block, std::size_t start_frame,
                       bool armed, bool spectra);

}  // namespace hushkeel::render
