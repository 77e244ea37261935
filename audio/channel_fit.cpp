/*
 * Walks the output's frames, so block needs at least as many; stereo into four channels lands as
 * 0, 1, 1, 1.
 */
#include "audio/channel_fit.h"

namespace hushkeel {

void adapt_output_channels(ConstBlockView block, BlockView output) noexcept {
    for (std::size_t frame = 0; frame < output.frames; ++frame) {
        for (int channel = 0; channel < output.channels; ++channel) {
            output.at(frame, channel) = block.at(frame, fitted_source_channel(channel, block.channels));
        }
    }
}

}  // namespace hushkeel
