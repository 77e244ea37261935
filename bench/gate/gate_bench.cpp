// The gate's cost per 256-frame stereo block at 48 kHz, calibrating and
// armed, against the bare FFT work such a block needs.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <vector>

#include "dsp/fft.h"
#include "dsp/gate.h"
#include "support/ratio_reporter.h"

namespace hushkeel {
namespace {

constexpr std::size_t FRAMES = 256;
constexpr int CHANNELS = 2;
// Enough distinct blocks that the signal does not repeat within the look-ahead.
constexpr std::size_t BLOCKS = 64;

// A loud steady 3 kHz tone, far over anything the program material taught.
constexpr double ALARM_HZ = 3000.0;
constexpr double ALARM_AMPLITUDE = 0.5;

std::vector<float> program_material(bool with_alarm = false) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<float> noise(-0.05F, 0.05F);
    std::vector<float> x(FRAMES * BLOCKS * CHANNELS);
    for (std::size_t i = 0; i < FRAMES * BLOCKS; ++i) {
        const double t = static_cast<double>(i) / 48000.0;
        const double alarm = with_alarm ? ALARM_AMPLITUDE * std::sin(2.0 * std::numbers::pi * ALARM_HZ * t) : 0.0;
        const auto v = static_cast<float>(0.2 * std::sin(2.0 * std::numbers::pi * 220.0 * t) +
                                          0.1 * std::sin(2.0 * std::numbers::pi * 1500.0 * t) + alarm);
        x[2 * i] = v + noise(rng);
        x[2 * i + 1] = v + noise(rng);
    }
    return x;
}

enum class Stage { calibrating, armed };

// Calibrates on the program material, then runs it armed with `rule`, with
// or without the alarm tone over it.
void run_gate(benchmark::State& state, Stage stage, LimiterRule rule = LimiterRule::classic, bool alarm = false) {
    const auto calibration = program_material();
    const auto armed_input = program_material(alarm);
    std::vector<float> output(FRAMES * CHANNELS);
    GateSettings settings;
    LookAheadHushkeel gate(settings);
    GateMeter meter;
    std::size_t block = 0;
    const std::vector<float>* input = &calibration;
    auto step = [&] {
        gate.process({input->data() + block * FRAMES * CHANNELS, FRAMES, CHANNELS}, {output.data(), FRAMES, CHANNELS},
                     meter);
        block = (block + 1) % BLOCKS;
    };
    for (std::size_t i = 0; i < 4 * BLOCKS; ++i) {
        step();  // calibrates, so that the armed gate limits
    }
    if (stage == Stage::armed) {
        settings.auto_leak_kill_enabled = true;
        settings.limiter_rule = rule;
        gate.update_settings(settings);
        input = &armed_input;
        // Long enough for the adaptive rule's novelty reference to form.
        for (std::size_t i = 0; i < 8 * BLOCKS; ++i) {
            step();
        }
    }
    std::size_t blocks_cut = 0;
    std::size_t blocks = 0;
    for (auto _ : state) {
        gate.update_settings(settings);
        step();
        benchmark::DoNotOptimize(output.data());
        blocks_cut += meter.hard_band_triggered ? 1 : 0;
        ++blocks;
    }
    state.counters["cut"] = static_cast<double>(blocks_cut) / static_cast<double>(std::max<std::size_t>(1, blocks));
}

void BM_GateCalibrating(benchmark::State& state) { run_gate(state, Stage::calibrating); }
void BM_GateArmed(benchmark::State& state) { run_gate(state, Stage::armed); }
void BM_GateArmedCutting(benchmark::State& state) { run_gate(state, Stage::armed, LimiterRule::classic, true); }
// The adaptive rule on the material it was calibrated on: what normal audio costs.
void BM_GateArmedAdaptive(benchmark::State& state) { run_gate(state, Stage::armed, LimiterRule::adaptive); }
// The adaptive rule cutting the alarm in every block: its most expensive case.
void BM_GateArmedAdaptiveCutting(benchmark::State& state) {
    run_gate(state, Stage::armed, LimiterRule::adaptive, true);
}

// The transforms of one armed block: block spectrum, hard-kill isolation of
// both channels, output spectrum, the display spectrum and roughness (four
// 2048-point transforms), and one limiter hop.
void BM_FftWorkOfOneBlock(benchmark::State& state) {
    RealFft fft256(FRAMES);
    RealFft fft1024(1024);
    RealFft fft2048(2048);
    const auto input = program_material();
    auto run = [](RealFft& fft, int forwards, int inverses) {
        for (int i = 0; i < forwards; ++i) {
            fft.forward();
        }
        for (int i = 0; i < inverses; ++i) {
            fft.inverse();
        }
    };
    std::copy_n(input.begin(), 256, fft256.real().begin());
    std::copy_n(input.begin(), 1024, fft1024.real().begin());
    std::copy_n(input.begin(), 2048, fft2048.real().begin());
    for (auto _ : state) {
        run(fft256, 1, 0);     // block spectrum
        for (int c = 0; c < CHANNELS; ++c) {
            run(fft256, 1, 1);  // hard-kill band isolation
        }
        run(fft256, 1, 0);     // output spectrum
        run(fft2048, 3, 1);    // display spectrum; roughness: isolation there and back, modulation
        run(fft1024, 4, 2);    // limiter hop: signal and detector forward, inverse, per channel
        benchmark::DoNotOptimize(fft1024.real().data());
    }
}

BENCHMARK(BM_GateCalibrating);
BENCHMARK(BM_GateArmed);
BENCHMARK(BM_GateArmedCutting);
BENCHMARK(BM_GateArmedAdaptive);
BENCHMARK(BM_GateArmedAdaptiveCutting);
BENCHMARK(BM_FftWorkOfOneBlock);

}  // namespace
}  // namespace hushkeel

int main(int argc, char** argv) {
    return hushkeel::bench::run_with_ratios(argc, argv,
                                            {{"BM_GateArmed", "BM_FftWorkOfOneBlock", 2.0},
                                             {"BM_GateArmedCutting", "BM_FftWorkOfOneBlock", 2.0},
                                             {"BM_GateArmedAdaptive", "BM_FftWorkOfOneBlock", 2.0},
                                             {"BM_GateArmedAdaptiveCutting", "BM_FftWorkOfOneBlock", 2.0}});
}
