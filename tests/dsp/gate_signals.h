// Short synthetic signals for the gate's tests, interleaved frames x channels.
#pragma once

#include <cmath>
#include <cstddef>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/block.h"
#include "dsp/gate.h"
#include "dsp/meter.h"

namespace hushkeel::test_signals {

inline std::vector<float> sine(double freq_hz, double amplitude, std::size_t frames, int channels = 1,
                               double sample_rate = 48000.0, std::size_t first_frame = 0) {
    std::vector<float> out(frames * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(first_frame + i) / sample_rate;
        const auto v = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * freq_hz * t));
        for (int c = 0; c < channels; ++c) {
            out[i * static_cast<std::size_t>(channels) + static_cast<std::size_t>(c)] = v;
        }
    }
    return out;
}

// Uniform noise, independent per channel.
inline std::vector<float> noise(double amplitude, std::size_t frames, int channels = 1, unsigned seed = 1) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> dist(-amplitude, amplitude);
    std::vector<float> out(frames * static_cast<std::size_t>(channels));
    for (float& v : out) {
        v = static_cast<float>(dist(rng));
    }
    return out;
}

// The sample-wise sum of two signals of equal shape.
inline std::vector<float> mix(std::vector<float> a, const std::vector<float>& b) {
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
        a[i] += b[i];
    }
    return a;
}

inline ConstBlockView view(const std::vector<float>& samples, int channels) {
    return {samples.data(), samples.size() / static_cast<std::size_t>(channels), channels};
}

// Runs a whole signal through the gate in blocks of `block` frames; returns
// the output and, when asked, every block's meter.
inline std::vector<float> run(LookAheadHushkeel& gate, const std::vector<float>& input, std::size_t block,
                              std::vector<GateMeter>* meters = nullptr) {
    const int channels = gate.settings().channels;
    const std::size_t frames = input.size() / static_cast<std::size_t>(channels);
    std::vector<float> output(input.size());
    GateMeter meter;
    for (std::size_t start = 0; start < frames; start += block) {
        const std::size_t n = std::min(block, frames - start);
        const std::size_t offset = start * static_cast<std::size_t>(channels);
        gate.process({input.data() + offset, n, channels}, {output.data() + offset, n, channels}, meter);
        if (meters != nullptr) {
            meters->push_back(meter);
        }
    }
    return output;
}

// Analyses one block and returns its meter (with the input's display spectrum).
inline GateMeter analyze(LookAheadHushkeel& gate, const std::vector<float>& block, int channels = 1) {
    GateMeter meter;
    gate.analyze(view(block, channels), meter);
    return meter;
}

}  // namespace hushkeel::test_signals
