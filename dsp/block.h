// Views of interleaved sample blocks (frames x channels, as the audio device delivers them).
#pragma once

#include <cstddef>

namespace hushkeel {

struct ConstBlockView {
    const float* data = nullptr;
    std::size_t frames = 0;
    int channels = 1;

    [[nodiscard]] float at(std::size_t frame, int channel) const noexcept {
        return data[frame * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)];
    }
    [[nodiscard]] std::size_t samples() const noexcept { return frames * static_cast<std::size_t>(channels); }
};

struct BlockView {
    float* data = nullptr;
    std::size_t frames = 0;
    int channels = 1;

    [[nodiscard]] float& at(std::size_t frame, int channel) const noexcept {
        return data[frame * static_cast<std::size_t>(channels) + static_cast<std::size_t>(channel)];
    }
    [[nodiscard]] std::size_t samples() const noexcept { return frames * static_cast<std::size_t>(channels); }
    // NOLINTNEXTLINE(google-explicit-constructor): a writable block can always be read.
    operator ConstBlockView() const noexcept { return {data, frames, channels}; }
};

}  // namespace hushkeel
