// The limiter's quality on real material: recorded music with recorded
// screams, bursts and a steady tone mixed in, rendered with each rule through
// hushkeel-render --live, one table row per rule.
//
// Each mix is rendered as three channels: the mix itself, the music alone and
// the events alone, the last two 80 dB down. The limiter takes one gain per
// bin from the strongest channel, always the mix here, and applies it to
// every channel, so the quiet channels come out as the music and the events
// each passed through the very gains the mix got.
//
// usage: quality_bench DATA_DIR HUSHKEEL_RENDER WORK_DIR
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <numbers>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "dsp/fft.h"
#include "dsp/levels.h"
#include "dsp/settings.h"

namespace hushkeel::quality {
namespace {

constexpr int RATE = 44100;
constexpr double CALIBRATION_S = 30.0;
constexpr double ARMED_S = 60.0;
// Level of the music and event channels beside the mix.
constexpr float QUIET = 1e-4F;
// The armed gate's output runs this far behind its input: the look-ahead and the limiter.
const std::size_t LATENCY = static_cast<std::size_t>(RATE * 120 / 1000) + 768;
constexpr double BAND_LOW_HZ = 1000.0;
constexpr double BAND_HIGH_HZ = 5000.0;
constexpr double LAST_S = 0.080;
constexpr double SCREAM_CUT_DB = 20.0;
// Events are placed this far apart: room for the look-ahead before each and
// for the hold and release after it.
constexpr double BEFORE_EVENT_S = 0.25;
constexpr double AFTER_EVENT_S = 1.2;
// Music counts as away from an event outside the reach of the event's own
// cut: from the look-ahead and one frame before it (0.12 + 0.023 s) to the
// hold, a full release from 36 dB and one frame after it (0.16 + 0.384 +
// 0.023 s).
constexpr double REACH_BEFORE_S = 0.15;
constexpr double REACH_AFTER_S = 0.57;
constexpr unsigned SEED = 20240612;

const char* const TRACKS[] = {"wanderer", "traveling_minstrels", "battle", "the_deep_path"};
const char* const SCREAMS[] = {"human-female-die-1", "human-die-3", "human-old-die-1", "human-old-die-2",
                               "orc-die-1",          "goblin-die-1", "mermaid-die",     "wolf-die-1"};
// Where each mix starts in its track.
constexpr double OFFSETS_S[] = {20.0, 110.0};

std::size_t frames_of(double seconds) { return static_cast<std::size_t>(seconds * RATE); }

std::vector<float> read_mono(const std::string& path, int* rate) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
    }
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    std::vector<float> mono(static_cast<std::size_t>(got));
    for (std::size_t i = 0; i < mono.size(); ++i) {
        float sum = 0.0F;
        for (int c = 0; c < info.channels; ++c) {
            sum += interleaved[i * static_cast<std::size_t>(info.channels) + static_cast<std::size_t>(c)];
        }
        mono[i] = sum / static_cast<float>(info.channels);
    }
    *rate = info.samplerate;
    return mono;
}

// Band-limited doubling of the rate: the spectrum padded with zeros.
std::vector<float> double_rate(const std::vector<float>& x) {
    RealFft in(x.size());
    RealFft out(2 * x.size());
    std::copy(x.begin(), x.end(), in.real().begin());
    in.forward();
    std::fill(out.complex().begin(), out.complex().end(), std::complex<float>{});
    std::copy(in.complex().begin(), in.complex().end(), out.complex().begin());
    out.inverse();
    std::vector<float> y(out.real().begin(), out.real().end());
    for (float& v : y) {
        v *= 2.0F;
    }
    return y;
}

std::vector<float> load(const std::string& data_dir, const std::string& name) {
    int rate = 0;
    std::vector<float> x = read_mono(data_dir + "/" + name + ".ogg", &rate);
    if (rate == RATE / 2) {
        x = double_rate(x);
    } else if (rate != RATE) {
        throw std::runtime_error(name + " has " + std::to_string(rate) + " Hz, not 44100 or 22050");
    }
    return x;
}

// Without the silence before and after: from the first to the last sample
// within 50 dB of the peak.
std::vector<float> trimmed(const std::vector<float>& x) {
    float peak = 0.0F;
    for (const float v : x) {
        peak = std::max(peak, std::abs(v));
    }
    const float floor = peak * static_cast<float>(db_to_gain(-50.0));
    const auto loud = [floor](float v) { return std::abs(v) > floor; };
    const auto first = std::find_if(x.begin(), x.end(), loud);
    const auto last = std::find_if(x.rbegin(), x.rend(), loud).base();
    return first < last ? std::vector<float>(first, last) : x;
}

void scale_to_peak(std::vector<float>& x, double peak_db) {
    float peak = 0.0F;
    for (const float v : x) {
        peak = std::max(peak, std::abs(v));
    }
    const auto gain = static_cast<float>(db_to_gain(peak_db)) / std::max(peak, 1e-9F);
    for (float& v : x) {
        v *= gain;
    }
}

// A tone with 5 ms fades, so that it starts and stops without a click.
std::vector<float> tone(double freq_hz, double seconds) {
    std::vector<float> x(frames_of(seconds));
    const std::size_t fade = std::min(frames_of(0.005), x.size() / 2);
    for (std::size_t i = 0; i < x.size(); ++i) {
        double env = 1.0;
        const std::size_t from_end = x.size() - 1 - i;
        if (std::min(i, from_end) < fade) {
            env = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(std::min(i, from_end)) / static_cast<double>(fade));
        }
        x[i] = static_cast<float>(env * std::sin(2.0 * std::numbers::pi * freq_hz * static_cast<double>(i) / RATE));
    }
    return x;
}

enum class Kind { scream, noise_burst, tone_burst, steady_tone };

struct Event {
    Kind kind;
    std::string name;
    std::size_t start = 0;  // frame of the mix
    std::vector<float> samples;
};

struct Mix {
    std::string track;
    std::vector<float> music;
    std::vector<Event> events;
};

Mix build_mix(const std::string& track, const std::vector<float>& music, double offset_s,
              const std::map<std::string, std::vector<float>>& screams, std::mt19937& rng) {
    Mix mix;
    mix.track = track;
    const std::size_t first = frames_of(offset_s);
    mix.music.assign(music.begin() + static_cast<std::ptrdiff_t>(first),
                     music.begin() + static_cast<std::ptrdiff_t>(first + frames_of(CALIBRATION_S + ARMED_S)));
    std::uniform_real_distribution<double> peak_db(-6.0, -1.0);
    std::uniform_real_distribution<double> freq_hz(1500.0, 4500.0);
    for (const auto& [name, samples] : screams) {
        mix.events.push_back({Kind::scream, name, 0, samples});
    }
    std::normal_distribution<float> noise(0.0F, 1.0F);
    std::vector<float> burst(frames_of(0.010));
    for (float& v : burst) {
        v = noise(rng);
    }
    mix.events.push_back({Kind::noise_burst, "noise burst", 0, burst});
    mix.events.push_back({Kind::tone_burst, "tone burst", 0, tone(freq_hz(rng), 0.020)});
    mix.events.push_back({Kind::steady_tone, "steady tone", 0, tone(freq_hz(rng), 1.0)});
    for (Event& e : mix.events) {
        scale_to_peak(e.samples, peak_db(rng));
    }
    // Random order, each in a slot of its own, so that no two overlap and each
    // is followed by its hold and release before the next.
    std::shuffle(mix.events.begin(), mix.events.end(), rng);
    const double slot_s = ARMED_S / static_cast<double>(mix.events.size());
    for (std::size_t i = 0; i < mix.events.size(); ++i) {
        Event& e = mix.events[i];
        const double length_s = static_cast<double>(e.samples.size()) / RATE;
        const double room_s = slot_s - BEFORE_EVENT_S - AFTER_EVENT_S - length_s;
        std::uniform_real_distribution<double> at(0.0, std::max(0.0, room_s));
        e.start = frames_of(CALIBRATION_S + static_cast<double>(i) * slot_s + BEFORE_EVENT_S + at(rng));
    }
    return mix;
}

void write_channels(const std::string& path, const std::vector<std::vector<float>>& channels) {
    SF_INFO info{};
    info.samplerate = RATE;
    info.channels = static_cast<int>(channels.size());
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
    }
    const std::size_t frames = channels.front().size();
    std::vector<float> interleaved(frames * channels.size());
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::size_t c = 0; c < channels.size(); ++c) {
            interleaved[i * channels.size() + c] = channels[c][i];
        }
    }
    sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
}

std::vector<std::vector<float>> read_channels(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
    }
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames * info.channels));
    sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    const auto channels = static_cast<std::size_t>(info.channels);
    std::vector<std::vector<float>> out(channels, std::vector<float>(static_cast<std::size_t>(info.frames)));
    for (std::size_t i = 0; i < out.front().size(); ++i) {
        for (std::size_t c = 0; c < channels; ++c) {
            out[c][i] = interleaved[i * channels + c];
        }
    }
    return out;
}

// Energy of x[first, first + frames) between 1 and 5 kHz (or over every
// frequency when `whole_band`).
double band_energy(const std::vector<float>& x, std::size_t first, std::size_t frames, bool whole_band = false) {
    RealFft fft(frames);
    std::copy_n(x.begin() + static_cast<std::ptrdiff_t>(first), frames, fft.real().begin());
    fft.forward();
    double energy = 0.0;
    for (std::size_t k = 0; k < fft.bins(); ++k) {
        const double f = bin_frequency_hz(k, frames, RATE);
        if (whole_band || (f >= BAND_LOW_HZ && f <= BAND_HIGH_HZ)) {
            energy += std::norm(fft.complex()[k]);
        }
    }
    return energy;
}

double change_db(double after, double before) { return 10.0 * std::log10(std::max(after, 1e-30) / before); }

struct EventChange {
    Kind kind;
    double whole_db;
    double last_db;
};

struct RuleFigures {
    std::vector<EventChange> events;
    std::map<std::string, std::pair<double, double>> music_error_energy;  // track: (error, music)
    std::size_t music_blocks = 0;
    std::size_t music_blocks_cut = 0;
};

bool near_event(const Mix& mix, std::size_t first, std::size_t last) {
    for (const Event& e : mix.events) {
        const std::size_t from = e.start - frames_of(REACH_BEFORE_S);
        const std::size_t to = e.start + e.samples.size() + frames_of(REACH_AFTER_S);
        if (first < to && last > from) {
            return true;
        }
    }
    return false;
}

void measure(const Mix& mix, const std::string& rendered, const std::string& meters, RuleFigures& figures) {
    const auto out = read_channels(rendered);
    // Output frame n + LATENCY holds input frame n.
    const auto aligned = [&](std::size_t channel, std::size_t first, std::size_t frames) {
        std::vector<float> x(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            x[i] = out[channel][first + i + LATENCY] / QUIET;
        }
        return x;
    };
    for (const Event& e : mix.events) {
        const std::vector<float> after = aligned(2, e.start, e.samples.size());
        const bool whole_band = e.kind == Kind::noise_burst;
        const std::size_t last = std::min(e.samples.size(), frames_of(LAST_S));
        const std::size_t tail = e.samples.size() - last;
        figures.events.push_back(
            {e.kind, change_db(band_energy(after, 0, after.size(), whole_band), band_energy(e.samples, 0, e.samples.size(), whole_band)),
             change_db(band_energy(after, tail, last, whole_band), band_energy(e.samples, tail, last, whole_band))});
    }
    // The music away from every event, from the first full frame after arming.
    const std::size_t armed = frames_of(CALIBRATION_S) + 1024;
    const std::size_t end = mix.music.size() - LATENCY;
    const std::vector<float> music_out = aligned(1, 0, end);
    auto& [error, energy] = figures.music_error_energy[mix.track];
    for (std::size_t i = armed; i < end; ++i) {
        if (!near_event(mix, i, i + 1)) {
            const double d = static_cast<double>(music_out[i]) - mix.music[i];
            error += d * d;
            energy += static_cast<double>(mix.music[i]) * mix.music[i];
        }
    }
    // A block judges the input from 1024 frames before its signal frame up to its own end.
    std::ifstream lines(meters);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("\"armed\":true") == std::string::npos) {
            continue;
        }
        const auto at = line.find("\"start_frame\":");
        const std::size_t start = std::stoul(line.substr(at + 14));
        if (start < LATENCY + 1024 || near_event(mix, start - LATENCY - 1024, start + 256)) {
            continue;
        }
        ++figures.music_blocks;
        figures.music_blocks_cut += line.find("\"hard_band_triggered\":true") != std::string::npos ? 1 : 0;
    }
}

std::string range_text(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    char text[64];
    std::snprintf(text, sizeof text, "%.1f (%.1f..%.1f)", values[values.size() / 2], values.front(), values.back());
    return text;
}

void print_row(LimiterRule rule, const RuleFigures& f) {
    std::size_t screams = 0;
    std::size_t cut_whole = 0;
    std::size_t cut_last = 0;
    std::vector<double> tone_whole;
    std::vector<double> tone_last;
    std::vector<double> noise_bursts;
    std::vector<double> tone_bursts;
    for (const EventChange& e : f.events) {
        switch (e.kind) {
        case Kind::scream:
            ++screams;
            cut_whole += e.whole_db <= -SCREAM_CUT_DB ? 1 : 0;
            cut_last += e.last_db <= -SCREAM_CUT_DB ? 1 : 0;
            break;
        case Kind::steady_tone:
            tone_whole.push_back(e.whole_db);
            tone_last.push_back(e.last_db);
            break;
        case Kind::noise_burst:
            noise_bursts.push_back(e.whole_db);
            break;
        case Kind::tone_burst:
            tone_bursts.push_back(e.whole_db);
            break;
        }
    }
    std::string residuals;
    for (const char* track : TRACKS) {
        const auto& [error, energy] = f.music_error_energy.at(track);
        char text[32];
        std::snprintf(text, sizeof text, "%s%.1f", residuals.empty() ? "" : " / ", change_db(error, energy));
        residuals += text;
    }
    std::printf("| %s | %zu/%zu | %zu/%zu | %s | %s | %s | %s | %s | %.1f %% (%zu/%zu) |\n",
                std::string(limiter_rule_name(rule)).c_str(), cut_whole, screams, cut_last, screams,
                range_text(tone_whole).c_str(), range_text(tone_last).c_str(), range_text(noise_bursts).c_str(),
                range_text(tone_bursts).c_str(), residuals.c_str(),
                100.0 * static_cast<double>(f.music_blocks_cut) / static_cast<double>(std::max<std::size_t>(1, f.music_blocks)),
                f.music_blocks_cut, f.music_blocks);
}

int run(const std::string& data_dir, const std::string& render, const std::string& work_dir) {
    std::map<std::string, std::vector<float>> screams;
    for (const char* name : SCREAMS) {
        screams[name] = trimmed(load(data_dir, name));
    }
    std::mt19937 rng(SEED);
    std::vector<Mix> mixes;
    for (const char* track : TRACKS) {
        const std::vector<float> music = load(data_dir, track);
        for (const double offset_s : OFFSETS_S) {
            mixes.push_back(build_mix(track, music, offset_s, screams, rng));
        }
    }
    std::map<LimiterRule, RuleFigures> figures;
    for (std::size_t m = 0; m < mixes.size(); ++m) {
        const Mix& mix = mixes[m];
        std::vector<float> events(mix.music.size(), 0.0F);
        for (const Event& e : mix.events) {
            std::copy(e.samples.begin(), e.samples.end(), events.begin() + static_cast<std::ptrdiff_t>(e.start));
        }
        std::vector<std::vector<float>> channels(3, std::vector<float>(mix.music.size()));
        for (std::size_t i = 0; i < mix.music.size(); ++i) {
            channels[0][i] = mix.music[i] + events[i];
            channels[1][i] = mix.music[i] * QUIET;
            channels[2][i] = events[i] * QUIET;
        }
        const std::string input = work_dir + "/mix-" + std::to_string(m) + ".wav";
        write_channels(input, channels);
        for (const LimiterRule rule : {LimiterRule::classic, LimiterRule::adaptive}) {
            const std::string name = work_dir + "/mix-" + std::to_string(m) + "-" + std::string(limiter_rule_name(rule));
            const std::string command = "\"" + render + "\" --live --calibrate-seconds 30 --rule " +
                                        std::string(limiter_rule_name(rule)) + " \"" + input + "\" \"" + name +
                                        ".wav\" --meters \"" + name + ".jsonl\"";
            std::fprintf(stderr, "%s (%s): ", mix.track.c_str(), std::string(limiter_rule_name(rule)).c_str());
            if (std::system(command.c_str()) != 0) {
                throw std::runtime_error("hushkeel-render failed: " + command);
            }
            measure(mix, name + ".wav", name + ".jsonl", figures[rule]);
        }
    }
    std::printf("Band figures: energy change in 1-5 kHz of each event's own signal through the mix's gains\n"
                "(the noise burst over every frequency); tones and bursts: median (min..max) dB over %zu mixes.\n\n",
                mixes.size());
    std::printf("| rule | screams cut >= 20 dB, whole | last 80 ms | steady tone, whole (dB) | last 80 ms (dB) | "
                "10 ms noise burst (dB) | 20 ms tone burst (dB) | music residual, dB (wanderer / "
                "traveling_minstrels / battle / the_deep_path) | armed music blocks cut |\n");
    std::printf("|---|---|---|---|---|---|---|---|---|\n");
    for (const auto& [rule, f] : figures) {
        print_row(rule, f);
    }
    return 0;
}

}  // namespace
}  // namespace hushkeel::quality

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: quality_bench DATA_DIR HUSHKEEL_RENDER WORK_DIR\n");
        return 2;
    }
    try {
        return hushkeel::quality::run(argv[1], argv[2], argv[3]);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quality_bench: %s\n", error.what());
        return 1;
    }
}
