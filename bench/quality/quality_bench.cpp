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
//   --cuts FILE               every cut in the programs alone, as tab-separated lines
//   --threads N               renders at once (default 4; the figures do not depend on it)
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

// Reads a manifest into programs and cries, builds mixes from them, renders both under each chosen
// rule on a pool of threads, and turns the figures into Markdown. Control runs from main through
// parse to run, which does everything up to the job list on one thread. Jobs write into one
// Results per rule, and the tables are printed after the pool has been joined and the events
// sorted. Counting is separate from printing: count_cries and goals_for reduce a Results to
// numbers, and the print functions lay them out. With --dump the program stops before rendering
// and writes the material instead.
constexpr double SCREAM_CUT_DB = 20.0;
// Compared with a strict >, so a jump of exactly 3.0 dB still meets the goal. The goal texts and
// table headings spell out the 3 dB and 20 dB limits as words, so a change here must be made there
// too.
constexpr double JUMP_LEFT_GOAL_DB = 3.0;
// Used by cuts_allowed. The printed rates per ten minutes use a literal 600.0 of their own, so
// both have to change together.
constexpr double GOAL_CUT_EVERY_S = 600.0;
constexpr unsigned SEED = 20261216;
constexpr Half HALVES[] = {Half::tuning, Half::check};

// Neither rules nor halves is ever empty: parse replaces them only with a list of one. print_goals
// and print_tables rely on this when they take the first column or the first rule's results.
struct Options {
    std::string manifest;
    std::string files_dir;
    std::string prepared_dir;
    std::vector<LimiterRule> rules{LimiterRule::classic, LimiterRule::adaptive};
    std::vector<Half> halves{Half::tuning, Half::check};
    // Name and value as given, in command-line order. They stay text here and are handed on by
    // settings_for.
    std::vector<std::pair<std::string, std::string>> settings;
    std::optional<std::string> events_file;
    std::optional<std::string> cuts_file;
    std::optional<std::string> dump_dir;
    unsigned threads = 4;
};

// Takes the three paths by position, then reads the rest as pairs of option and value. A repeated
// --rule or --half replaces the earlier one, while --set adds up. Bad input throws
// std::invalid_argument, which main turns into exit code 2.
Options parse(int argc, char** argv) {
    if (argc < 4) {
        throw std::invalid_argument("usage: quality_bench MANIFEST FILES_DIR PREPARED_DIR [--rule R] [--half H] "
                                    "[--set NAME=VALUE]... [--events FILE] [--cuts FILE] [--threads N] [--dump DIR]");
    }
    Options options;
    options.manifest = argv[1];
    options.files_dir = argv[2];
    options.prepared_dir = argv[3];
    for (int i = 4; i < argc; ++i) {
        const std::string_view arg = argv[i];
        // Checked before the option's name is looked at, since each option takes a value. An
        // unknown word at the very end is therefore reported as needing a value, not as unknown.
        if (i + 1 >= argc) {
            throw std::invalid_argument(std::string(arg) + " needs a value");
        }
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
            // Splits at the first '=', so a value may hold more of them: a=b=c gives the name a
            // and the value b=c.
            const auto eq = value.find('=');
            if (eq == std::string::npos) {
                throw std::invalid_argument("--set needs NAME=VALUE, not " + value);
            }
            options.settings.emplace_back(value.substr(0, eq), value.substr(eq + 1));
        } else if (arg == "--events") {
            options.events_file = value;
        } else if (arg == "--cuts") {
            options.cuts_file = value;
        } else if (arg == "--dump") {
            options.dump_dir = value;
        } else if (arg == "--threads") {
            // Clamped to at least 1, because run_jobs with no threads would return without running
            // a job: 0 and -3 both become 1.
            options.threads = static_cast<unsigned>(std::max(1, std::stoi(value)));
        } else {
            throw std::invalid_argument("unknown option " + std::string(arg));
        }
    }
    return options;
}

// Builds the gate's settings through the render tool's own render_settings, so that the rule and
// the --set pairs are read the same way here as there. run calls it once per rule, and the jobs
// keep copies of the result.
GateSettings settings_for(const Options& options, LimiterRule rule) {
    render::RenderOptions render_options;
    render_options.rule = rule;
    render_options.settings = options.settings;
    return render::render_settings(render_options, RATE, 1);
}

// Runs every job on `threads` threads.
void run_jobs(const std::vector<std::function<void()>>& jobs, unsigned threads) {
    // Index of the next job to hand out. Each next++ is atomic, so no two threads get the same
    // index. It ends past the number of jobs, because every thread draws one index too many before
    // it stops: 3 jobs on 2 threads leave it at 5.
    std::atomic<std::size_t> next{0};
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < threads; ++t) {
        pool.emplace_back([&] {
            for (std::size_t j = next++; j < jobs.size(); j = next++) {
                jobs[j]();
            }
        });
    }
    // Joining before returning keeps jobs and next alive while the threads refer to them, and
    // makes what the jobs wrote visible to the caller, which then reads the results without a
    // lock.
    for (std::thread& thread : pool) {
        thread.join();
    }
}

// One rule's figures. programs has a fixed slot for each program, at the same index under each
// rule. events is filled in whatever order the renders finish and is sorted by run afterwards.
struct Results {
    std::vector<EventFigures> events;
    std::vector<ProgramFigures> programs;
};

// The sign is always printed, so 12 gives "+12" and 0 gives "+0".
std::string level_text(double db) {
    char text[16];
    std::snprintf(text, sizeof text, "%+.0f", db);
    return text;
}

// Rounded to a whole number for display, with "0" when there is nothing to count. Goals must be
// judged by percent_of instead: 123 of 130 prints as "95" but is 94.6 %, which misses a goal of 95
// %.
std::string percent(std::size_t part, std::size_t whole) {
    char text[32];
    std::snprintf(text, sizeof text, "%.0f", whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole));
    return text;
}

// Unrounded. An empty group gives 0, so a goal of the form "at least so many percent" is not met
// when there are no events to judge.
double percent_of(std::size_t part, std::size_t whole) {
    return whole == 0 ? 0.0 : 100.0 * static_cast<double>(part) / static_cast<double>(whole);
}

// Median and worst (highest) of energy changes.
std::string median_worst(std::vector<double> values) {
    if (values.empty()) {
        return "-";
    }
    // Taken by value, so sorting leaves the caller's list as it was. For an even count the median
    // is the upper of the two middle values: -40, -35, -30, -20 prints as "-30.0 (-20.0)".
    std::sort(values.begin(), values.end());
    char text[48];
    std::snprintf(text, sizeof text, "%.1f (%.1f)", values[values.size() / 2], values.back());
    return text;
}
// Median and worst (lowest) of energy changes that should stay near 0.
std::string median_lowest(std::vector<double> values) {
    if (values.empty()) {
        return "-";
    }
    // The same sorting and median as in median_worst, but the first value is the bad one here,
    // since a loss is what counts against a burst: -2.0, -0.5, -0.1 prints as "-0.5 (-2.0)".
    std::sort(values.begin(), values.end());
    char text[48];
    std::snprintf(text, sizeof text, "%.1f (%.1f)", values[values.size() / 2], values.front());
    return text;
}

// Returns a std::string so that callers can pass c_str() to printf, which needs a terminated
// string.
std::string rule_text(LimiterRule rule) { return std::string(limiter_rule_name(rule)); }

// What happened to the cries of one kind and half at the levels in [low_db, high_db].
struct CryCount {
    std::size_t n = 0;
    // whole and last are counted independently, so a cry may be in one, both or neither.
    std::size_t whole = 0;
    std::size_t last = 0;
    std::size_t jumping = 0;
    // The single values are kept as well as the count, because a median cannot be had from counts,
    // and goals_for joins two of these lists.
    std::vector<double> jump_left_db;
};

// Both bounds are inclusive. Passing the same level twice picks one level by exact comparison, so
// relative_db has to hold the very value in the level tables. Callers use 1e9 and -1e9 for an open
// end.
CryCount count_cries(const Results& r, EventKind kind, Half half, double low_db, double high_db) {
    CryCount c;
    for (const EventFigures& e : r.events) {
        if (e.kind != kind || e.half != half || e.relative_db < low_db || e.relative_db > high_db) {
            continue;
        }
        ++c.n;
        // The figures are energy changes, negative for a cut, hence the minus sign: -20.0 dB
        // counts as cut and -19.9 dB does not.
        c.whole += e.whole_db <= -SCREAM_CUT_DB ? 1 : 0;
        c.last += e.last_db <= -SCREAM_CUT_DB ? 1 : 0;
        c.jumping += e.jump_left_db > JUMP_LEFT_GOAL_DB ? 1 : 0;
        c.jump_left_db.push_back(e.jump_left_db);
    }
    return c;
}

// Percentages for the whole cry and for its end, such as "95 / 91". With no cries it reads "0 /
// 0", where jump_cell prints "-".
std::string cut_cell(const CryCount& c) { return percent(c.whole, c.n) + " / " + percent(c.last, c.n); }

// Median (highest) of the jumps left, then how many are over the goal.
std::string jump_cell(const CryCount& c) {
    if (c.n == 0) {
        return "-";
    }
    // Sorted in a copy, since the count is const. Jumps of 4, -2 and 1 dB print as "+1.0 (+4.0),
    // 1": the median, the highest, and one over 3 dB.
    std::vector<double> v = c.jump_left_db;
    std::sort(v.begin(), v.end());
    char text[64];
    std::snprintf(text, sizeof text, "%+.1f (%+.1f), %zu", v[v.size() / 2], v.back(), c.jumping);
    return text;
}

double blocks_touched_percent(const ProgramFigures& f) {
    // The divisor is at least 1, so a program with no armed blocks does not divide by zero.
    return 100.0 * static_cast<double>(f.blocks_cut) / static_cast<double>(std::max<std::size_t>(1, f.armed_blocks));
}

// At most one cut in each ten minutes begun.
std::size_t cuts_allowed(const ProgramFigures& f) {
    // Rounds up, so a ten minutes that has only begun allows its cut: 600 s allows 1, 601 s allows
    // 2. The floor of 1 s keeps a program with no armed time at 1 rather than 0.
    return static_cast<std::size_t>(std::ceil(std::max(f.armed_s, 1.0) / GOAL_CUT_EVERY_S));
}

// One line of the goals table for one rule and half. print_goals takes text from the first column
// only, so a goal must have the same text and place in every column.
struct Goal {
    std::string text;
    std::string measured;
    // Empty for a line that only reports.
    std::optional<bool> met;
};

// Judges one rule on one half. The goals are pushed in a fixed order, and the three about programs
// are left out if the half has none. run refuses a half without programs, which keeps the columns
// equally long.
std::vector<Goal> goals_for(const Results& r, Half half) {
    std::vector<Goal> goals;
    char text[160];
    // An upper bound of 1e9 stands for "and over", so levels added above the present ones are
    // counted too.
    const CryCount high = count_cries(r, EventKind::scream, half, 16.0, 1e9);
    goals.push_back({"screams at +16 dB and over cut whole >= 95 %", percent(high.whole, high.n) + " % of " +
                         std::to_string(high.n), percent_of(high.whole, high.n) >= 95.0});
    goals.push_back({"... and in their last 80 ms >= 90 %", percent(high.last, high.n) + " %",
                     percent_of(high.last, high.n) >= 90.0});
    // Equal bounds take in the +12 dB level alone, so the easier, louder screams cannot hide a
    // miss here.
    const CryCount at12 = count_cries(r, EventKind::scream, half, 12.0, 12.0);
    goals.push_back({"screams at +12 dB cut whole >= 80 %", percent(at12.whole, at12.n) + " % of " +
                         std::to_string(at12.n), percent_of(at12.whole, at12.n) >= 80.0});
    const CryCount cries = count_cries(r, EventKind::long_cry, half, -1e9, 1e9);
    goals.push_back({"long cries cut whole >= 90 %", percent(cries.whole, cries.n) + " % of " +
                         std::to_string(cries.n), percent_of(cries.whole, cries.n) >= 90.0});
    // count_cries handles one kind at a time, so the long cries are added to the screams by hand.
    // Only n, jumping and jump_left_db are joined; whole and last still describe the screams alone
    // and must not be read from this sum.
    CryCount jumping = count_cries(r, EventKind::scream, half, 12.0, 1e9);
    const CryCount cry_jumps = count_cries(r, EventKind::long_cry, half, 12.0, 1e9);
    jumping.n += cry_jumps.n;
    jumping.jumping += cry_jumps.jumping;
    jumping.jump_left_db.insert(jumping.jump_left_db.end(), cry_jumps.jump_left_db.begin(),
                                cry_jumps.jump_left_db.end());
    // max_element on an empty list returns its end, which must not be dereferenced, so no cries
    // gives 0.
    const double worst_jump =
        jumping.jump_left_db.empty() ? 0.0 : *std::max_element(jumping.jump_left_db.begin(), jumping.jump_left_db.end());
    std::snprintf(text, sizeof text, "%zu of %zu over, worst %+.1f dB", jumping.jumping, jumping.n, worst_jump);
    goals.push_back({"jump left <= +3 dB, every scream and long cry at +12 dB and over", text, jumping.jumping == 0});
    // These start far beyond the expected figures, so that the first event replaces them. A tone
    // is worst at its highest value and a burst at its lowest, hence the opposite signs.
    double tone_whole = -1e9;
    double tone_last = -1e9;
    double burst = 1e9;
    std::size_t tones = 0;
    std::size_t tones_over = 0;
    std::size_t bursts = 0;
    std::size_t bursts_under = 0;
    for (const EventFigures& e : r.events) {
        if (e.half != half) {
            continue;
        }
        if (e.kind == EventKind::steady_tone && e.relative_db >= 12.0) {
            ++tones;
            // A tone counts once even if both figures are over: -35 dB whole with -28 dB in the
            // tail is one tone over. The two worst values are tracked apart and may come from
            // different tones.
            tones_over += e.whole_db > -30.0 || e.last_db > -30.0 ? 1 : 0;
            tone_whole = std::max(tone_whole, e.whole_db);
            tone_last = std::max(tone_last, e.last_db);
        } else if (e.kind == EventKind::noise_burst || e.kind == EventKind::tone_burst) {
            // Both kinds of burst are pooled here, at whatever level they were placed;
            // print_tables shows them in separate columns.
            ++bursts;
            bursts_under += e.whole_db < -1.0 ? 1 : 0;
            burst = std::min(burst, e.whole_db);
        }
    }
    std::snprintf(text, sizeof text, "%zu of %zu over, worst %.1f / %.1f dB", tones_over, tones, tone_whole, tone_last);
    goals.push_back({"steady tones at +12 dB and over, whole / tail <= -30 dB", text, tones_over == 0});
    std::snprintf(text, sizeof text, "%zu of %zu under, worst %.1f dB", bursts_under, bursts, burst);
    goals.push_back({"bursts >= -1 dB", text, bursts_under == 0});
    // These point into r.programs, which is not changed here, and remain null until the first
    // program of this half is seen. The comparisons are strict, so the earlier program is kept on
    // a tie.
    const ProgramFigures* most_touched = nullptr;
    const ProgramFigures* worst_residual = nullptr;
    const ProgramFigures* most_cuts = nullptr;
    std::size_t over_touched = 0;
    std::size_t over_residual = 0;
    std::size_t over_cuts = 0;
    std::size_t tracks = 0;
    for (const ProgramFigures& f : r.programs) {
        if (f.half != half) {
            continue;
        }
        ++tracks;
        over_touched += blocks_touched_percent(f) > 1.0 ? 1 : 0;
        over_residual += f.residual_db > -30.0 ? 1 : 0;
        over_cuts += f.cuts > cuts_allowed(f) ? 1 : 0;
        if (most_touched == nullptr || blocks_touched_percent(f) > blocks_touched_percent(*most_touched)) {
            most_touched = &f;
        }
        if (worst_residual == nullptr || f.residual_db > worst_residual->residual_db) {
            worst_residual = &f;
        }
        // Compared as cuts per ten minutes, not as plain counts, so that long programs do not look
        // worse for their length: 2 cuts in 20 min (1.0) outrank 3 in 60 min (0.5).
        if (most_cuts == nullptr || 600.0 * static_cast<double>(f.cuts) / std::max(1.0, f.armed_s) >
                                        600.0 * static_cast<double>(most_cuts->cuts) / std::max(1.0, most_cuts->armed_s)) {
            most_cuts = &f;
        }
    }
    // Without a program in this half the three pointers are still null and must not be read.
    if (tracks > 0) {
        std::snprintf(text, sizeof text, "%zu of %zu over, worst %.2f %% (%s)", over_touched, tracks,
                      blocks_touched_percent(*most_touched), most_touched->name.c_str());
        goals.push_back({"every music and dialogue track: blocks touched <= 1 %", text, over_touched == 0});
        std::snprintf(text, sizeof text, "%zu of %zu over, worst %.1f dB (%s)", over_residual, tracks,
                      worst_residual->residual_db, worst_residual->name.c_str());
        goals.push_back({"... residual <= -30 dB", text, over_residual == 0});
        std::snprintf(text, sizeof text, "%zu of %zu over, worst %zu in %.1f min (%s)", over_cuts, tracks,
                      most_cuts->cuts, most_cuts->armed_s / 60.0, most_cuts->name.c_str());
        goals.push_back({"... at most one cut per ten minutes (begun)", text, over_cuts == 0});
    }
    std::string below;
    // Levels under +12 dB have no goal and are gathered in one line, each as its level and a
    // cut_cell, such as "+8 dB 60 / 40". The empty optional makes print_goals show neither ok nor
    // MISSED.
    for (const double level : SCREAM_LEVELS_DB) {
        if (level < 12.0) {
            const CryCount c = count_cries(r, EventKind::scream, half, level, level);
            below += (below.empty() ? "" : ", ") + level_text(level) + " dB " + cut_cell(c);
        }
    }
    goals.push_back({"below +12 dB: screams cut whole / last 80 ms, % (reported)", below, std::nullopt});
    return goals;
}

// Prints the heading while it collects the columns, so both follow the same order: rules as the
// map sorts them, not as listed in the options, and the halves within each rule.
void print_goals(const std::map<LimiterRule, Results>& results, const std::vector<Half>& halves) {
    std::printf("\nGoals, each rule on each half (ok: met, MISSED: not met):\n\n| goal |");
    std::vector<std::vector<Goal>> columns;
    for (const auto& [rule, r] : results) {
        for (const Half half : halves) {
            std::printf(" %s, %s |", rule_text(rule).c_str(), half_name(half));
            columns.push_back(goals_for(r, half));
        }
    }
    std::printf("\n|---|");
    for (std::size_t i = 0; i < columns.size(); ++i) {
        std::printf("---|");
    }
    std::printf("\n");
    // Goals are rows and rule with half are columns, while goals_for yields a whole column, so the
    // table is collected first and then read across.
    for (std::size_t g = 0; g < columns.front().size(); ++g) {
        std::printf("| %s |", columns.front()[g].text.c_str());
        for (const std::vector<Goal>& column : columns) {
            const Goal& goal = column[g];
            // The first test asks whether there is a verdict at all, the second what it is.
            // Testing only the optional would print ok for a missed goal.
            std::printf(" %s%s |", goal.measured.c_str(), !goal.met ? "" : *goal.met ? ": ok" : ": MISSED");
        }
        std::printf("\n");
    }
}

// Each table prints a heading, a separator row and then one row per rule and half. Markdown needs
// the same number of cells in all three, so a new column has to be added in each place.
void print_tables(const std::map<LimiterRule, Results>& results, const std::vector<Half>& halves) {
    print_goals(results, halves);

    std::printf("\nScreams cut by 20 dB or more, whole / last 80 ms, in %%, by the scream's loudest 50 ms in 1-5 kHz "
                "over the program's 3 s level there:\n\n| rule | half | screams |");
    for (const double level : SCREAM_LEVELS_DB) {
        std::printf(" %s dB |", level_text(level).c_str());
    }
    std::printf(" +4 dB and over | +16 dB and over |\n|---|---|---|");
    // The two extra cells are for the summary columns after the single levels.
    for (std::size_t i = 0; i < std::size(SCREAM_LEVELS_DB) + 2; ++i) {
        std::printf("---|");
    }
    std::printf("\n");
    for (const auto& [rule, r] : results) {
        for (const Half half : halves) {
            // The largest number of screams found at one level, printed as "N a level", so that a
            // reader can see how many events a percentage rests on.
            std::size_t per_level = 0;
            std::string cells;
            for (const double level : SCREAM_LEVELS_DB) {
                const CryCount c = count_cries(r, EventKind::scream, half, level, level);
                per_level = std::max(per_level, c.n);
                cells += " " + cut_cell(c) + " |";
            }
            std::printf("| %s | %s | %zu a level |%s %s | %s |\n", rule_text(rule).c_str(), half_name(half), per_level,
                        cells.c_str(), cut_cell(count_cries(r, EventKind::scream, half, 4.0, 1e9)).c_str(),
                        cut_cell(count_cries(r, EventKind::scream, half, 16.0, 1e9)).c_str());
        }
    }

    std::printf("\nJump left: each scream's loudest 50 ms in 1-5 kHz after the limiter over the program's 3 s level "
                "there, in dB: median (highest), and how many are over +3 dB:\n\n| rule | half |");
    for (const double level : SCREAM_LEVELS_DB) {
        std::printf(" %s dB |", level_text(level).c_str());
    }
    std::printf(" +12 dB and over |\n|---|---|");
    // One extra cell here, since this table has a single summary column.
    for (std::size_t i = 0; i < std::size(SCREAM_LEVELS_DB) + 1; ++i) {
        std::printf("---|");
    }
    std::printf("\n");
    for (const auto& [rule, r] : results) {
        for (const Half half : halves) {
            std::string cells;
            for (const double level : SCREAM_LEVELS_DB) {
                cells += " " + jump_cell(count_cries(r, EventKind::scream, half, level, level)) + " |";
            }
            std::printf("| %s | %s |%s %s |\n", rule_text(rule).c_str(), half_name(half), cells.c_str(),
                        jump_cell(count_cries(r, EventKind::scream, half, 12.0, 1e9)).c_str());
        }
    }

    std::printf("\nLong cries (2 to 4 s: long recordings, or cries of one source joined with gaps of 0.1 to 0.2 s), "
                "cut by 20 dB or more, whole / last 80 ms, in %%; jump left in dB, median (highest), how many over "
                "+3 dB:\n\n| rule | half | cries |");
    for (const double level : LONG_CRY_LEVELS_DB) {
        std::printf(" %s dB |", level_text(level).c_str());
    }
    std::printf(" all | jump left, all |\n|---|---|---|");
    for (std::size_t i = 0; i < std::size(LONG_CRY_LEVELS_DB) + 2; ++i) {
        std::printf("---|");
    }
    std::printf("\n");
    for (const auto& [rule, r] : results) {
        for (const Half half : halves) {
            std::size_t per_level = 0;
            std::string cells;
            for (const double level : LONG_CRY_LEVELS_DB) {
                const CryCount c = count_cries(r, EventKind::long_cry, half, level, level);
                per_level = std::max(per_level, c.n);
                cells += " " + cut_cell(c) + " |";
            }
            // Counted afresh over all levels rather than put together from the cells, because
            // neither rounded percentages nor medians can be combined.
            const CryCount all = count_cries(r, EventKind::long_cry, half, -1e9, 1e9);
            std::printf("| %s | %s | %zu a level |%s %s | %s |\n", rule_text(rule).c_str(), half_name(half), per_level,
                        cells.c_str(), cut_cell(all).c_str(), jump_cell(all).c_str());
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
                    // Splits the tones at 10 dB into the two groups the heading calls +6 dB and
                    // +18 dB. A tone at another level would land silently in one of them, so new
                    // levels need columns of their own.
                    const int at = e.relative_db > 10.0 ? 1 : 0;
                    tone_whole[at].push_back(e.whole_db);
                    tone_last[at].push_back(e.last_db);
                } else if (e.kind == EventKind::noise_burst) {
                    noise.push_back(e.whole_db);
                } else if (e.kind == EventKind::tone_burst) {
                    bursts.push_back(e.whole_db);
                }
            }
            std::printf("| %s | %s | %s | %s | %s | %s | %s | %s |\n", rule_text(rule).c_str(), half_name(half),
                        median_worst(tone_whole[0]).c_str(), median_worst(tone_last[0]).c_str(),
                        median_worst(tone_whole[1]).c_str(), median_worst(tone_last[1]).c_str(),
                        median_lowest(noise).c_str(), median_lowest(bursts).c_str());
        }
    }

    std::printf("\nPrograms alone (calibrated on their first 30 s): residual (dB), armed blocks touched (%%), "
                "cuts (per 10 min):\n\n| program | half | kind |");
    for (const auto& [rule, r] : results) {
        std::printf(" %s |", rule_text(rule).c_str());
    }
    std::printf("\n|---|---|---|");
    for (std::size_t i = 0; i < results.size(); ++i) {
        std::printf("---|");
    }
    std::printf("\n");
    // Names, halves and kinds come from the first rule's list. Index p means the same program
    // under each rule, because run stores the figures of programs[p] in slot p.
    const std::vector<ProgramFigures>& first = results.begin()->second.programs;
    for (std::size_t p = 0; p < first.size(); ++p) {
        std::printf("| %s | %s | %s |", first[p].name.c_str(), half_name(first[p].half),
                    first[p].kind == Kind::music ? "music" : "dialogue");
        for (const auto& [rule, r] : results) {
            const ProgramFigures& f = r.programs[p];
            // The rate uses at least 1 s of armed time to avoid dividing by zero. 2 cuts in 1500 s
            // print as "2 (0.8)".
            std::printf(" %.1f dB, %.2f %%, %zu (%.1f) |", f.residual_db, blocks_touched_percent(f), f.cuts,
                        600.0 * static_cast<double>(f.cuts) / std::max(1.0, f.armed_s));
        }
        std::printf("\n");
    }
}

// One line per event and rule, in the order run sorted them. The heading and the fields below are
// written separately and must keep the same order.
void write_events(const std::string& path, const std::map<LimiterRule, Results>& results) {
    std::ofstream out(path);
    out << "rule\thalf\tkind\tname\tprogram\trelative_db\twhole_db\tlast_db\tjump_left_db\n";
    for (const auto& [rule, r] : results) {
        for (const EventFigures& e : r.events) {
            out << limiter_rule_name(rule) << '\t' << half_name(e.half) << '\t' << event_kind_name(e.kind) << '\t'
                << e.name << '\t' << e.program << '\t' << e.relative_db << '\t' << e.whole_db << '\t' << e.last_db
                << '\t' << e.jump_left_db << '\n';
        }
    }
}

void write_cuts(const std::string& path, const std::map<LimiterRule, Results>& results) {
    std::ofstream out(path);
    out << "rule\thalf\tprogram\tstart_s\tend_s\n";
    for (const auto& [rule, r] : results) {
        for (const ProgramFigures& f : r.programs) {
            // One line per cut, so a program without cuts does not appear under that rule.
            for (const auto& [start_s, end_s] : f.cut_spans_s) {
                out << limiter_rule_name(rule) << '\t' << half_name(f.half) << '\t' << f.name << '\t' << start_s << '\t'
                    << end_s << '\n';
            }
        }
    }
}

void write_floats(const std::string& path, const std::vector<float>& x) {
    std::ofstream out(path, std::ios::binary);
    // Writes the floats as they lie in memory, without a header, so a reader has to know the rate
    // and the machine's byte order.
    out.write(reinterpret_cast<const char*>(x.data()), static_cast<std::streamsize>(x.size() * sizeof(float)));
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
        // The number in the file name is the index column in programs.tsv, which ties the two
        // together.
        write_floats(dir + "/program-" + std::to_string(p) + ".f32", programs[p].samples);
    }
    std::ofstream event_index(dir + "/events.tsv");
    event_index << "mix\thalf\tprogram\tkind\tname\trelative_db\tprogram_db\tstart\tframes\n";
    for (std::size_t m = 0; m < mixes.size(); ++m) {
        const Mix& mix = mixes[m];
        // Silence as long as the mix, with the events copied in at their places. Copying replaces
        // what is there, so events must not overlap, and each must end within mix.frames or the
        // copy would run past the buffer.
        std::vector<float> events(mix.frames, 0.0F);
        for (const Event& e : mix.events) {
            std::copy(e.samples.begin(), e.samples.end(), events.begin() + static_cast<std::ptrdiff_t>(e.start));
            event_index << m << '\t' << half_name(mix.program->half) << '\t' << mix.program->name << '\t'
                        << event_kind_name(e.kind) << '\t' << e.name << '\t' << e.relative_db << '\t'
                        << e.program_db << '\t' << e.start << '\t' << e.samples.size() << '\n';
        }
        // mix.first is an offset into the program, while an event's start counts from the
        // beginning of the mix. With first at 48000 and start at 100, the event lands on program
        // sample 48100.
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
        // Skipped before loading, so the files of a half that was not asked for are not read.
        if (std::find(options.halves.begin(), options.halves.end(), entry.half) == options.halves.end()) {
            continue;
        }
        std::vector<float> x = load_entry(options.files_dir, options.prepared_dir, entry);
        if (entry.kind == Kind::scream) {
            screams[entry.half].push_back({entry.package + ":" + entry.label, trimmed(x)});
            continue;
        }
        // Lines with the same label and half belong to one track. The half is part of the key so
        // that a label used in both halves gives two programs and the material stays apart.
        const auto same = std::find_if(tracks.begin(), tracks.end(), [&](const auto& track) {
            return track.first->label == entry.label && track.first->half == entry.half;
        });
        // The first entry of a track stands for it: make_program and the join below use that
        // entry, not those of later lines.
        if (same == tracks.end()) {
            tracks.push_back({&entry, {std::move(x)}});
        } else {
            same->second.push_back(std::move(x));
        }
    }
    for (auto& [entry, lines] : tracks) {
        // A lone line with Join::pauses has nothing to be joined to and is moved in as it is.
        // Other cases go through joined, even a single line.
        programs.push_back(make_program(
            *entry, lines.size() == 1 && entry->join == Join::pauses ? std::move(lines.front()) : joined(lines, entry->join)));
    }
    std::vector<Mix> mixes;
    for (const Half half : options.halves) {
        // Pointers into programs, which is complete by now. Adding to it later could move its
        // elements and leave these and the mixes' program pointers dangling.
        std::vector<const Program*> own;
        for (const Program& p : programs) {
            if (p.half == half) {
                own.push_back(&p);
            }
        }
        // The index operator creates an empty list for a half that had no screams, so this test
        // covers that case too.
        if (own.empty() || screams[half].empty()) {
            throw std::runtime_error(std::string("the ") + half_name(half) + " half needs programs and screams");
        }
        // Long cries are made from this half's own screams, so none cross over. The mixes are
        // built once, before the loop over the rules, so each rule is judged on the same ones.
        for (Mix& mix : build_mixes(own, screams[half], long_cries(screams[half]), SEED + static_cast<unsigned>(half))) {
            mixes.push_back(std::move(mix));
        }
    }
    // Ends here without rendering, so --events and --cuts write nothing when given with --dump.
    if (options.dump_dir) {
        dump(*options.dump_dir, programs, mixes);
        return 0;
    }
    std::map<LimiterRule, Results> results;
    std::mutex lock;
    // With their cost in frames rendered: the longest start first, so that no
    // long render is left to run alone at the end.
    std::vector<std::pair<std::size_t, std::function<void()>>> costed;
    for (const LimiterRule rule : options.rules) {
        const GateSettings settings = settings_for(options, rule);
        // A reference into a std::map stays valid when further rules are inserted, which lets the
        // jobs hold it until they run.
        Results& r = results[rule];
        // Sized before the jobs exist: each one writes its own slot, so they need no lock, and the
        // vector must not be resized while they run.
        r.programs.resize(programs.size());
        for (std::size_t p = 0; p < programs.size(); ++p) {
            costed.emplace_back(programs[p].samples.size(),
                                [&, settings, p] { r.programs[p] = render_program(programs[p], settings); });
        }
        for (const Mix& mix : mixes) {
            // A mix is weighted at three times its frames, so one of 40 frames (120) starts before
            // a program of 100.
            costed.emplace_back(3 * mix.frames, [&, settings] {
                std::vector<EventFigures> figures = render_mix(mix, settings);
                // Taken after the render, so threads wait for each other only while appending. The
                // figures of one mix stay together, but the order of the mixes depends on timing.
                const std::lock_guard guard(lock);
                r.events.insert(r.events.end(), figures.begin(), figures.end());
            });
        }
    }
    std::stable_sort(costed.begin(), costed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::function<void()>> jobs;
    for (auto& [cost, job] : costed) {
        jobs.push_back(std::move(job));
    }
    // Goes to stderr, so that stdout holds nothing but the Markdown.
    std::fprintf(stderr, "quality_bench: %zu programs, %zu mixes, %zu renders on %u threads\n", programs.size(),
                 mixes.size(), jobs.size(), options.threads);
    run_jobs(jobs, options.threads);
    for (auto& [rule, r] : results) {
        // Undoes the order in which the threads finished, so that the events file does not depend
        // on it.
        std::sort(r.events.begin(), r.events.end(), [](const EventFigures& a, const EventFigures& b) {
            return std::tie(a.half, a.program, a.kind, a.name, a.relative_db) <
                   std::tie(b.half, b.program, b.kind, b.name, b.relative_db);
        });
    }
    print_tables(results, options.halves);
    if (options.events_file) {
        write_events(*options.events_file, results);
    }
    if (options.cuts_file) {
        write_cuts(*options.cuts_file, results);
    }
    return 0;
}

}  // namespace
}  // namespace hushkeel::quality

// Exit code 2 stands for bad arguments and 1 for other failures. std::invalid_argument must be
// caught first: it derives from std::exception, and handlers are tried in order.
int main(int argc, char** argv) {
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
