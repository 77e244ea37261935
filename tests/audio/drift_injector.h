// Test-only: makes the capture clock look off by a set drift. The gate's
// output passes through a resampler at a fixed ratio before it reaches the
// bridge, so the ring receives (1 + drift) times the frames per second of
// real time, as from a cable whose crystal runs that far off the speakers'.
#pragma once

#include <cmath>
#include <cstddef>
#include <vector>

#include "audio/bridge_resampler.h"
#include "audio/drift_bridge.h"
#include "audio/frame_ring.h"

namespace hushkeel::testing {

class DriftInjector {
public:
    // Frames of silence the resampler starts with, so that it never runs dry.
    static constexpr std::size_t LEAD_FRAMES = 512;

    DriftInjector(int channels, double drift_ppm, std::size_t block_frames)
        : ratio_(1.0 + drift_ppm * 1e-6),
          ring_(8 * (block_frames + LEAD_FRAMES), channels),
          resampler_(channels),
          out_((2 * block_frames + 2) * static_cast<std::size_t>(channels)) {
        const std::vector<float> lead(LEAD_FRAMES * static_cast<std::size_t>(channels), 0.0F);
        ring_.write({lead.data(), LEAD_FRAMES, channels});
    }

    // Capture side: `block` in, (1 + drift) times its frames on to the bridge.
    void write(DriftBridge& bridge, ConstBlockView block, double now_s) noexcept {
        ring_.write(block);
        owed_ += static_cast<double>(block.frames) * ratio_;
        const double whole = std::floor(owed_);
        owed_ -= whole;
        const BlockView out{out_.data(), static_cast<std::size_t>(whole), block.channels};
        const BridgeResampler::Pulled pulled = resampler_.pull(ring_, ratio_, out);
        bridge.write({out.data, pulled.frames, out.channels}, now_s);
    }

private:
    double ratio_;
    FrameRing ring_;
    SincResampler resampler_;
    std::vector<float> out_;
    double owed_ = 0.0;
};

}  // namespace hushkeel::testing
