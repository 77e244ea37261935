// The limiter's quality on recorded material: screams, steady tones and
// bursts placed on music and dialogue at levels relative to the program
// around them, and each program alone, rendered in process through the gate
// as hushkeel-render --live renders them, for each rule, on the two halves
// of the material. Prints the tables in Markdown.
//
// usage: quality_bench MANIFEST FILES_DIR PREPARED_DIR [options]
//   --rule classic|adaptive   only this rule (default: both)
//   --half tuning|check       only this half (default: both)
//   --set NAME=VALUE          a gate setting, as hushkeel-render --set
//   --events FILE             every event's figures as tab-separated lines
//   --threads N               renders at once (default 2)
//   --dump DIR                writes the programs and mixes as raw floats
//                             with their events, for analysis elsewhere
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/quality/material.h"
#include "bench/quality/measure.h"
#include "bench/quality/mixes.h"
#include "tools/render/options.h"

namespace hushkeel::quality {
namespace {

// Figures are energy changes, so a cut is negative: a scream at -20.0 dB counts as cut, one at
// -19.9 dB does not. The table heading in print_tables spells out the 20 dB as text and has to
// change along with this.
constexpr double SCREAM_CUT_DB = 20.0;
// The half's enum value is added to this before the mixes are built, so each half has its own seed
// and its mixes do not depend on whether the other half is also run.
constexpr unsigned SEED = 20261216;
constexpr Half HALVES[] = {Half::tuning, Half::check};

// The rules and halves are never empty: they start with both entries, and parse replaces them with
// exactly one. The printing of the tables needs at least one rule.
struct Options {
    std::string manifest;
    std::string files_dir;
    std::string prepared_dir;
    std::vector<LimiterRule> rules{LimiterRule::classic, LimiterRule::adaptive};
    std::vector<Half> halves{Half::tuning, Half::check};
    std::vector<std::pair<std::string, std::string>> settings;
    std::optional<std::string> events_file;
    std::optional<std::string> dump_dir;
    unsigned threads = 2;
};

// Three positional arguments, then pairs of option and value. A repeated option overrides the
// earlier one, except --set, which adds up in the order given. Bad usage throws
// std::invalid_argument, which main turns into exit status 2.
Options parse(int argc, char** argv) {
    if (argc < 4) {
        throw std::invalid_argument("usage: quality_bench MANIFEST FILES_DIR PREPARED_DIR [--rule R] [--half H] "
                                    "[--set NAME=VALUE]... [--events FILE] [--threads N]");
    }
    Options options;
    options.manifest = argv[1];
    options.files_dir = argv[2];
    options.prepared_dir = argv[3];
    for (int i = 4; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Checked before the option is recognised, as every option takes a value. A lone unknown
        // word at the end is therefore reported as needing a value, not as unknown.
        if (i + 1 >= argc) {
            throw std::invalid_argument(std::string(arg) + " needs a value");
        }
        // Steps onto the value, so that the loop's own increment lands on the next option. The
        // value is taken as it is, even if it begins with dashes.
        const std::string value = argv[++i];
        if (arg == "--rule") {
            const auto rule = limiter_rule_named(value);
            if (!rule) {
                throw std::invalid_argument("unknown rule " + value);
            }
            options.rules = {*rule};
        } else if (arg == "--half") {
            if (value != "tuning" && value != "check") {
                throw std::invalid_argument("--half is tuning or check, not " + value);
            }
            options.halves = {value == "tuning" ? Half::tuning : Half::check};
        } else if (arg == "--set") {
            // Only the first equals sign splits: A=b=c gives the name A and the value b=c. The
            // name is not looked up here but passed on to the renderer's settings.
            const auto eq = value.find('=');
            if (eq == std::string::npos) {
                throw std::invalid_argument("--set needs NAME=VALUE, not " + value);
            }
            options.settings.emplace_back(value.substr(0, eq), value.substr(eq + 1));
        } else if (arg == "--events") {
            options.events_file = value;
        } else if (arg == "--dump") {
            options.dump_dir = value;
        } else if (arg == "--threads") {
            // Clamped while still signed: 0 would start no thread and run no job, and -1 cast to
            // unsigned would ask for billions. Text without a leading number makes std::stoi throw
            // std::invalid_argument, so it ends like the other usage errors.
            options.threads = static_cast<unsigned>(std::max(1, std::stoi(value)));
        } else {
            throw std::invalid_argument("unknown option " + std::string(arg));
        }
    }
    return options;
}

GateSettings settings_for(const Options& options, LimiterRule rule) {
    render::RenderOptions render_options;
    render_options.rule = rule;
    render_options.settings = options.settings;
    return render::render_settings(render_options, RATE, 1);
}

// Runs every job on `threads` threads.
void run_jobs(const std::vector<std::function<void()>>& jobs, unsigned threads) {
    // The next job to take, shared by the threads. The atomic increment hands each index to
    // exactly one thread without a lock, and a thread busy with a long render does not hold up the
    // others, as it would with a fixed division of the jobs.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            for (std::size_t j = next++; j < jobs.size(); j = next++) {
                jobs[j]();
            }
        });
    }
    // Once joined, everything the jobs wrote is visible to the caller, which can then read the
    // results without a lock. The threads also refer to the local counter and the job list, so
    // none may outlive this function.
    for (std::thread& thread : pool) {
        thread.join();
    }
}

// One rule's figures. The programs sit at their index in the program list, the same for each rule;
// the events arrive in whatever order the renders finish and are sorted afterwards.
struct Results {
    std::vector<EventFigures> events;
    std::vector<ProgramFigures> programs;
};

// The sign is always written, for zero too: 4 gives +4, 0 gives +0 and -4 gives -4.
std::string level_text(double db) {
    char text[16];
    std::snprintf(text, sizeof text, "%+.0f", db);
    return text;
}

std::string percent(std::size_t part, std::size_t whole) {
    char text[32];
    // Nothing out of nothing prints as 0 rather than as a division by zero; 2 of 3 prints as 67.
    std::snprintf(text, sizeof text, "%.0f", whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

// Median and worst (highest) of energy changes.
std::string median_worst(std::vector<double> values) {
    if (values.empty()) {
        return "-";
    }
    std::sort(values.begin(), values.end());
    char text[48];
    // With an even count this is the upper of the two middle values: -12, -9, -6, -3 prints as
    // -6.0 (-3.0), the worst being the event that was cut least.
    std::snprintf(text, sizeof text, "%.1f (%.1f)", values[values.size() / 2], values.back());
    return text;
}
// Median and worst (lowest) of energy changes that should stay near 0.
std::string median_lowest(std::vector<double> values) {
    if (values.empty()) {
        return "-";
    }
    std::sort(values.begin(), values.end());
    char text[48];
    // Here the strongest cut is the worst: -6, -1, -0.5 prints as -1.0 (-6.0).
    std::snprintf(text, sizeof text, "%.1f (%.1f)", values[values.size() / 2], values.front());
    return text;
}

void print_tables(const std::map<LimiterRule, Results>& results, const std::vector<Half>& halves) {
    std::printf("\nScreams cut by 20 dB or more, whole / last 80 ms, in %%, by the scream's loudest 50 ms in 1-5 kHz "
                "over the program's 3 s level there:\n\n| rule | half | screams |");
    for (const double level : SCREAM_LEVELS_DB) {
        std::printf(" %s dB |", level_text(level).c_str());
    }
    std::printf(" +4 dB and over |\n|---|---|---|");
    // One column more than there are levels, for the sum of +4 dB and over: seven levels need
    // eight.
    for (std::size_t i = 0; i <= std::size(SCREAM_LEVELS_DB); ++i) {
        std::printf("---|");
    }
    std::printf("\n");
    for (const auto& [rule, r] : results) {
        for (const Half half : halves) {
            std::size_t per_level = 0;
            std::string cells;
            std::size_t over_n = 0;
            std::size_t over_whole = 0;
            std::size_t over_last = 0;
            for (const double level : SCREAM_LEVELS_DB) {
                std::size_t n = 0;
                std::size_t whole = 0;
                std::size_t last = 0;
                for (const EventFigures& e : r.events) {
                    // The levels are compared exactly, so an event has to carry the very value
                    // from SCREAM_LEVELS_DB. One that is off by a rounding error would fall into
                    // no column.
                    if (e.kind == EventKind::scream && e.half == half && e.relative_db == level) {
                        ++n;
                        whole += e.whole_db <= -SCREAM_CUT_DB ? 1 : 0;
                        last += e.last_db <= -SCREAM_CUT_DB ? 1 : 0;
                    }
                }
                per_level = std::max(per_level, n);
                cells += " " + percent(whole, n) + " / " + percent(last, n) + " |";
                // Matches the last column's heading. The counts are added up and divided once, so
                // each scream weighs the same: with 10 screams at each of the five levels from 4
                // to 20 dB, the percentage is out of 50.
                if (level >= 4.0) {
                    over_n += n;
                    over_whole += whole;
                    over_last += last;
                }
            }
            // The number shown is the largest count found at a single level, not the total over
            // the levels.
            std::printf("| %s | %s | %zu a level |%s %s / %s |\n", std::string(limiter_rule_name(rule)).c_str(),
                        half_name(half), per_level, cells.c_str(), percent(over_whole, over_n).c_str(),
                        percent(over_last, over_n).c_str());
        }
    }

    std::printf("\nSteady tones (1.5 s, 1-6 kHz), whole and last 80 ms, and bursts, energy change in dB: median "
                "(worst):\n\n| rule | half | tone +6 dB | its tail | tone +18 dB | its tail | 10 ms noise burst | "
                "20 ms tone burst |\n|---|---|---|---|---|---|---|---|\n");
    for (const auto& [rule, r] : results) {
        for (const Half half : halves) {
            std::vector<double> tone_whole[2];
            std::vector<double> tone_last[2];
            std::vector<double> noise;
            std::vector<double> bursts;
            for (const EventFigures& e : r.events) {
                if (e.half != half) {
                    continue;
                }
                if (e.kind == EventKind::steady_tone) {
                    // Sorts the tones into the two columns of the heading: 6 dB goes to 0 and 18
                    // dB to 1. Another level in TONE_LEVELS_DB would be mixed into one of these
                    // two.
                    const int at = e.relative_db > 10.0 ? 1 : 0;
                    tone_whole[at].push_back(e.whole_db);
                    tone_last[at].push_back(e.last_db);
                } else if (e.kind == EventKind::noise_burst) {
                    noise.push_back(e.whole_db);
                } else if (e.kind == EventKind::tone_burst) {
                    bursts.push_back(e.whole_db);
                }
            }
            std::printf("| %s | %s | %s | %s | %s | %s | %s | %s |\n", std::string(limiter_rule_name(rule)).c_str(),
                        half_name(half), median_worst(tone_whole[0]).c_str(), median_worst(tone_last[0]).c_str(),
                        median_worst(tone_whole[1]).c_str(), median_worst(tone_last[1]).c_str(),
                        median_lowest(noise).c_str(), median_lowest(bursts).c_str());
        }
    }

    std::printf("\nPrograms alone (calibrated on their first 30 s): residual (dB), armed blocks touched (%%), "
                "cuts (per 10 min):\n\n| program | half | kind |");
    for (const auto& [rule, r] : results) {
        std::printf(" %s |", std::string(limiter_rule_name(rule)).c_str());
    }
    std::printf("\n|---|---|---|");
    for (std::size_t i = 0; i < results.size(); ++i) {
        std::printf("---|");
    }
    std::printf("\n");
    // The first rule's list gives the rows' names, and the same index is then read from every
    // rule. This holds only while all rules have the same programs in the same order.
    const std::vector<ProgramFigures>& first = results.begin()->second.programs;
    for (std::size_t p = 0; p < first.size(); ++p) {
        std::printf("| %s | %s | %s |", first[p].name.c_str(), half_name(first[p].half),
                    first[p].kind == Kind::music ? "music" : "dialogue");
        for (const auto& [rule, r] : results) {
            const ProgramFigures& f = r.programs[p];
            // The lower limits of 1 avoid dividing by zero when nothing was armed. The rate is per
            // 600 s: 3 cuts in 450 armed seconds give 4.0 per 10 min.
            std::printf(" %.1f dB, %.2f %%, %zu (%.1f) |", f.residual_db,
                        100.0 * static_cast<double>(f.blocks_cut) / static_cast<double>(std::max<std::size_t>(1, f.armed_blocks)),
                        f.cuts, 600.0 * static_cast<double>(f.cuts) / std::max(1.0, f.armed_s));
        }
        std::printf("\n");
    }
}

void write_events(const std::string& path, const std::map<LimiterRule, Results>& results) {
    std::ofstream out(path);
    out << "rule\thalf\tkind\tname\tprogram\trelative_db\twhole_db\tlast_db\n";
    // Indexed by the value of EventKind, so the order must be that of its enumerators. The dump
    // has the same list, to be kept in step.
    const char* kinds[] = {"scream", "steady_tone", "noise_burst", "tone_burst"};
    for (const auto& [rule, r] : results) {
        for (const EventFigures& e : r.events) {
            out << limiter_rule_name(rule) << '\t' << half_name(e.half) << '\t' << kinds[static_cast<int>(e.kind)]
                << '\t' << e.name << '\t' << e.program << '\t' << e.relative_db << '\t' << e.whole_db << '\t'
                << e.last_db << '\n';
        }
    }
}

void write_floats(const std::string& path, const std::vector<float>& x) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(x.data()), static_cast<std::streamsize>(x.size() * sizeof(float)));
    // Also catches a file that could not be opened, as the stream is then already in a failed
    // state and the write does nothing.
    if (!out) {
        throw std::runtime_error("cannot write " + path);
    }
}

// Each program and each mix (the mix and its events alone) as raw floats at
// RATE, with tab-separated indexes of what they hold.
void dump(const std::string& dir, const std::vector<Program>& programs, const std::vector<Mix>& mixes) {
    std::filesystem::create_directories(dir);
    std::ofstream program_index(dir + "/programs.tsv");
    program_index << "index\thalf\tkind\tname\n";
    for (std::size_t p = 0; p < programs.size(); ++p) {
        program_index << p << '\t' << half_name(programs[p].half) << '\t'
                      << (programs[p].kind == Kind::music ? "music" : "dialogue") << '\t' << programs[p].name << '\n';
        write_floats(dir + "/program-" + std::to_string(p) + ".f32", programs[p].samples);
    }
    std::ofstream event_index(dir + "/events.tsv");
    event_index << "mix\thalf\tprogram\tkind\tname\trelative_db\tstart\tframes\n";
    const char* kinds[] = {"scream", "steady_tone", "noise_burst", "tone_burst"};
    for (std::size_t m = 0; m < mixes.size(); ++m) {
        const Mix& mix = mixes[m];
        // As long as the mix and silent between the events, so the two dumped files line up frame
        // by frame.
        std::vector<float> events(mix.frames, 0.0F);
        for (const Event& e : mix.events) {
            // Copies rather than adds, which is enough because events never overlap. The start
            // counts from the mix's first frame, not the program's: with first at 1000 and start
            // at 500, the event lies at the program's frame 1500.
            std::copy(e.samples.begin(), e.samples.end(), events.begin() + static_cast<std::ptrdiff_t>(e.start));
            event_index << m << '\t' << half_name(mix.program->half) << '\t' << mix.program->name << '\t'
                        << kinds[static_cast<int>(e.kind)] << '\t' << e.name << '\t' << e.relative_db << '\t'
                        << e.start << '\t' << e.samples.size() << '\n';
        }
        // A copy, as the events are added to it in place and other mixes may use the same program.
        // The sum is not clipped and can exceed 1.
        std::vector<float> whole(mix.program->samples.begin() + static_cast<std::ptrdiff_t>(mix.first),
                                 mix.program->samples.begin() + static_cast<std::ptrdiff_t>(mix.first + mix.frames));
        for (std::size_t i = 0; i < whole.size(); ++i) {
            whole[i] += events[i];
        }
        write_floats(dir + "/mix-" + std::to_string(m) + ".f32", whole);
        write_floats(dir + "/mix-events-" + std::to_string(m) + ".f32", events);
    }
}

int run(const Options& options) {
    const std::vector<Entry> entries = read_manifest(options.manifest);
    std::vector<Program> programs;
    std::map<Half, std::vector<Source>> screams;
    // Music and dialogue by label, in the manifest's order, each with its lines.
    std::vector<std::pair<const Entry*, std::vector<std::vector<float>>>> tracks;
    for (const Entry& entry : entries) {
        // Skipped before loading, so the audio of a half that was not asked for is not read.
        if (std::find(options.halves.begin(), options.halves.end(), entry.half) == options.halves.end()) {
            continue;
        }
        std::vector<float> x = load_entry(options.files_dir, options.prepared_dir, entry);
        if (entry.kind == Kind::scream) {
            screams[entry.half].push_back({entry.package + ":" + entry.label, trimmed(x)});
            continue;
        }
        // Entries with the same label in the same half become one program; a label found in both
        // halves gives two. The first entry stands for the whole track in make_program, and its
        // pointer stays valid because the entries no longer change.
        const auto same = std::find_if(tracks.begin(), tracks.end(), [&](const auto& track) {
            return track.first->label == entry.label && track.first->half == entry.half;
        });
        if (same == tracks.end()) {
            tracks.push_back({&entry, {std::move(x)}});
        } else {
            same->second.push_back(std::move(x));
        }
    }
    for (auto& [entry, lines] : tracks) {
        programs.push_back(make_program(*entry, lines.size() == 1 ? std::move(lines.front()) : joined(lines)));
    }
    std::vector<Mix> mixes;
    for (const Half half : options.halves) {
        // Points into the program list, as the mixes made from it do. From here on that list must
        // not grow or be reordered.
        std::vector<const Program*> own;
        for (const Program& p : programs) {
            if (p.half == half) {
                own.push_back(&p);
            }
        }
        // Looking up a half without screams inserts an empty list, so that case reaches this error
        // too.
        if (own.empty() || screams[half].empty()) {
            throw std::runtime_error(std::string("the ") + half_name(half) + " half needs programs and screams");
        }
        for (Mix& mix : build_mixes(own, screams[half], SEED + static_cast<unsigned>(half))) {
            mixes.push_back(std::move(mix));
        }
    }
    // Returns before anything is rendered, so the rules, settings, threads and events file have no
    // effect on a dump.
    if (options.dump_dir) {
        dump(*options.dump_dir, programs, mixes);
        return 0;
    }
    std::map<LimiterRule, Results> results;
    std::mutex lock;
    std::vector<std::function<void()>> jobs;
    for (const LimiterRule rule : options.rules) {
        const GateSettings settings = settings_for(options, rule);
        // Stays valid while further rules are added, since std::map does not move its elements.
        // The jobs keep using it after this loop.
        Results& r = results[rule];
        // Sized before any job runs, so each job writes only its own slot and needs no lock. The
        // settings are captured by value because they end with this pass of the loop.
        r.programs.resize(programs.size());
        for (std::size_t p = 0; p < programs.size(); ++p) {
            jobs.emplace_back([&, settings, p] { r.programs[p] = render_program(programs[p], settings); });
        }
        for (const Mix& mix : mixes) {
            jobs.emplace_back([&, settings] {
                std::vector<EventFigures> figures = render_mix(mix, settings);
                // Taken only after the render, so the renders run in parallel and just the
                // appending is serialised.
                const std::lock_guard guard(lock);
                r.events.insert(r.events.end(), figures.begin(), figures.end());
            });
        }
    }
    // Goes to stderr, which keeps stdout pure Markdown. The renders are rules times programs plus
    // mixes: 2 rules, 20 programs and 30 mixes make 100.
    std::fprintf(stderr, "quality_bench: %zu programs, %zu mixes, %zu renders on %u threads\n", programs.size(),
                 mixes.size(), jobs.size(), options.threads);
    run_jobs(jobs, options.threads);
    // The threads finish in no fixed order, so the events are put in order before they are printed
    // or written.
    for (auto& [rule, r] : results) {
        std::sort(r.events.begin(), r.events.end(), [](const EventFigures& a, const EventFigures& b) {
            return std::tie(a.half, a.program, a.name, a.relative_db) < std::tie(b.half, b.program, b.name, b.relative_db);
        });
    }
    print_tables(results, options.halves);
    if (options.events_file) {
        write_events(*options.events_file, results);
    }
    return 0;
}

}  // namespace
}  // namespace hushkeel::quality

int main(int argc, char** argv) {
    // std::invalid_argument derives from std::exception, so it has to be caught first to give
    // status 2. Every other exception gives 1.
    try {
        return hushkeel::quality::run(hushkeel::quality::parse(argc, argv));
    } catch (const std::invalid_argument& error) {
        std::fprintf(stderr, "quality_bench: %s\n", error.what());
        return 2;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quality_bench: %s\n", error.what());
        return 1;
    }
}
