/*
 * Times the spectral limiter on synthetic stereo blocks, once processing after calibration and
 * once calibrating, and times a bare set of FFTs as a yardstick. Signals and limiters are built
 * before the timed loops, which step through 64 prepared blocks and wrap around, so signal
 * generation stays out of the figures. The main function pairs the processing benchmark with the
 * FFT one.
 */
#include <benchmark/benchmark.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "dsp/fft.h"
#include "dsp/levels.h"
#include "dsp/spectral_limiter.h"
#include "support/ratio_reporter.h"

namespace {

using hushkeel::ConstBlockView;
using hushkeel::SpectralHardLimiter;

constexpr int RATE = 48000;
constexpr int CHANNELS = 2;
constexpr std::size_t BLOCK = 256;
constexpr double CAP_DB = -45.5;

// Stereo programme material: a few partials with a slow tremolo.
std::vector<float> programme(std::size_t frames, double loud_hz, double loud_amplitude) {
    std::vector<float> block(frames * CHANNELS);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / RATE;
        double v = 0.0;
        for (const double f : {220.0, 440.0, 660.0, 1250.0, 3100.0}) {
            // The five partials peak at no more than 5 x 0.05 x 1.3 = 0.325, so even with a 0.5
            // tone added the sum stays below 1.
            v += 0.05 * std::sin(2.0 * std::numbers::pi * f * t) * (1.0 + 0.3 * std::sin(2.0 * std::numbers::pi * 3.0 * t));
        }
        v += loud_amplitude * std::sin(2.0 * std::numbers::pi * loud_hz * t);
        block[i * CHANNELS] = static_cast<float>(v);
        block[i * CHANNELS + 1] = static_cast<float>(0.9 * v);
    }
    return block;
}

void BM_LimiterArmedProcess(benchmark::State& state) {
    SpectralHardLimiter limiter(RATE, CHANNELS);
    // Five seconds, 240000 frames, go in as one calibration call; the zero amplitude leaves the 3
    // kHz tone out.
    const auto normal = programme(RATE * 5, 3000.0, 0.0);
    limiter.calibrate({normal.data(), normal.size() / CHANNELS, CHANNELS});
    // A loud sustained tone the calibration never heard, so bins are cut.
    const auto loud = programme(BLOCK * 64, 3000.0, 0.5);
    std::vector<float> out(BLOCK * CHANNELS);
    std::size_t block = 0;
    for (auto _ : state) {
        // The 64 blocks hold 16384 frames, in which 3 kHz completes exactly 1024 cycles, so the
        // loud tone runs on unbroken when the index wraps.
        const float* data = loud.data() + (block % 64) * BLOCK * CHANNELS;
        const ConstBlockView detector{data, BLOCK, CHANNELS};
        auto result = limiter.process({data, BLOCK, CHANNELS}, CAP_DB, {out.data(), BLOCK, CHANNELS}, &detector);
        benchmark::DoNotOptimize(result);
        benchmark::DoNotOptimize(out.data());
        ++block;
    }
}
BENCHMARK(BM_LimiterArmedProcess);

void BM_LimiterCalibrate(benchmark::State& state) {
    SpectralHardLimiter limiter(RATE, CHANNELS);
    const auto normal = programme(BLOCK * 64, 3000.0, 0.0);
    std::size_t block = 0;
    for (auto _ : state) {
        // One limiter takes every iteration's block and is not reset in between.
        limiter.calibrate({normal.data() + (block % 64) * BLOCK * CHANNELS, BLOCK, CHANNELS});
        ++block;
    }
}
BENCHMARK(BM_LimiterCalibrate);

// The bare FFT work of one armed hop: a forward transform per signal channel,
// an inverse per signal channel and a forward per detector channel.
void BM_LimiterHopFftWork(benchmark::State& state) {
    hushkeel::RealFft fft(1024);
    const auto input = programme(1024, 3000.0, 0.5);
    for (std::size_t i = 0; i < 1024; ++i) {
        fft.real()[i] = input[i * CHANNELS];
    }
    for (auto _ : state) {
        // Two passes over two channels give four forward transforms; with the two inverses below,
        // an iteration costs six.
        for (int pass = 0; pass < 2; ++pass) {  // signal, then detector
            for (int c = 0; c < CHANNELS; ++c) {
                fft.forward();
                benchmark::DoNotOptimize(fft.complex().data());
            }
        }
        for (int c = 0; c < CHANNELS; ++c) {
            fft.inverse();
            benchmark::DoNotOptimize(fft.real().data());
        }
    }
}
BENCHMARK(BM_LimiterHopFftWork);

}  // namespace

int main(int argc, char** argv) {
    // The names must match the registered functions, so renaming a benchmark means changing its
    // string here too.
    return hushkeel::bench::run_with_ratios(
        argc, argv, {{"BM_LimiterArmedProcess", "BM_LimiterHopFftWork", 1.5}});
}
