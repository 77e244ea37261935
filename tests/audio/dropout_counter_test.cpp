#include "audio/dropout_counter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <initializer_list>
#include <random>
#include <set>
#include <vector>

namespace hushkeel {
namespace {

constexpr double RATE = 48000.0;
constexpr std::size_t BLOCK = 256;
constexpr double PERIOD_S = static_cast<double>(BLOCK) / RATE;
constexpr int BLOCKS = 3000;  // 16 s

// MME as the engine opens it: host buffers of 1280 frames, five blocks each,
// eight of them queued each way (the stream's latency: about 373 ms).
constexpr int BLOCKS_PER_HOST_BUFFER = 5;
constexpr double HOST_PERIOD_S = BLOCKS_PER_HOST_BUFFER * PERIOD_S;
constexpr double MME_BUFFERING_S = 2 * 7 * HOST_PERIOD_S;
// Where PortAudio's clock stood when the stream started.
constexpr double MME_CLOCK_AT_START_S = 5000.0;

struct Case {
    const char* what;
    // The times of callback n, given the time a perfect stream would show.
    std::function<CallbackTime(int n, double ideal_s)> time;
    std::set<int> flagged;
    std::uint64_t dropouts;
    double buffering_s = 0.0;
};

int lost_before(int n, std::initializer_list<int> at) {
    return static_cast<int>(std::count_if(at.begin(), at.end(), [n](int cycle) { return n >= cycle; }));
}

// A clock read by the host, and the same time as the callback's arrival.
CallbackTime both(double s) { return {s, s}; }

TEST(DropoutCounter, CountsGapsInTheStreamClockAndFlaggedBlocksOnce) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> jitter(0.0, 0.45 * PERIOD_S);
    // On a stream with output MME tells the time a block will play, from the
    // device's play position read as each host buffer is handled, coarse by
    // up to a millisecond, and a block more for each block cut from it.
    std::vector<double> position_jitter_s(BLOCKS / BLOCKS_PER_HOST_BUFFER + 1);
    std::uniform_real_distribution<double> position_jitter(0.0, 0.001);
    for (double& jitter_s : position_jitter_s) {
        jitter_s = position_jitter(rng);
    }
    const auto mme_output_time_s = [&](int n, double ideal_s) {
        return MME_CLOCK_AT_START_S + MME_BUFFERING_S / 2 + ideal_s +
               position_jitter_s[static_cast<std::size_t>(n / BLOCKS_PER_HOST_BUFFER)];
    };
    // A stream without output has no time from MME: its callbacks arrive in
    // a quick run of five when the device is done with a host buffer and
    // MME's thread wakes, a few milliseconds late at most.
    std::vector<double> wake_s(BLOCKS / BLOCKS_PER_HOST_BUFFER + 1);
    std::uniform_real_distribution<double> wake_jitter(0.0, 0.003);
    for (double& wake : wake_s) {
        wake = wake_jitter(rng);
    }
    const auto mme_arrival_s = [&](int n, double ideal_s) {
        const int in_buffer = n % BLOCKS_PER_HOST_BUFFER;
        const double done_s = ideal_s - in_buffer * PERIOD_S + HOST_PERIOD_S;
        return MME_CLOCK_AT_START_S + done_s + wake_s[static_cast<std::size_t>(n / BLOCKS_PER_HOST_BUFFER)] +
               0.0002 * in_buffer;
    };
    // Host buffers 300 to 305 fall due while the callback thread is held for
    // 150 ms; it then handles them one after another, 1 ms apiece.
    const auto held_then_caught_up_s = [&](int n, double ideal_s) {
        const double normal_s = mme_arrival_s(n, ideal_s);
        const double held_from_s = mme_arrival_s(300 * BLOCKS_PER_HOST_BUFFER, 300 * HOST_PERIOD_S);
        const double released_s = held_from_s + 0.150;
        if (normal_s < held_from_s || normal_s >= released_s) {
            return normal_s;
        }
        return released_s + 0.001 * (n / BLOCKS_PER_HOST_BUFFER - 300) + 0.0002 * (n % BLOCKS_PER_HOST_BUFFER);
    };
    const std::vector<Case> cases{
        {"a perfect clock", [](int, double t) { return both(t); }, {}, 0},
        {"a clock that starts late", [](int, double t) { return both(100.0 + t); }, {}, 0},
        {"callbacks late by up to half a block", [&](int, double t) { return both(t + jitter(rng)); }, {}, 0},
        // Four blocks served at once, as some hosts do: each is called when the last is due.
        {"callbacks in bursts of four", [](int n, double t) { return both(t + (3 - n % 4) * PERIOD_S); }, {}, 0},
        {"a device 200 ppm slower than its rate", [](int, double t) { return both(t * 1.0002); }, {}, 0},
        {"one lost cycle", [](int n, double t) { return both(t + lost_before(n, {1000}) * PERIOD_S); }, {}, 1},
        {"three lost cycles, bursts between",
         [](int n, double t) {
             return both(t + (3 - n % 4) * PERIOD_S + lost_before(n, {700, 1500, 2300}) * PERIOD_S);
         },
         {},
         3},
        {"a lost cycle the host also flagged",
         [](int n, double t) { return both(t + lost_before(n, {1000}) * PERIOD_S); },
         {1000},
         1},
        {"flagged blocks without a gap", [](int, double t) { return both(t); }, {10, 2000}, 2},
        {"the host's clock is followed, not the arrival, though it reads 0 at first",
         [](int n, double t) { return CallbackTime{t, t + (n > 1000 ? 1.0 : 0.0)}; },
         {},
         0},
        // MME on a stream with output: the time each block will play.
        {"MME, steady", [&](int n, double t) { return CallbackTime{mme_output_time_s(n, t), 0.0}; }, {}, 0,
         MME_BUFFERING_S},
        {"MME, a host buffer lost that the driver never flagged",
         [&](int n, double t) {
             return CallbackTime{mme_output_time_s(n, t) + lost_before(n, {1500}) * HOST_PERIOD_S, 0.0};
         },
         {},
         1,
         MME_BUFFERING_S},
        // PortAudio hands the host buffer's flags to each of its five blocks.
        {"MME, an output underflow flagged and caught up",
         [&](int n, double t) {
             return CallbackTime{mme_output_time_s(n, t) + lost_before(n, {1500}) * 7 * HOST_PERIOD_S, 0.0};
         },
         {1500, 1501, 1502, 1503, 1504},
         1,
         MME_BUFFERING_S},
        // MME on a stream without output keeps no time at all: the callbacks' arrival serves.
        {"MME without output, steady", [&](int n, double t) { return CallbackTime{0.0, mme_arrival_s(n, t)}; }, {},
         0, MME_BUFFERING_S},
        {"MME without output, two host buffers lost",
         [&](int n, double t) {
             return CallbackTime{0.0, mme_arrival_s(n, t) + lost_before(n, {800, 2200}) * HOST_PERIOD_S};
         },
         {},
         2,
         MME_BUFFERING_S},
        {"MME without output, the callback held within the buffering loses nothing",
         [&](int n, double t) { return CallbackTime{0.0, held_then_caught_up_s(n, t)}; },
         {},
         0,
         MME_BUFFERING_S},
        {"no clock at all, two flagged blocks", [](int, double) { return CallbackTime{}; }, {500, 1500}, 2},
        {"a run of flagged blocks is one loss", [](int, double t) { return both(t); }, {500, 501, 502, 503}, 1},
    };
    for (const Case& c : cases) {
        DropoutCounter counter(RATE, BLOCK, c.buffering_s);
        for (int n = 0; n < BLOCKS; ++n) {
            counter.observe(c.time(n, n * PERIOD_S), BLOCK, c.flagged.count(n) > 0);
        }
        EXPECT_EQ(counter.count(), c.dropouts) << c.what;
    }
}

}  // namespace
}  // namespace hushkeel
