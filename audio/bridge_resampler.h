// The drift bridge's resampler: it takes frames from the ring at one clock
// and makes frames for the playback device at another, at a ratio that the
// bridge's controller moves a little every block.
#pragma once

#include <cstddef>
#include <vector>

#include "audio/frame_ring.h"
#include "dsp/block.h"

struct SRC_STATE_tag;

namespace hushkeel {

class BridgeResampler {
public:
    struct Pulled {
        std::size_t frames = 0;
        // The ring ran out of frames: fewer frames were made than asked, or
        // the last of them carry the converter's tail after the end of input.
        bool ran_dry = false;
    };

    virtual ~BridgeResampler() = default;
    // Fills `out` at `ratio` (output frames per ring frame), reading from
    // `ring`. Never allocates or waits.
    virtual Pulled pull(FrameRing& ring, double ratio, BlockView out) noexcept = 0;
    // Forgets the input it holds, to start again on a ring cut back or refilled.
    virtual void reset() noexcept = 0;
};

// libsamplerate's callback API with its fastest sinc converter (about 1 % of
// a 256-frame period at 48 kHz in stereo; it allocates only when built, and
// spreads a change of ratio over the frames of one call).
class SincResampler final : public BridgeResampler {
public:
    // Frames handed to the converter at a time: small, since the ring's
    // fill does not count them.
    static constexpr std::size_t CHUNK_FRAMES = 64;

    // Throws std::runtime_error with libsamplerate's message when it cannot
    // build the converter.
    explicit SincResampler(int channels);
    ~SincResampler() override;
    SincResampler(const SincResampler&) = delete;
    SincResampler& operator=(const SincResampler&) = delete;

    Pulled pull(FrameRing& ring, double ratio, BlockView out) noexcept override;
    void reset() noexcept override;

private:
    static long supply(void* self, float** data);

    SRC_STATE_tag* state_ = nullptr;
    std::vector<float> chunk_;
    // Set for the time of one pull.
    FrameRing* ring_ = nullptr;
    bool ran_dry_ = false;
};

}  // namespace hushkeel
