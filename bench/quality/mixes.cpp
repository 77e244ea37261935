/*
 * Turns recorded cries and generated sounds into mixes that say where each event sits in a program
 * and how loud it is. Spectra taken every 256 frames give both the program's level around a spot
 * and the event's loudest stretch, and the gap between them sets the event's gain. build_mixes
 * measures the events, deals them out over the programs and shuffles them; Packer then walks each
 * program from left to right and opens a further mix when an event finds no room. One random
 * generator runs through that whole process, so the order of its draws decides the result. Mixes
 * point to their programs, which must outlive them.
 */
#include "bench/quality/mixes.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <numbers>
#include <random>

#include "dsp/fft.h"
#include "dsp/levels.h"

namespace hushkeel::quality {

namespace {

constexpr std::size_t FRAME = 1024;
// Both the spacing of the stored band powers and the divisor with which mean_power finds them, so
// the two uses must stay equal.
constexpr std::size_t HOP = 256;
constexpr double LOUDEST_S = 0.050;
constexpr double PROGRAM_LEVEL_S = 3.0;
constexpr double STEADY_TONE_S = 1.5;
constexpr double TONE_BURST_S = 0.020;
constexpr double NOISE_BURST_S = 0.010;
constexpr double TONE_LOW_HZ = 1000.0;
constexpr double TONE_HIGH_HZ = 6000.0;
// With the two entries of TONE_LEVELS_DB this makes four steady tones per program.
constexpr int TONES_PER_LEVEL = 2;
// Room before each event for the look-ahead, and after it for a cut's hold
// and release, so that no event is judged inside another's cut; then 6 to
// 10 s more, so that what a rule remembers of the last seconds is the
// program's, as when screams are rare.
constexpr double BEFORE_EVENT_S = 0.3;
constexpr double AFTER_EVENT_S = 1.5;
constexpr double GAP_MIN_S = 6.0;
constexpr double GAP_SPREAD_S = 4.0;
constexpr double PLACEMENT_STEP_S = 0.25;
// A program plays where its 3 s level is at most this far under its usual level.
constexpr double PLAYING_WITHIN_DB = 10.0;
// Longer than the calibration, so a reopened mix calibrates on a different stretch and its events
// start 40 s later.
constexpr double MIX_OFFSET_STEP_S = 40.0;
// Mixes opened for one event before it is given up: a quiet stretch can
// leave no room for it in the first two.
constexpr int PLACEMENT_ATTEMPTS = 4;
constexpr double LONG_CRY_MIN_S = 2.0;
constexpr double LONG_CRY_MAX_S = 4.0;
constexpr double CRY_GAP_MIN_S = 0.1;
constexpr double CRY_GAP_MAX_S = 0.2;
constexpr unsigned CRY_GAP_SEED = 11;

std::size_t frames_of(double seconds) { return static_cast<std::size_t>(seconds * RATE); }
// Zero power reads as -300 dB instead of minus infinity.
double db_of(double power) { return 10.0 * std::log10(std::max(power, 1e-30)); }

std::vector<float> tone(double freq_hz, double seconds) {
    std::vector<float> x(frames_of(seconds));
    // 5 ms fades: the tone starts and stops without a click.
    const std::size_t fade = std::min(frames_of(0.005), x.size() / 2);
    // The distance to the nearer end drives both fades: of 240 fade frames, edge 0 gives 0, edge
    // 120 gives 0.5 and edge 240 gives full level. Capping the fade at half the length keeps the
    // two from overlapping in a very short tone.
    for (std::size_t i = 0; i < x.size(); ++i) {
        const std::size_t edge = std::min(i, x.size() - 1 - i);
        const double env =
            edge < fade ? 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(edge) / static_cast<double>(fade))
                        : 1.0;
        x[i] = static_cast<float>(env * std::sin(2.0 * std::numbers::pi * freq_hz * static_cast<double>(i) / RATE));
    }
    return x;
}

// The scale of the samples does not matter, as try_place later scales them from their measured
// level. Each call moves the shared generator on, so two bursts differ.
std::vector<float> noise(double seconds, std::mt19937& rng) {
    std::normal_distribution<float> normal(0.0F, 1.0F);
    std::vector<float> x(frames_of(seconds));
    for (float& v : x) {
        v = normal(rng);
    }
    return x;
}

// The mean band power of the hops whose frames lie in [first, last).
double mean_power(const std::vector<double>& band_power, std::size_t first, std::size_t last) {
    // Hop i starts at frame i * 256, so dividing turns frames into indices. A range shorter than a
    // hop still takes one hop, and a range past the end of the list gives 0.
    const std::size_t from = first / HOP;
    const std::size_t to = std::min(band_power.size(), std::max(from + 1, last / HOP));
    double sum = 0.0;
    for (std::size_t i = from; i < to; ++i) {
        sum += band_power[i];
    }
    return to > from ? sum / static_cast<double>(to - from) : 0.0;
}

const std::vector<double>& band_power_of(const Program& program, EventKind kind) {
    return is_cry(kind) ? program.scream_band_power : program.synthetic_band_power;
}

// The program's 3 s level around [start, start + length) in the event's band.
double program_level_db(const Program& program, EventKind kind, std::size_t start, std::size_t length) {
    // The window is 72000 frames either way from the event's centre, cut off at the program's
    // start. For an event at 1500000 lasting 72000 frames the centre is 1536000, and hops 5718 to
    // 6280 are averaged.
    const std::size_t centre = start + length / 2;
    const std::size_t half = frames_of(PROGRAM_LEVEL_S / 2.0);
    return db_of(mean_power(band_power_of(program, kind), centre > half ? centre - half : 0, centre + half));
}

std::string hz_text(double freq_hz) { return std::to_string(static_cast<int>(std::lround(freq_hz))) + " Hz"; }

// An event waiting for a place. loudest_db is measured on its unscaled samples in its own band,
// and start, program_db and the final scale are filled in when it is placed.
struct Pending {
    Event event;
    double loudest_db;
};

// Fills one open mix at a time. cursor_ counts in program frames, not mix frames, and marks where
// the last event's room ends, or the calibration while there is none; within a mix it only moves
// forward, which keeps events from overlapping. The program and the generator are held by
// reference and must outlive the packer.
class Packer {
public:
    Packer(const Program& program, std::mt19937& rng) : program_(program), rng_(rng) {
        // The mean over the whole program, quiet stretches included, is what a spot's level is
        // held against.
        usual_db_ = db_of(mean_power(program.scream_band_power, 0, program.samples.size()));
        open(0);
    }

    void place(Pending pending) {
        for (int attempt = 0; attempt < PLACEMENT_ATTEMPTS; ++attempt) {
            // A failed try leaves the event unscaled and unmoved, so it can be tried again in the
            // next mix. After the last failure it is reported on stderr and left out, and the next
            // event starts in a freshly opened mix.
            if (try_place(pending)) {
                return;
            }
            close();
            open(next_offset());
        }
        std::fprintf(stderr, "quality_bench: no room for %s on %s\n", pending.event.name.c_str(),
                     program_.name.c_str());
    }

    // Call once, after the last place: the open mix is stored first, then the list is moved out.
    std::vector<Mix> finish() {
        close();
        return std::move(mixes_);
    }

private:
    bool try_place(Pending& pending) {
        Event& e = pending.event;
        const std::size_t length = e.samples.size();
        std::uniform_real_distribution<double> gap_s(GAP_MIN_S, GAP_MIN_S + GAP_SPREAD_S);
        // In a mix opened at frame 0 the first event starts between 36.3 and 40.3 s: 30 s of
        // calibration, 0.3 s of room and a gap of 6 to 10 s.
        std::size_t start = cursor_ + frames_of(BEFORE_EVENT_S + gap_s(rng_));
        // Where the program is too quiet the start slides on by 0.25 s, until the event and the
        // room after it no longer fit. That limit also keeps the finished mix inside the program.
        while (start + length + frames_of(AFTER_EVENT_S) < program_.samples.size()) {
            const double level_db = program_level_db(program_, e.kind, start, length);
            if (level_db >= usual_db_ - PLAYING_WITHIN_DB) {
                // Brings the event's loudest part to relative_db over the level here: with a level
                // of 20 dB, 12 dB wanted and a loudest part of 40 dB, the gain is -8 dB.
                const double gain_db = level_db + e.relative_db - pending.loudest_db;
                const auto gain = static_cast<float>(db_to_gain(gain_db));
                for (float& v : e.samples) {
                    v *= gain;
                }
                // Stored relative to the mix, while start itself counts from the program's
                // beginning.
                e.start = start - mix_.first;
                e.program_db = level_db;
                mix_.events.push_back(std::move(e));
                cursor_ = start + length + frames_of(AFTER_EVENT_S);
                return true;
            }
            start += frames_of(PLACEMENT_STEP_S);
        }
        return false;
    }

    // A new mix begins with its own calibration stretch, which the cursor skips.
    void open(std::size_t first) {
        mix_ = Mix{&program_, first, 0, {}};
        cursor_ = first + frames_of(CALIBRATION_S);
    }

    // The mix ends where the room after its last event ends. A mix without events is dropped, so
    // an attempt that placed nothing leaves no trace in the result.
    void close() {
        if (!mix_.events.empty()) {
            mix_.frames = cursor_ - mix_.first;
            mixes_.push_back(std::move(mix_));
        }
        mix_.events.clear();
    }

    // Returns to the program's start once fewer than about 40 s would remain. A 100 s program is
    // opened at 0, then 40 s, then 0 again, since 80 s plus 40 s runs past its end. Later mixes
    // may thus reuse the same stretch.
    std::size_t next_offset() const {
        const std::size_t next = mix_.first + frames_of(MIX_OFFSET_STEP_S);
        return next + frames_of(CALIBRATION_S + 10.0) < program_.samples.size() ? next : 0;
    }

    const Program& program_;
    std::mt19937& rng_;
    double usual_db_ = 0.0;
    Mix mix_;
    std::size_t cursor_ = 0;
    std::vector<Mix> mixes_;
};

}  // namespace

const char* event_kind_name(EventKind kind) noexcept {
    switch (kind) {
        case EventKind::scream: return "scream";
        case EventKind::long_cry: return "long_cry";
        case EventKind::steady_tone: return "steady_tone";
        case EventKind::noise_burst: return "noise_burst";
        case EventKind::tone_burst: return "tone_burst";
    }
    // Reached only by a value outside the enumerators.
    return "?";
}

double loudest_db(const std::vector<float>& x, EventKind kind) {
    // Without the padding a 10 ms burst of 480 frames would be shorter than one transform frame
    // and give no power at all.
    std::vector<float> padded(x.size() + 2 * FRAME, 0.0F);
    std::copy(x.begin(), x.end(), padded.begin() + FRAME);
    const double high_hz = is_cry(kind) ? SCREAM_BAND_HIGH_HZ : SYNTHETIC_BAND_HIGH_HZ;
    // 50 ms is 9.375 hops, which rounds to 9.
    return db_of(loudest_power(band_power_per_hop(padded, SCREAM_BAND_LOW_HZ, high_hz),
                               static_cast<std::size_t>(LOUDEST_S * RATE / HOP + 0.5)));
}

std::vector<Source> long_cries(const std::vector<Source>& screams) {
    std::mt19937 rng(CRY_GAP_SEED);
    std::uniform_real_distribution<double> gap_s(CRY_GAP_MIN_S, CRY_GAP_MAX_S);
    // A name without a colon counts as its own package, because substr then takes the whole of it.
    const auto package = [](const Source& s) { return s.name.substr(0, s.name.find(':')); };
    std::vector<Source> cries;
    Source joining;
    std::string joining_package;
    // Stores the cry being joined if it has reached 2 s and drops it otherwise. The reset clears
    // the moved-from state, so the next scream starts a new cry.
    const auto finish = [&] {
        if (joining.samples.size() >= frames_of(LONG_CRY_MIN_S)) {
            cries.push_back(std::move(joining));
        }
        joining = {};
    };
    for (const Source& scream : screams) {
        const std::size_t n = scream.samples.size();
        // A scream over 4 s is left out, not shortened. Either way the cry being joined stays
        // open, so short screams before and after a long one can still be joined.
        if (n >= frames_of(LONG_CRY_MIN_S)) {
            if (n <= frames_of(LONG_CRY_MAX_S)) {
                cries.push_back(scream);
            }
            continue;
        }
        // Only neighbours in the list are compared, so a package's screams have to stand together
        // to be joined.
        if (!joining.samples.empty() && package(scream) != joining_package) {
            finish();
        }
        const std::size_t gap = joining.samples.empty() ? 0 : frames_of(gap_s(rng));
        // A cry is closed once it reaches 2 s, so one still open here is shorter and is dropped:
        // 1.9 s, a gap of 0.15 s and 1.98 s would make 4.03 s, and the new cry starts from the
        // 1.98 s scream, without the gap.
        if (joining.samples.size() + gap + n > frames_of(LONG_CRY_MAX_S)) {
            finish();
        }
        if (joining.samples.empty()) {
            joining.name = scream.name;
            joining_package = package(scream);
        } else {
            joining.name += "+" + scream.name.substr(scream.name.find(':') + 1);
            joining.samples.insert(joining.samples.end(), gap, 0.0F);
        }
        joining.samples.insert(joining.samples.end(), scream.samples.begin(), scream.samples.end());
        // Closing at the first chance gives many short cries instead of few long ones: 0.8, 0.7
        // and 0.9 s with two gaps of 0.15 s end as one cry of 2.7 s.
        if (joining.samples.size() >= frames_of(LONG_CRY_MIN_S)) {
            finish();
        }
    }
    finish();
    return cries;
}

std::vector<double> band_power_per_hop(const std::vector<float>& x, double low_hz, double high_hz) {
    const std::vector<float> window = hann_window(FRAME);
    RealFft fft(FRAME);
    // These start values make the sum below run over nothing when no bin falls in the band, which
    // gives zero power. At 46.875 Hz a bin, 1 to 5 kHz covers bins 22 to 106.
    std::size_t low = FRAME;
    std::size_t high = 0;
    for (std::size_t k = 0; k < fft.bins(); ++k) {
        const double f = bin_frequency_hz(k, FRAME, RATE);
        if (f >= low_hz && f <= high_hz) {
            low = std::min(low, k);
            high = k;
        }
    }
    std::vector<double> power;
    // Only whole frames count, so an input under 1024 frames gives an empty list.
    for (std::size_t first = 0; first + FRAME <= x.size(); first += HOP) {
        for (std::size_t i = 0; i < FRAME; ++i) {
            fft.real()[i] = x[first + i] * window[i];
        }
        fft.forward();
        double sum = 0.0;
        for (std::size_t k = low; k <= high; ++k) {
            sum += std::norm(fft.complex()[k]);
        }
        power.push_back(sum);
    }
    return power;
}

// A running sum adds the newest hop and takes off the one that left the window; the first hops are
// averaged over as many as there are so far. Powers 1, 3, 5 with a window of 2 give means 1, 2, 4,
// so the result is 4. An empty list gives 0.
double loudest_power(const std::vector<double>& band_power, std::size_t window_hops) {
    const std::size_t w = std::max<std::size_t>(1, window_hops);
    double best = 0.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < band_power.size(); ++i) {
        sum += band_power[i];
        if (i >= w) {
            sum -= band_power[i - w];
        }
        best = std::max(best, sum / static_cast<double>(std::min(i + 1, w)));
    }
    return best;
}

Program make_program(const Entry& entry, std::vector<float> samples) {
    // The samples are moved in first, so the band powers have to be computed from program.samples
    // and not from the emptied parameter.
    Program program{entry.label, entry.kind, entry.half, std::move(samples), {}, {}};
    program.scream_band_power = band_power_per_hop(program.samples, SCREAM_BAND_LOW_HZ, SCREAM_BAND_HIGH_HZ);
    program.synthetic_band_power = band_power_per_hop(program.samples, SCREAM_BAND_LOW_HZ, SYNTHETIC_BAND_HIGH_HZ);
    return program;
}

std::vector<Mix> build_mixes(const std::vector<const Program*>& programs, const std::vector<Source>& screams,
                             const std::vector<Source>& long_cries, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<std::vector<Pending>> per_program(programs.size());
    std::vector<Pending> scream_events;
    for (const Source& scream : screams) {
        const double loudest = loudest_db(scream.samples, EventKind::scream);
        for (const double level_db : SCREAM_LEVELS_DB) {
            // Each level gets its own copy of the samples, because placing scales them in place.
            // The loudest part is the same for each copy and is measured once.
            scream_events.push_back({{EventKind::scream, scream.name, level_db, 0.0, 0, scream.samples}, loudest});
        }
    }
    for (const Source& cry : long_cries) {
        const double loudest = loudest_db(cry.samples, EventKind::long_cry);
        for (const double level_db : LONG_CRY_LEVELS_DB) {
            scream_events.push_back({{EventKind::long_cry, cry.name, level_db, 0.0, 0, cry.samples}, loudest});
        }
    }
    std::shuffle(scream_events.begin(), scream_events.end(), rng);
    for (std::size_t i = 0; i < scream_events.size(); ++i) {
        // Dealing the shuffled events in turn keeps the programs' shares within one of each other:
        // with three programs, event 7 goes to program 1. There must be at least one program when
        // there are cries to deal.
        per_program[i % programs.size()].push_back(std::move(scream_events[i]));
    }
    // Drawn evenly in the logarithm, so each octave is equally likely; half the tones fall under
    // about 2449 Hz.
    std::uniform_real_distribution<double> log_freq(std::log(TONE_LOW_HZ), std::log(TONE_HIGH_HZ));
    for (std::vector<Pending>& events : per_program) {
        for (const double level_db : TONE_LEVELS_DB) {
            for (int i = 0; i < TONES_PER_LEVEL; ++i) {
                const double freq_hz = std::exp(log_freq(rng));
                std::vector<float> x = tone(freq_hz, STEADY_TONE_S);
                // Measured before the samples are moved into the event on the next statement.
                const double loudest = loudest_db(x, EventKind::steady_tone);
                events.push_back(
                    {{EventKind::steady_tone, "steady tone " + hz_text(freq_hz), level_db, 0.0, 0, std::move(x)}, loudest});
            }
        }
        for (const double level_db : BURST_LEVELS_DB) {
            std::vector<float> n = noise(NOISE_BURST_S, rng);
            const double n_loudest = loudest_db(n, EventKind::noise_burst);
            events.push_back({{EventKind::noise_burst, "noise burst", level_db, 0.0, 0, std::move(n)}, n_loudest});
            const double freq_hz = std::exp(log_freq(rng));
            std::vector<float> t = tone(freq_hz, TONE_BURST_S);
            const double t_loudest = loudest_db(t, EventKind::tone_burst);
            events.push_back(
                {{EventKind::tone_burst, "tone burst " + hz_text(freq_hz), level_db, 0.0, 0, std::move(t)}, t_loudest});
        }
    }
    std::vector<Mix> mixes;
    for (std::size_t p = 0; p < programs.size(); ++p) {
        // Spreads the tones and bursts, appended last, among the cries; otherwise they would all
        // be placed at the end.
        std::shuffle(per_program[p].begin(), per_program[p].end(), rng);
        Packer packer(*programs[p], rng);
        for (Pending& pending : per_program[p]) {
            packer.place(std::move(pending));
        }
        for (Mix& mix : packer.finish()) {
            mixes.push_back(std::move(mix));
        }
    }
    return mixes;
}

}  // namespace hushkeel::quality
