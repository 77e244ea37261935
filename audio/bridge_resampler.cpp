/*
 * Feeds libsamplerate's pull-style converter from a frame ring. Each pull lends the ring to the
 * converter for one call; the converter then calls supply back, as often as it needs input, for
 * chunks copied out of the ring into chunk_. Input the converter has not used yet stays inside it
 * between pulls until reset drops it.
 */
#include "audio/bridge_resampler.h"

#include <samplerate.h>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace hushkeel {

SincResampler::SincResampler(int channels) : chunk_(CHUNK_FRAMES * static_cast<std::size_t>(channels)) {
    int error = 0;
    state_ = src_callback_new(&SincResampler::supply, SRC_SINC_FASTEST, channels, &error, this);
    if (state_ == nullptr) {
        throw std::runtime_error(std::string("Could not build the resampler: ") + src_strerror(error));
    }
}

SincResampler::~SincResampler() { src_delete(state_); }

long SincResampler::supply(void* self, float** data) {
    auto& resampler = *static_cast<SincResampler*>(self);
    const int channels = src_get_channels(resampler.state_);
    const std::size_t frames = resampler.ring_ != nullptr
                                   ? resampler.ring_->read(resampler.chunk_.data(),
                                                           resampler.chunk_.size() / static_cast<std::size_t>(channels))
                                   : 0;
    // Zero frames tells libsamplerate that the input has ended. The flag is needed because the
    // converter may still fill the whole block from what it holds.
    if (frames == 0) {
        resampler.ran_dry_ = true;
    }
    *data = resampler.chunk_.data();
    return static_cast<long>(frames);
}

BridgeResampler::Pulled SincResampler::pull(FrameRing& ring, double ratio, BlockView out) noexcept {
    ring_ = &ring;
    ran_dry_ = false;
    const long made = src_callback_read(state_, ratio, static_cast<long>(out.frames), out.data);
    ring_ = nullptr;
    const auto frames = static_cast<std::size_t>(std::max(0L, made));
    // With 200 of 256 stereo frames made, samples 400 to 511 become silence.
    std::fill(out.data + frames * static_cast<std::size_t>(out.channels), out.data + out.samples(), 0.0F);
    return {frames, ran_dry_ || frames < out.frames};
}

void SincResampler::reset() noexcept { src_reset(state_); }

}  // namespace hushkeel
