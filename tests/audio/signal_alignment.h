// Comparing what was played into the test audio server with what came out
// of it: generated noise, and where its blocks reappear unchanged.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "server_support.h"
#include "support/sanitized_build.h"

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

// Where the audible blocks of `input` reappear, unchanged, in `output`.
// `lag` is where the first block that made it through reappears. A stream
// loses whole server cycles when the machine is too busy to serve it in time
// (now and then one even on an idle machine, without any PortAudio flag):
// a lost cycle spoils the compared blocks it touches and may shift the later
// ones by whole cycles, so each block is looked for at the current lag and
// at shifts of up to MAX_SHIFT cycles from it.
struct Alignment {
    long lag = -1;
    int blocks = 0;
    int matched = 0;
};

inline constexpr long MAX_SHIFT = 32;

inline Alignment align_blocks(const std::vector<float>& input, const std::vector<float>& output, long min_lag,
                              long max_lag) {
    Alignment alignment;
    std::size_t start = 0;
    while (start + BLOCK <= input.size() && !audible(input, start)) {
        ++start;
    }
    long lag = -1;
    for (std::size_t block = start; block + BLOCK <= input.size(); block += BLOCK) {
        if (!audible(input, block)) {
            continue;
        }
        ++alignment.blocks;
        const long position = static_cast<long>(block);
        if (lag < 0) {
            for (long candidate = min_lag; candidate <= max_lag; ++candidate) {
                if (same_block(input, block, output, position + candidate)) {
                    lag = candidate;
                    alignment.lag = candidate;
                    ++alignment.matched;
                    break;
                }
            }
            continue;
        }
        for (long shift = 0; shift <= MAX_SHIFT; ++shift) {
            const long earlier = lag - shift * static_cast<long>(BLOCK);
            const long later = lag + shift * static_cast<long>(BLOCK);
            if (same_block(input, block, output, position + earlier)) {
                lag = earlier;
            } else if (same_block(input, block, output, position + later)) {
                lag = later;
            } else {
                continue;
            }
            ++alignment.matched;
            break;
        }
    }
    return alignment;
}

// Share of the compared blocks that must come through unchanged. Under a
// sanitizer every block takes several times longer on both sides of the
// stream, and on a busy machine the server then loses whole cycles of the
// engine, the player or the probe far more often: there the test asks for
// half, enough to show the delay and the channels; the exact sound is the
// other builds' to check.
inline constexpr int MATCHED_PERCENT = SANITIZED_BUILD ? 50 : 90;

// Holds when the input reappears unchanged in the output, first at a lag in
// [min_lag, max_lag], with at least MATCHED_PERCENT of its blocks unchanged.
inline void expect_found_again(const std::vector<float>& input, const std::vector<float>& output, long min_lag,
                               long max_lag) {
    const Alignment alignment = align_blocks(input, output, min_lag, max_lag);
    ASSERT_GE(alignment.lag, 0) << "the input never reappears unchanged at a lag in [" << min_lag << ", "
                                << max_lag << "]";
    EXPECT_GT(alignment.blocks, 80);
    EXPECT_GE(alignment.matched * 100, alignment.blocks * MATCHED_PERCENT)
        << alignment.matched << " of " << alignment.blocks << " blocks came through unchanged";
}

}  // namespace hushkeel::testing
