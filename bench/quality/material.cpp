/*
 * Turns the manifest's recordings into mono float audio at RATE and joins them into test tracks.
 * read_manifest parses the list into entries, and load_entry returns one entry's samples, from a
 * prepared file when there is one, otherwise by decoding and resampling the source and saving the
 * result for the next run. joined then trims the loaded lines and strings them together with gaps
 * or crossfades. Unreadable input is reported by throwing std::runtime_error, but a prepared file
 * that cannot be read only means decoding again.
 */
#include "bench/quality/material.h"

#include <samplerate.h>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <random>
#include <sstream>
#include <stdexcept>

namespace hushkeel::quality {

namespace {

constexpr double PAUSE_MIN_S = 0.4;
constexpr double PAUSE_MAX_S = 1.6;
// A fixed seed gives the same lines the same gaps on every run, so figures from two runs can be
// compared.
constexpr unsigned PAUSE_SEED = 7;
constexpr double BREATH_MIN_S = 0.1;
constexpr double BREATH_MAX_S = 0.5;
constexpr double CROSSFADE_S = 0.5;
// Relative to the loudest sample of each line, not to full scale.
constexpr float TRIM_DB = -50.0F;

std::vector<float> decode_mono(const std::string& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr) {
        throw std::runtime_error("cannot read " + path + ": " + sf_strerror(nullptr));
    }
    std::vector<float> interleaved(static_cast<std::size_t>(info.frames * info.channels));
    const sf_count_t got = sf_readf_float(file, interleaved.data(), info.frames);
    sf_close(file);
    const auto channels = static_cast<std::size_t>(info.channels);
    // Sized by the frames really read, which may be fewer than the header promised.
    std::vector<float> mono(static_cast<std::size_t>(std::max<sf_count_t>(got, 0)));
    for (std::size_t i = 0; i < mono.size(); ++i) {
        float sum = 0.0F;
        for (std::size_t c = 0; c < channels; ++c) {
            sum += interleaved[i * channels + c];
        }
        mono[i] = sum / static_cast<float>(channels);
    }
    if (info.samplerate == RATE || mono.empty()) {
        return mono;
    }
    const double ratio = static_cast<double>(RATE) / info.samplerate;
    // The 16 spare frames leave room for rounding in the resampler; at ratio 2, 1000 frames get
    // 2016. The surplus is cut off below by output_frames_gen.
    std::vector<float> out(static_cast<std::size_t>(std::ceil(static_cast<double>(mono.size()) * ratio)) + 16);
    SRC_DATA data{};
    data.data_in = mono.data();
    data.input_frames = static_cast<long>(mono.size());
    data.data_out = out.data();
    data.output_frames = static_cast<long>(out.size());
    data.src_ratio = ratio;
    if (const int error = src_simple(&data, SRC_SINC_BEST_QUALITY, 1); error != 0) {
        throw std::runtime_error("cannot resample " + path + ": " + src_strerror(error));
    }
    out.resize(static_cast<std::size_t>(data.output_frames_gen));
    return out;
}

// Prepared files are bare floats in the machine's own byte order, with no header. A missing file
// or a short read gives an empty vector, which load_entry takes as not prepared yet.
std::vector<float> read_prepared(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return {};
    }
    in.seekg(0, std::ios::end);
    std::vector<float> x(static_cast<std::size_t>(in.tellg()) / sizeof(float));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(x.data()), static_cast<std::streamsize>(x.size() * sizeof(float)));
    return in ? x : std::vector<float>{};
}

void write_prepared(const std::string& path, const std::vector<float>& x) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    // Written beside the target and renamed at the end, so an interrupted run leaves a .part file
    // and not a truncated one under the final name, which would read back as shorter audio.
    const std::string temporary = path + ".part";
    {
        std::ofstream out(temporary, std::ios::binary);
        out.write(reinterpret_cast<const char*>(x.data()), static_cast<std::streamsize>(x.size() * sizeof(float)));
        if (!out) {
            throw std::runtime_error("cannot write " + temporary);
        }
    }
    std::filesystem::rename(temporary, path);
}

}  // namespace

std::vector<float> joined(const std::vector<std::vector<float>>& lines, Join join) {
    std::mt19937 rng(PAUSE_SEED);
    std::uniform_real_distribution<double> pause_s(join == Join::pauses ? PAUSE_MIN_S : BREATH_MIN_S,
                                                   join == Join::pauses ? PAUSE_MAX_S : BREATH_MAX_S);
    std::vector<std::vector<float>> kept;
    for (const std::vector<float>& line : lines) {
        kept.push_back(trimmed(line));
    }
    // Zero for pauses, so the lines are played through once; the other joins repeat the whole list
    // until the track is at least DENSE_TRACK_S long.
    const auto wanted = static_cast<std::size_t>(join == Join::pauses ? 0.0 : DENSE_TRACK_S * RATE);
    const std::size_t crossfade = static_cast<std::size_t>(CROSSFADE_S * RATE);
    std::vector<float> track;
    do {
        for (const std::vector<float>& line : kept) {
            if (join != Join::legato) {
                // The gap comes before the line, so the track opens with silence and ends on
                // sound. Repeated passes go on drawing from the same generator, so their gaps
                // differ.
                track.insert(track.end(), static_cast<std::size_t>(pause_s(rng) * RATE), 0.0F);
                track.insert(track.end(), line.begin(), line.end());
                continue;
            }
            // Equal-power fades: two uncorrelated held sounds keep their level across the join.
            const std::size_t overlap = std::min({crossfade, track.size(), line.size() / 2});
            const std::size_t at = track.size() - overlap;
            for (std::size_t i = 0; i < overlap; ++i) {
                // The half-sample offset keeps the fade symmetric: an overlap of 2 gives 22.5 and
                // 67.5 degrees, so gains of 0.92 and 0.38, then 0.38 and 0.92, whose squares sum
                // to 1.
                const double phase = std::numbers::pi / 2.0 * (static_cast<double>(i) + 0.5) / static_cast<double>(overlap);
                track[at + i] = static_cast<float>(track[at + i] * std::cos(phase) + line[i] * std::sin(phase));
            }
            track.insert(track.end(), line.begin() + static_cast<std::ptrdiff_t>(overlap), line.end());
        }
    } while (track.size() < wanted && !track.empty());
    return track;
}

const char* half_name(Half half) noexcept { return half == Half::tuning ? "tuning" : "check"; }

// Fields are split at whitespace: half, kind, package, path, then optionally label and join. A
// join can only be given after a label, and no field may hold a space or a '#'.
std::vector<Entry> read_manifest(const std::string& path) {
    std::ifstream in(path);
    if (!in) {
        throw std::runtime_error("cannot read " + path);
    }
    std::vector<Entry> entries;
    int number = 0;
    for (std::string line; std::getline(in, line);) {
        // Counts blank and comment lines too, so that the number in an error is the one an editor
        // shows.
        ++number;
        line = line.substr(0, line.find('#'));
        std::istringstream fields(line);
        std::string half;
        std::string kind;
        Entry entry{};
        if (!(fields >> half)) {
            continue;
        }
        fields >> kind >> entry.package >> entry.path;
        std::string join;
        fields >> entry.label >> join;
        const auto bad = [&](const std::string& why) {
            return std::runtime_error(path + ":" + std::to_string(number) + ": " + why);
        };
        if (half != "tuning" && half != "check") {
            throw bad("half must be tuning or check, not '" + half + "'");
        }
        entry.half = half == "tuning" ? Half::tuning : Half::check;
        if (kind == "scream") {
            entry.kind = Kind::scream;
        } else if (kind == "music") {
            entry.kind = Kind::music;
        } else if (kind == "dialogue") {
            entry.kind = Kind::dialogue;
        } else {
            throw bad("kind must be scream, music or dialogue, not '" + kind + "'");
        }
        if (join == "breaths") {
            entry.join = Join::breaths;
        } else if (join == "legato") {
            entry.join = Join::legato;
        } else if (!join.empty() && join != "pauses") {
            throw bad("join must be pauses, breaths or legato, not '" + join + "'");
        }
        if (entry.path.empty()) {
            throw bad("a package and a path are needed");
        }
        if (entry.label.empty()) {
            // For example, "music/loop.ogg" is labelled "loop".
            entry.label = std::filesystem::path(entry.path).stem().string();
        }
        entries.push_back(entry);
    }
    return entries;
}

// "::" separates an archive from the member inside it: "a.zip::b/c.wav" is looked up as
// "a.zip/b/c.wav" under the package's directory.
std::string cached_path(const std::string& files_dir, const Entry& entry) {
    std::string path = entry.path;
    if (const auto archive = path.find("::"); archive != std::string::npos) {
        path.replace(archive, 2, "/");
    }
    return files_dir + "/" + entry.package + "/" + path;
}

std::vector<float> load_entry(const std::string& files_dir, const std::string& prepared_dir, const Entry& entry) {
    const std::string key = entry.package + "/" + entry.path;
    // The name depends on package, path and RATE, not on the source's contents. A new RATE misses
    // the old files, but after a change to a source or to decode_mono they must be deleted to take
    // effect.
    const std::string prepared =
        prepared_dir + "/" + std::to_string(std::hash<std::string>{}(key)) + "-" + std::to_string(RATE) + ".f32";
    if (std::vector<float> x = read_prepared(prepared); !x.empty()) {
        return x;
    }
    const std::string source = cached_path(files_dir, entry);
    std::vector<float> x = decode_mono(source);
    if (x.empty()) {
        throw std::runtime_error(source + " holds no audio");
    }
    write_prepared(prepared, x);
    return x;
}

// Cuts the quiet ends and keeps quiet stretches inside. With a peak of 0.5 the floor is about
// 0.0016. An empty or all-zero line has nothing above its floor and comes back unchanged.
std::vector<float> trimmed(const std::vector<float>& x) {
    float peak = 0.0F;
    for (const float v : x) {
        peak = std::max(peak, std::abs(v));
    }
    const float floor = peak * std::pow(10.0F, TRIM_DB / 20.0F);
    const auto loud = [floor](float v) { return std::abs(v) > floor; };
    const auto first = std::find_if(x.begin(), x.end(), loud);
    // base() of the reverse iterator points one past the last loud sample, which is the end the
    // range needs.
    const auto last = std::find_if(x.rbegin(), x.rend(), loud).base();
    return first < last ? std::vector<float>(first, last) : x;
}

}  // namespace hushkeel::quality
