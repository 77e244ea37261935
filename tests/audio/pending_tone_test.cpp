/*
 * Mixes a tone into output blocks through PendingTone and checks the samples that result. replace
 * hands in a tone with its channel count and returns the one it displaces; each mix_into then adds
 * the next stretch, fitted to the block's channels and clipped. The position carries over from
 * block to block until the tone is used up, and from then on blocks pass unchanged.
 */
#include "audio/pending_tone.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio/test_tone.h"
#include "support/allocation_counter.h"

namespace hushkeel {
namespace {

TEST(PendingTone, SpreadsTheToneOverBlocksAndDropsItWithTheLastFrames) {
    const std::vector<float> tone = make_test_tone(48000, 2);
    PendingTone pending;
    (void)pending.replace(tone, 2);
    std::vector<float> block(256 * 2);
    std::vector<float> mixed;
    // Room for 140 blocks, more than the 132 to come, so that the inserts within the counted scope
    // do not allocate.
    mixed.reserve(140 * block.size());
    int blocks = 0;
    std::uint64_t allocated = 0;
    {
    const testing::AllocationScope allocations;
    while (pending.pending()) {
        std::fill(block.begin(), block.end(), 0.0F);
        pending.mix_into({block.data(), 256, 2});
        ++blocks;
        mixed.insert(mixed.end(), block.begin(), block.end());
        if (blocks == 132) {
            EXPECT_FALSE(pending.pending()) << "dropped in the block that carries its last 64 frames";
        }
    }
    allocated = allocations.count();
    }
    EXPECT_EQ(allocated, 0U);
    // 131 full blocks carry 33536 frames and the last 64 make 33600. The other 192 frames of block
    // 132 stay silent.
    EXPECT_EQ(blocks, 132);
    ASSERT_EQ(mixed.size(), 132U * 256U * 2U);
    EXPECT_TRUE(std::equal(tone.begin(), tone.end(), mixed.begin()));
    EXPECT_TRUE(std::all_of(mixed.begin() + static_cast<std::ptrdiff_t>(tone.size()), mixed.end(),
                            [](float s) { return s == 0.0F; }));

    // A block after the tone is left alone, unclipped.
    std::vector<float> loud(4, 3.0F);
    pending.mix_into({loud.data(), 2, 2});
    EXPECT_EQ(loud, std::vector<float>(4, 3.0F));
}

TEST(PendingTone, AReplacementRestartsFromTheFirstFrame) {
    PendingTone pending;
    (void)pending.replace({0.1F, 0.2F, 0.3F, 0.4F, 0.5F}, 1);
    std::vector<float> block(3, 0.0F);
    pending.mix_into({block.data(), 3, 1});
    EXPECT_EQ(pending.position(), 3U);
    // Three of the five frames are already played, yet the whole old tone comes back. The same
    // samples handed in again still start over: the next block reads 0.1, 0.2, 0.3 and not 0.4,
    // 0.5, 0.
    const std::vector<float> old = pending.replace({0.1F, 0.2F, 0.3F, 0.4F, 0.5F}, 1);
    EXPECT_EQ(old.size(), 5U);
    std::fill(block.begin(), block.end(), 0.0F);
    pending.mix_into({block.data(), 3, 1});
    EXPECT_EQ(block, (std::vector<float>{0.1F, 0.2F, 0.3F}));

    (void)pending.drop();
    EXPECT_FALSE(pending.pending());
    std::fill(block.begin(), block.end(), 0.0F);
    pending.mix_into({block.data(), 3, 1});
    EXPECT_EQ(block, std::vector<float>(3, 0.0F));
}

TEST(PendingTone, FitsTheToneToTheOutputAndClipsTheWholeBlock) {
    struct Case {
        std::vector<float> tone;
        int tone_channels;
        std::vector<float> output;  // two frames of `output_channels`
        int output_channels;
        std::vector<float> expected;
    };
    // Each tone is one frame long and each block two, so a single call uses the tone up. In the
    // first case 0.5 goes onto both channels of frame 0, giving 0.6 and 0.7, and frame 1 keeps its
    // values. In the third, 0.5 + 0.8 = 1.3 is clipped to 1.0, and so is the 1.5 that had no tone
    // added.
    const std::vector<Case> cases{
        // One-channel tone into every output channel.
        {{0.5F}, 1, {0.1F, 0.2F, 0.1F, 0.2F}, 2, {0.6F, 0.7F, 0.1F, 0.2F}},
        // A wider tone gives its first channels.
        {{0.5F, 0.25F}, 2, {0.0F, 0.0F}, 1, {0.5F, 0.0F}},
        // A mix over full scale clips every frame of the block, mixed or not.
        {{0.8F}, 1, {0.5F, 1.5F}, 1, {1.0F, 1.0F}},
        {{-0.8F}, 1, {-0.5F, -2.0F}, 1, {-1.0F, -1.0F}},
    };
    for (const Case& c : cases) {
        PendingTone pending;
        (void)pending.replace(c.tone, c.tone_channels);
        std::vector<float> output = c.output;
        pending.mix_into({output.data(), 2, c.output_channels});
        for (std::size_t i = 0; i < output.size(); ++i) {
            // Sums such as 0.1 + 0.5 are rounded in float, so the comparison allows a few units in
            // the last place.
            EXPECT_FLOAT_EQ(output[i], c.expected[i]) << "case with output " << c.output_channels << ", sample " << i;
        }
        EXPECT_FALSE(pending.pending());
    }
}

}  // namespace
}  // namespace hushkeel
