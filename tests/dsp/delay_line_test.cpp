/*
 * Checks DelayLine against the plain rule that output frame n equals input frame n minus the
 * delay, with zeros before the input begins. Interleaved stereo noise goes through the line in
 * blocks, and since the line keeps its history between process calls, splitting the input must not
 * change the result. Further tests move the delay mid-stream, probe its limits and count heap
 * allocations.
 */
#include "dsp/delay_line.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <stdexcept>
#include <vector>

#include "gate_signals.h"
#include "support/allocation_counter.h"

namespace hushkeel {
namespace {

using test_signals::noise;

constexpr int CHANNELS = 2;

// Runs `input` through the line in blocks of `block` frames.
std::vector<float> run(DelayLine& line, const std::vector<float>& input, std::size_t block) {
    // The last block may be shorter: 3000 frames in blocks of 256 make eleven full blocks and one
    // of 184. The line is not reset here, so a second run on the same line continues the stream.
    std::vector<float> output(input.size());
    const std::size_t frames = input.size() / CHANNELS;
    for (std::size_t start = 0; start < frames; start += block) {
        const std::size_t n = std::min(block, frames - start);
        line.process({input.data() + start * CHANNELS, n, CHANNELS}, {output.data() + start * CHANNELS, n, CHANNELS});
    }
    return output;
}

// The frame is signed because an expected read position can lie before the input; such reads are
// 0, as a new line holds silence.
float input_at(const std::vector<float>& input, long frame, int channel) {
    return frame < 0 ? 0.0F : input[static_cast<std::size_t>(frame) * CHANNELS + static_cast<std::size_t>(channel)];
}

TEST(DelayLine, DelaysByItsDelayForAnyBlockLength) {
    struct Case {
        std::size_t max_delay;
        std::size_t delay;
        std::size_t block;
    };
    const auto input = noise(0.5, 3000, CHANNELS, 1);
    // The cases cover the full length of the line, the shortest delay, one-frame blocks, and
    // blocks longer than the line itself (1000 frames through 64, 7 through 5).
    for (const Case c : {Case{1000, 1000, 256}, Case{1000, 700, 256}, Case{1000, 1, 256}, Case{1000, 333, 1},
                         Case{64, 64, 1000}, Case{5, 3, 7}}) {
        SCOPED_TRACE(::testing::Message() << c.max_delay << "/" << c.delay << "/" << c.block);
        DelayLine line(c.max_delay, CHANNELS, c.delay);
        const auto output = run(line, input, c.block);
        for (std::size_t frame = 0; frame < 3000; ++frame) {
            for (int channel = 0; channel < CHANNELS; ++channel) {
                // Equality is exact since a settled delay only moves samples. Both operands are
                // cast before subtracting, as an unsigned 0 - 700 would wrap.
                ASSERT_EQ(output[frame * CHANNELS + static_cast<std::size_t>(channel)],
                          input_at(input, static_cast<long>(frame) - static_cast<long>(c.delay), channel))
                    << "frame " << frame;
            }
        }
    }
}

TEST(DelayLine, ANewDelayCrossfadesToTheHistoryAtTheNewReadPosition) {
    struct Case {
        std::size_t from;
        std::size_t to;
        std::size_t block;
    };
    // Beyond the longest delay of 1500, so both read positions already lie in real input when the
    // delay changes.
    constexpr std::size_t CHANGE_AT = 2048;
    const auto input = noise(0.5, 4096, CHANNELS, 2);
    for (const Case c : {Case{1200, 1500, 256}, Case{1500, 1200, 256}, Case{1500, 10, 100}, Case{10, 1500, 1}}) {
        SCOPED_TRACE(::testing::Message() << c.from << " -> " << c.to << " in blocks of " << c.block);
        DelayLine line(1500, CHANNELS, c.from);
        const std::vector<float> head(input.begin(), input.begin() + CHANGE_AT * CHANNELS);
        const std::vector<float> tail(input.begin() + CHANGE_AT * CHANNELS, input.end());
        run(line, head, c.block);
        line.set_delay(c.to);
        EXPECT_EQ(line.delay(), c.to);
        const auto output = run(line, tail, c.block);
        for (std::size_t i = 0; i < tail.size() / CHANNELS; ++i) {
            const long frame = static_cast<long>(CHANGE_AT + i);
            // The fade counts frames from the change, not from the start of a block, so it must
            // carry on across calls. The first frame already has 1/CROSSFADE_FRAMES of the new
            // read, and frame CROSSFADE_FRAMES - 1 reaches exactly 1.
            const float weight = i < DelayLine::CROSSFADE_FRAMES
                                     ? static_cast<float>(i + 1) / static_cast<float>(DelayLine::CROSSFADE_FRAMES)
                                     : 1.0F;
            for (int channel = 0; channel < CHANNELS; ++channel) {
                const float old_read = input_at(input, frame - static_cast<long>(c.from), channel);
                const float new_read = input_at(input, frame - static_cast<long>(c.to), channel);
                ASSERT_NEAR(output[i * CHANNELS + static_cast<std::size_t>(channel)],
                            old_read + weight * (new_read - old_read), 1e-6F)
                    << "frame " << i << " after the change";
            }
        }
    }
}

TEST(DelayLine, DelaysOutsideTheLineAreClampedAndBadShapesRefused) {
    DelayLine line(100, CHANNELS, 50);
    // A running line clamps to 1..100, while the constructor throws for the same out-of-range
    // values.
    line.set_delay(0);
    EXPECT_EQ(line.delay(), 1U);
    line.set_delay(101);
    EXPECT_EQ(line.delay(), 100U);
    EXPECT_THROW(DelayLine(100, CHANNELS, 0), std::invalid_argument);
    EXPECT_THROW(DelayLine(100, CHANNELS, 101), std::invalid_argument);
    EXPECT_THROW(DelayLine(100, 0, 50), std::invalid_argument);
}

TEST(DelayLine, MovingTheDelayOnEveryBlockAllocatesNothing) {
    ASSERT_TRUE(testing::allocation_counting_available());
    const auto input = noise(0.5, 256 * 40, CHANNELS, 3);
    std::vector<float> output(256 * CHANNELS);
    DelayLine line(8640, CHANNELS, 5760);
    const testing::AllocationScope scope;
    for (std::size_t block = 0; block < 40; ++block) {
        // Delays run from 4800 to 4800 + 39 * 97 = 8583, inside the 8640 limit, so no call is
        // clamped and each one moves the read position.
        line.set_delay(4800 + block * 97);
        line.process({input.data() + block * 256 * CHANNELS, 256, CHANNELS}, {output.data(), 256, CHANNELS});
    }
    EXPECT_EQ(scope.count(), 0U);
}

}  // namespace
}  // namespace hushkeel
