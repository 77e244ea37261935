// Comparing what was played into the test audio server with what came out
// of it: generated noise, and where its blocks reappear unchanged.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "server_support.h"

namespace hushkeel::testing {

inline constexpr std::size_t BLOCK = 256;
inline constexpr long LOOKAHEAD_FRAMES = 5760;
// The streams between the cable, the engine and the speakers add whole
// quanta, a few at most.
inline constexpr long STREAM_LATENCY_MAX = 3 * static_cast<long>(BLOCK);

// Uniform noise in [-amplitude, amplitude]: every block unlike every other.
inline std::vector<float> noise(std::size_t frames, std::uint32_t seed, float amplitude = 0.25F) {
    std::vector<float> out(frames);
    for (float& sample : out) {
        seed = seed * 1664525U + 1013904223U;
        sample = amplitude * (static_cast<float>(seed >> 8) / static_cast<float>(1U << 23) - 1.0F);
    }
    return out;
}

inline Audio interleave(const std::vector<std::vector<float>>& channels) {
    Audio audio{SERVER_RATE, static_cast<int>(channels.size()), {}};
    for (std::size_t frame = 0; frame < channels.front().size(); ++frame) {
        for (const auto& channel : channels) {
            audio.samples.push_back(channel[frame]);
        }
    }
    return audio;
}

inline bool same_block(const std::vector<float>& a, std::size_t a_start, const std::vector<float>& b, long b_start) {
    if (b_start < 0 || static_cast<std::size_t>(b_start) + BLOCK > b.size() || a_start + BLOCK > a.size()) {
        return false;
    }
    for (std::size_t i = 0; i < BLOCK; ++i) {
        if (std::abs(a[a_start + i] - b[static_cast<std::size_t>(b_start) + i]) > 1e-6F) {
            return false;
        }
    }
    return true;
}

inline bool audible(const std::vector<float>& x, std::size_t start) {
    return std::any_of(x.begin() + static_cast<std::ptrdiff_t>(start),
                       x.begin() + static_cast<std::ptrdiff_t>(std::min(start + BLOCK, x.size())),
                       [](float s) { return std::abs(s) > 1e-3F; });
}

// How the audible blocks of `wanted` (at multiples of BLOCK) appear,
// unchanged, anywhere in `recording`: how many appear at all, and the most
// times any one of them does. Noise blocks match nothing by chance, so one
// found is proof that the signal came through.
struct BlocksFound {
    int found = 0;
    int most_repeats = 0;
};

inline BlocksFound find_blocks(const std::vector<float>& wanted, const std::vector<float>& recording) {
    BlocksFound result;
    for (std::size_t block = 0; block + BLOCK <= wanted.size(); block += BLOCK) {
        if (!audible(wanted, block)) {
            continue;
        }
        int repeats = 0;
        for (long at = 0; at + static_cast<long>(BLOCK) <= static_cast<long>(recording.size()); ++at) {
            repeats += same_block(wanted, block, recording, at) ? 1 : 0;
        }
        result.found += repeats > 0 ? 1 : 0;
        result.most_repeats = std::max(result.most_repeats, repeats);
    }
    return result;
}

// A stream loses whole server cycles when the machine is too busy to serve
// it in time (now and then one even on an idle machine, without any
// PortAudio flag); each one the engine loses delays the blocks after it by a
// cycle more, for as long as they are in its delay line.
inline constexpr long MAX_LOST_CYCLES = 32;

// Whether some audible block of `input` reappears unchanged in `output` at a
// lag in [min_lag, max_lag + MAX_LOST_CYCLES cycles]: the sound took the
// route, delayed as it should be (a route that skipped the delay comes
// through earlier, one that changed the sound not at all). How many blocks
// come through depends on the machine's load, so one is enough here; what
// the engine did to every block is checked exactly through its own taps
// (engine_taps.h).
inline bool came_through(const std::vector<float>& input, const std::vector<float>& output, long min_lag,
                         long max_lag) {
    const long last_lag = max_lag + MAX_LOST_CYCLES * static_cast<long>(BLOCK);
    for (std::size_t block = 0; block + BLOCK <= input.size(); block += BLOCK) {
        if (!audible(input, block)) {
            continue;
        }
        for (long lag = min_lag; lag <= last_lag; ++lag) {
            if (same_block(input, block, output, static_cast<long>(block) + lag)) {
                return true;
            }
        }
    }
    return false;
}

inline void expect_came_through(const std::vector<float>& input, const std::vector<float>& output, long min_lag,
                                long max_lag) {
    EXPECT_TRUE(came_through(input, output, min_lag, max_lag))
        << "no audible block reappears unchanged at a lag in [" << min_lag << ", "
        << max_lag + MAX_LOST_CYCLES * static_cast<long>(BLOCK) << "]";
}

}  // namespace hushkeel::testing
