/*
 * Checks that two interleaved frames fitted from one channel count to another come out as the
 * table says: surplus channels are dropped, not mixed in, and missing ones repeat the frame's last
 * source channel.
 */
#include "audio/channel_fit.h"

#include <gtest/gtest.h>

#include <vector>

namespace hushkeel {
namespace {

// Two frames whose samples name their frame and channel: 10*frame + channel + 1.
std::vector<float> numbered_block(int channels) {
    std::vector<float> block;
    for (int frame = 0; frame < 2; ++frame) {
        for (int channel = 0; channel < channels; ++channel) {
            block.push_back(static_cast<float>(10 * frame + channel + 1));
        }
    }
    return block;
}

TEST(ChannelFit, FitsEverySourceWidthToEveryTargetWidth) {
    struct Case {
        int source;
        int target;
        std::vector<float> expected;
    };
    const std::vector<Case> cases{
        {2, 2, {1, 2, 11, 12}},
        {1, 2, {1, 1, 11, 11}},
        {1, 3, {1, 1, 1, 11, 11, 11}},
        {2, 1, {1, 11}},
        {3, 2, {1, 2, 11, 12}},
        {2, 4, {1, 2, 2, 2, 11, 12, 12, 12}},
    };
    for (const Case& c : cases) {
        const std::vector<float> source = numbered_block(c.source);
        // Starts at -1, a value no source block holds, so a target sample left unwritten in either
        // frame shows up as a mismatch.
        std::vector<float> output(2 * static_cast<std::size_t>(c.target), -1.0F);
        adapt_output_channels({source.data(), 2, c.source}, {output.data(), 2, c.target});
        EXPECT_EQ(output, c.expected) << c.source << " -> " << c.target;
    }
}

}  // namespace
}  // namespace hushkeel
