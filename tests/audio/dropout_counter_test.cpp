#include "audio/dropout_counter.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <random>
#include <set>
#include <vector>

namespace hushkeel {
namespace {

constexpr double RATE = 48000.0;
constexpr std::size_t BLOCK = 256;
constexpr double PERIOD_S = static_cast<double>(BLOCK) / RATE;
constexpr int BLOCKS = 3000;  // 16 s

struct Case {
    const char* what;
    // The clock at callback n, given the time a perfect stream would show.
    std::function<double(int n, double ideal_s)> clock;
    std::set<int> flagged;
    std::uint64_t dropouts;
};

TEST(DropoutCounter, CountsGapsInTheStreamClockAndFlaggedBlocksOnce) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> jitter(0.0, 0.45 * PERIOD_S);
    const auto lost_cycles_before = [](int n, std::initializer_list<int> at) {
        int lost = 0;
        for (const int cycle : at) {
            lost += n >= cycle ? 1 : 0;
        }
        return lost;
    };
    const std::vector<Case> cases{
        {"a perfect clock", [](int, double t) { return t; }, {}, 0},
        {"a clock that starts late", [](int, double t) { return 100.0 + t; }, {}, 0},
        {"callbacks late by up to half a block", [&](int, double t) { return t + jitter(rng); }, {}, 0},
        // Four blocks served at once, as some hosts do: each is called when the last is due.
        {"callbacks in bursts of four", [](int n, double t) { return t + (3 - n % 4) * PERIOD_S; }, {}, 0},
        {"a device 200 ppm slower than its rate", [](int, double t) { return t * 1.0002; }, {}, 0},
        {"one lost cycle", [&](int n, double t) { return t + lost_cycles_before(n, {1000}) * PERIOD_S; }, {}, 1},
        {"three lost cycles, bursts between",
         [&](int n, double t) { return t + (3 - n % 4) * PERIOD_S + lost_cycles_before(n, {700, 1500, 2300}) * PERIOD_S; },
         {},
         3},
        {"a lost cycle the host also flagged", [&](int n, double t) { return t + lost_cycles_before(n, {1000}) * PERIOD_S; },
         {1000},
         1},
        {"flagged blocks without a gap", [](int, double t) { return t; }, {10, 2000}, 2},
        {"a host without times, two flagged blocks", [](int, double) { return 0.0; }, {500, 501}, 2},
    };
    for (const Case& c : cases) {
        DropoutCounter counter(RATE, BLOCK);
        for (int n = 0; n < BLOCKS; ++n) {
            counter.observe(c.clock(n, n * PERIOD_S), BLOCK, c.flagged.count(n) > 0);
        }
        EXPECT_EQ(counter.count(), c.dropouts) << c.what;
    }
}

}  // namespace
}  // namespace hushkeel
