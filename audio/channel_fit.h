// Fitting a block's channels to a device's channel count.
#pragma once

#include "dsp/block.h"

namespace hushkeel {

// The source channel that feeds target channel `channel` of a fitted block:
// a one-channel source feeds every channel, a wider source gives its first
// channels, and a narrower one repeats its last channel.
[[nodiscard]] constexpr int fitted_source_channel(int channel, int source_channels) noexcept {
    return channel < source_channels ? channel : source_channels - 1;
}

// Writes `block` into `output` (same frames, the target channel count) with
// its channels fitted as above. Never allocates.
void adapt_output_channels(ConstBlockView block, BlockView output) noexcept;

}  // namespace hushkeel
