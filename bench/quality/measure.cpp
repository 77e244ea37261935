/*
 * Plays mixes and lone programs through the gate block by block and turns what comes out into
 * decibel figures. Both entry points share one render helper, which keeps auto leak kill off
 * during calibration, switches it on, and hands back output already lined up with its input. A mix
 * is sent as three channels so that the events' own signal can be read back after the gains and
 * compared with the samples that went in. A lone program is compared with itself, and its blocks
 * with a cut are grouped into spans.
 */
#include "bench/quality/measure.h"

#include <algorithm>
#include <cmath>
#include <complex>

#include "dsp/fft.h"
#include "dsp/gate.h"
#include "dsp/levels.h"

namespace hushkeel::quality {

namespace {

constexpr std::size_t BLOCK = 256;
constexpr std::size_t FRAME = 1024;
constexpr std::size_t HOP = 256;
// Level of the program and event channels beside the mix: far under it, so
// that the mix decides every gain.
constexpr float QUIET = 1e-4F;
constexpr double LAST_S = 0.080;
// In render_program this becomes 93 whole blocks, since 24000 / 256 is truncated.
constexpr double CUTS_APART_S = 0.5;

std::size_t frames_of(double seconds) { return static_cast<std::size_t>(seconds * RATE); }

struct Rendered {
    // Output channels, each aligned with the input: output[c][i] holds what
    // input frame i became.
    std::vector<std::vector<float>> channels;
    // Per block after arming: whether the limiter cut in it.
    std::vector<bool> cut;
    std::size_t armed_block = 0;
    // How far the output lags the input, in frames.
    std::size_t latency = 0;
};

// The gate over planar channels, armed from `arm_frame` on, as the live render does.
Rendered render(const std::vector<std::vector<float>>& input, GateSettings settings, std::size_t arm_frame) {
    // Needs at least one channel, and channels of equal length, because the first one's size
    // stands for the rest.
    const std::size_t channels = input.size();
    const std::size_t frames = input.front().size();
    settings.sample_rate = RATE;
    settings.channels = static_cast<int>(channels);
    settings.block_size = static_cast<int>(BLOCK);
    settings.auto_leak_kill_enabled = false;
    LookAheadHushkeel gate(settings);
    std::vector<float> in(BLOCK * channels);
    std::vector<float> out(BLOCK * channels);
    GateMeter meter;
    std::vector<std::vector<float>> output(channels);
    Rendered rendered;
    std::size_t latency = gate.latency_frames();
    bool armed = false;
    // Silence follows the input until the delayed tail has left the gate. The latency is read
    // again after each block and the bound uses the newest value, so the output is long enough for
    // the shift at the end.
    for (std::size_t start = 0; start < frames + latency + BLOCK; start += BLOCK) {
        // Arming waits for the first block that starts at or after arm_frame: 30 s is frame
        // 1440000, exactly block 5625. An input that ends well before that is never armed and
        // leaves cut empty.
        if (!armed && start >= arm_frame) {
            gate.update_settings(settings.with(&GateSettings::auto_leak_kill_enabled, true));
            armed = true;
            rendered.armed_block = start / BLOCK;
        }
        for (std::size_t i = 0; i < BLOCK; ++i) {
            for (std::size_t c = 0; c < channels; ++c) {
                in[i * channels + c] = start + i < frames ? input[c][start + i] : 0.0F;
            }
        }
        gate.process({in.data(), BLOCK, static_cast<int>(channels)}, {out.data(), BLOCK, static_cast<int>(channels)},
                     meter);
        latency = gate.latency_frames();
        for (std::size_t i = 0; i < BLOCK; ++i) {
            for (std::size_t c = 0; c < channels; ++c) {
                output[c].push_back(out[i * channels + c]);
            }
        }
        // Entry 0 belongs to the block at armed_block and counts in output time, so a reader has
        // to add armed_block and take off the latency to find the program frame.
        if (armed) {
            rendered.cut.push_back(meter.hard_band_triggered);
        }
    }
    rendered.latency = latency;
    rendered.channels.resize(channels);
    // The latency seen after the last block shifts the whole output; the flushed silence beyond
    // the input's length is dropped.
    for (std::size_t c = 0; c < channels; ++c) {
        rendered.channels[c].assign(output[c].begin() + static_cast<std::ptrdiff_t>(latency),
                                    output[c].begin() + static_cast<std::ptrdiff_t>(latency + frames));
    }
    return rendered;
}

// Energy of x[first, first + frames) in 1-5 kHz (or over every frequency),
// summed over Hann frames of 1024 every 256 frames, the segment padded with
// silence so that every sample is weighed alike.
double band_energy(const std::vector<float>& x, std::size_t first, std::size_t frames, bool whole_band) {
    // The caller keeps first + frames within x, as nothing checks it here. An empty segment gives
    // zero energy.
    std::vector<float> padded(frames + 2 * FRAME, 0.0F);
    std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(first), frames, padded.begin() + FRAME);
    const std::vector<float> window = hann_window(FRAME);
    // Kept between calls so that the transform is not set up again for each segment; its input is
    // overwritten in full for each frame, so nothing carries over.
    thread_local RealFft fft(FRAME);
    double energy = 0.0;
    for (std::size_t at = 0; at + FRAME <= padded.size(); at += HOP) {
        for (std::size_t i = 0; i < FRAME; ++i) {
            fft.real()[i] = padded[at + i] * window[i];
        }
        fft.forward();
        for (std::size_t k = 0; k < fft.bins(); ++k) {
            const double f = bin_frequency_hz(k, FRAME, RATE);
            if (whole_band || (f >= SCREAM_BAND_LOW_HZ && f <= SCREAM_BAND_HIGH_HZ)) {
                energy += std::norm(fft.complex()[k]);
            }
        }
    }
    return energy;
}

// Takes energies, not amplitudes: half the energy is about -3 dB. The floor keeps silence finite,
// and two zero energies give 0 dB.
double change_db(double after, double before) {
    return 10.0 * std::log10(std::max(after, 1e-30) / std::max(before, 1e-30));
}

}  // namespace

std::vector<EventFigures> render_mix(const Mix& mix, const GateSettings& settings) {
    const std::vector<float>& program = mix.program->samples;
    std::vector<std::vector<float>> channels(3, std::vector<float>(mix.frames, 0.0F));
    for (std::size_t i = 0; i < mix.frames; ++i) {
        const float p = program[mix.first + i];
        channels[0][i] = p;
        channels[1][i] = p * QUIET;
    }
    for (const Event& e : mix.events) {
        for (std::size_t i = 0; i < e.samples.size(); ++i) {
            channels[0][e.start + i] += e.samples[i];
            channels[2][e.start + i] += e.samples[i] * QUIET;
        }
    }
    const Rendered rendered = render(channels, settings, frames_of(CALIBRATION_S));
    // Undoing QUIET brings the events back to the scale of e.samples, so that what still differs
    // is the gate's doing.
    std::vector<float> events_out = rendered.channels[2];
    for (float& v : events_out) {
        v /= QUIET;
    }
    std::vector<EventFigures> figures;
    // Events never overlap, so an event's own samples are the events channel over its span.
    for (const Event& e : mix.events) {
        const bool whole_band = !is_cry(e.kind);
        const std::size_t n = e.samples.size();
        // A 10 ms burst has 480 frames, fewer than the 3840 of the last 80 ms, so its last part is
        // the whole burst and both figures agree.
        const std::size_t last = std::min(n, frames_of(LAST_S));
        // If the gate changed nothing, the event's loudest part would still lie relative_db over
        // program_db, and the jump left would equal relative_db. An even 6 dB cut of an event
        // placed at 12 dB leaves 6 dB.
        figures.push_back({e.kind, e.name, mix.program->name, mix.program->half, e.relative_db,
                           change_db(band_energy(events_out, e.start, n, whole_band),
                                     band_energy(e.samples, 0, n, whole_band)),
                           change_db(band_energy(events_out, e.start + n - last, last, whole_band),
                                     band_energy(e.samples, n - last, last, whole_band)),
                           loudest_db(std::vector<float>(events_out.begin() + static_cast<std::ptrdiff_t>(e.start),
                                                         events_out.begin() + static_cast<std::ptrdiff_t>(e.start + n)),
                                      e.kind) -
                               e.program_db});
    }
    return figures;
}

ProgramFigures render_program(const Program& program, const GateSettings& settings) {
    const std::size_t arm = frames_of(CALIBRATION_S);
    const Rendered rendered = render({program.samples}, settings, arm);
    ProgramFigures figures{program.name, program.kind, program.half};
    double error = 0.0;
    double energy = 0.0;
    const std::vector<float>& out = rendered.channels[0];
    // An error of a ten-thousandth of the program's energy reads as -40 dB. A program that ends
    // before this point leaves both sums at zero and reads as 0 dB.
    for (std::size_t i = arm + FRAME; i < program.samples.size(); ++i) {
        const double d = static_cast<double>(out[i]) - program.samples[i];
        error += d * d;
        energy += static_cast<double>(program.samples[i]) * program.samples[i];
    }
    figures.residual_db = change_db(error, energy);
    // The inner minimum stops the unsigned subtraction from wrapping for a program shorter than
    // the calibration. Counting from the program's length leaves out the blocks that only flushed
    // the gate.
    const std::size_t blocks = (program.samples.size() - std::min(arm, program.samples.size())) / BLOCK;
    figures.armed_blocks = std::min(blocks, rendered.cut.size());
    figures.armed_s = static_cast<double>(figures.armed_blocks * BLOCK) / RATE;
    const std::size_t apart = frames_of(CUTS_APART_S) / BLOCK;
    std::size_t last_cut = 0;
    bool any = false;
    // Where the output block b after arming came from in the program.
    const auto seconds_of = [&](std::size_t b) {
        const std::size_t frame = (rendered.armed_block + b) * BLOCK;
        return static_cast<double>(frame - std::min(frame, rendered.latency)) / RATE;
    };
    for (std::size_t b = 0; b < figures.armed_blocks; ++b) {
        if (!rendered.cut[b]) {
            continue;
        }
        ++figures.blocks_cut;
        // A cut in block 10 and the next in block 103 are 93 apart and stay one cut; block 104
        // would start another. The flag makes the first cut open a span even near block 0, where
        // back() would otherwise be called on an empty list.
        if (!any || b - last_cut > apart) {
            ++figures.cuts;
            figures.cut_spans_s.emplace_back(seconds_of(b), seconds_of(b + 1));
        }
        // Stretches the open span to this block's end, so a joined span also covers the uncut
        // blocks inside it.
        figures.cut_spans_s.back().second = seconds_of(b + 1);
        any = true;
        last_cut = b;
    }
    return figures;
}

}  // namespace hushkeel::quality
