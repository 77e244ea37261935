/*
 * Keeps one tone and the next frame to play; mix_into adds a block's worth on each call until the
 * last frame ends it.
 */
#include "audio/pending_tone.h"

#include <algorithm>
#include <utility>

#include "audio/channel_fit.h"

namespace hushkeel {

std::vector<float> PendingTone::replace(std::vector<float> tone, int channels) noexcept {
    // After the swap the parameter holds the old samples, so returning it hands their storage to
    // the caller.
    std::swap(tone_, tone);
    channels_ = std::max(1, channels);
    position_ = 0;
    pending_ = true;
    return tone;
}

std::vector<float> PendingTone::drop() noexcept {
    pending_ = false;
    position_ = 0;
    return std::exchange(tone_, {});
}

void PendingTone::mix_into(BlockView output) noexcept {
    if (!pending_) {
        return;
    }
    // Whole frames only: 7 samples in 2 channels give 3 frames, and the odd sample is not played.
    const std::size_t frames = tone_.size() / static_cast<std::size_t>(channels_);
    if (frames <= position_) {
        pending_ = false;
        position_ = 0;
        return;
    }
    const std::size_t count = std::min(output.frames, frames - position_);
    const ConstBlockView tone{tone_.data() + position_ * static_cast<std::size_t>(channels_), count, channels_};
    for (std::size_t frame = 0; frame < count; ++frame) {
        for (int channel = 0; channel < output.channels; ++channel) {
            output.at(frame, channel) += tone.at(frame, fitted_source_channel(channel, channels_));
        }
    }
    std::for_each(output.data, output.data + output.samples(),
                  [](float& sample) { sample = std::clamp(sample, -1.0F, 1.0F); });
    position_ += count;
    // tone_ keeps its storage here; replace or drop hands it out later.
    if (position_ == frames) {
        pending_ = false;
        position_ = 0;
    }
}

}  // namespace hushkeel
