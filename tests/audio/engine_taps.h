// The audio engine's own taps, recorded for the real-time tests: the blocks
// the gate was given and gave back, and the blocks written to the output.
// What the engine did is compared through them frame by frame, whatever the
// machine's load: a server cycle the engine lost is a block it never saw,
// never a wrong one, so only the route through the devices is checked on
// recordings of the server (signal_alignment.h), and there one block that
// came through unchanged shows it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <utility>
#include <vector>

#include "audio/audio_engine.h"
#include "dsp/block.h"

namespace hushkeel::testing {

// One tap's blocks, one after another, in storage sized up front so that
// the audio thread never allocates; blocks past the capacity are dropped.
class TapTrack {
public:
    TapTrack(std::size_t capacity_frames, int max_channels)
        : samples_(capacity_frames * static_cast<std::size_t>(max_channels)) {}

    // Audio thread. The channel count is the stream's, fixed at its start.
    void append(ConstBlockView block) noexcept {
        const std::size_t at = filled_.load(std::memory_order_relaxed);
        if (at + block.samples() > samples_.size()) {
            return;
        }
        std::copy_n(block.data, block.samples(), samples_.data() + at);
        channels_.store(block.channels, std::memory_order_relaxed);
        filled_.store(at + block.samples(), std::memory_order_release);
    }

    [[nodiscard]] std::size_t frames() const noexcept {
        const int channels = std::max(1, channels_.load(std::memory_order_relaxed));
        return filled_.load(std::memory_order_acquire) / static_cast<std::size_t>(channels);
    }
    [[nodiscard]] int channels() const noexcept { return channels_.load(std::memory_order_relaxed); }

    // One channel of what was taken so far.
    [[nodiscard]] std::vector<float> channel(int index) const {
        const std::size_t filled = filled_.load(std::memory_order_acquire);
        const auto channels = static_cast<std::size_t>(std::max(1, channels_.load(std::memory_order_relaxed)));
        std::vector<float> out;
        for (std::size_t i = static_cast<std::size_t>(index); i < filled; i += channels) {
            out.push_back(samples_[i]);
        }
        return out;
    }

private:
    std::vector<float> samples_;
    std::atomic<std::size_t> filled_{0};
    std::atomic<int> channels_{0};
};

// An engine whose taps are recorded from its start: the gate's input and
// output, and the output written to the device.
class TappedEngine : public AudioEngine {
public:
    static constexpr std::size_t DEFAULT_CAPACITY_FRAMES = 10 * 48000;

    explicit TappedEngine(MeterQueue& queue, StatusPrinter::Sink sink = write_status_to_stdout,
                          std::size_t capacity_frames = DEFAULT_CAPACITY_FRAMES)
        : AudioEngine(queue, std::move(sink)),
          input_(capacity_frames, 2),
          processed_(capacity_frames, 2),
          played_(capacity_frames, 2) {}
    ~TappedEngine() override { stop(); }

    [[nodiscard]] const TapTrack& input() const noexcept { return input_; }
    [[nodiscard]] const TapTrack& processed() const noexcept { return processed_; }
    [[nodiscard]] const TapTrack& played() const noexcept { return played_; }

protected:
    void block_captured(ConstBlockView input, ConstBlockView processed) noexcept override {
        input_.append(input);
        processed_.append(processed);
    }
    void block_played(ConstBlockView output) noexcept override { played_.append(output); }

private:
    TapTrack input_;
    TapTrack processed_;
    TapTrack played_;
};

// Frame n of `output` is frame n - delay of `input`, silence before, exactly.
inline void expect_delayed_exactly(const std::vector<float>& input, const std::vector<float>& output,
                                   std::size_t delay) {
    ASSERT_EQ(output.size(), input.size()) << "the gate gives back as many frames as it was given";
    for (std::size_t n = 0; n < output.size(); ++n) {
        const float expected = n < delay ? 0.0F : input[n - delay];
        ASSERT_EQ(output[n], expected) << "frame " << n << " of " << output.size() << ", delay " << delay;
    }
}

}  // namespace hushkeel::testing
