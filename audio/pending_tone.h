// The test tone still to be mixed into the engine's output, block by block.
#pragma once

#include <cstddef>
#include <vector>

#include "dsp/block.h"

namespace hushkeel {

// Mixing never allocates or frees: replacing or dropping the tone hands its
// old storage back, so the caller frees it outside the engine's lock and
// never on the audio thread.
class PendingTone {
public:
    // Makes `tone` (interleaved, `channels` wide) pending from its first frame.
    [[nodiscard]] std::vector<float> replace(std::vector<float> tone, int channels) noexcept;
    [[nodiscard]] std::vector<float> drop() noexcept;

    [[nodiscard]] bool pending() const noexcept { return pending_; }
    [[nodiscard]] std::size_t position() const noexcept { return position_; }

    // Adds the next frames of the tone to the start of `output` and clips the
    // whole block to [-1, 1]; a block without tone is left alone. A one-channel
    // tone feeds every output channel. The tone is gone with its last frame.
    void mix_into(BlockView output) noexcept;

private:
    std::vector<float> tone_;
    int channels_ = 1;
    std::size_t position_ = 0;
    bool pending_ = false;
};

}  // namespace hushkeel
