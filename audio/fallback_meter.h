// The meter that stands in for the gate's when a block could not be
// processed: the input's own levels and spectrum, as if it had passed
// through unchanged.
#pragma once

#include <cstddef>
#include <vector>

#include "dsp/block.h"
#include "dsp/fft.h"
#include "dsp/meter.h"

namespace hushkeel {

class FallbackMeter {
public:
    // Prepared for blocks of `frames` frames; other lengths are prepared when they first come.
    explicit FallbackMeter(std::size_t frames);

    // Overwrites `meter`: input and output levels from the mono mixdown, the
    // spectrum (bins at `sample_rate`) unless the block is empty, and every
    // other field at its default. Keeps the meter's spectrum storage.
    void measure(ConstBlockView input, double sample_rate, GateMeter& meter);

private:
    void prepare(std::size_t frames);

    std::vector<float> mono_;
    std::vector<float> window_;
    double window_scale_ = 1.0;
    RealFft fft_;
};

}  // namespace hushkeel
