// The audio engine's figures.
//
// BM_EngineCallbackWhileTheWindowPushes: the audio callbacks' work per block
// on the test audio server while the window pushes a setting every 50 ms,
// every push it can make in turn, on an armed gate limiting noise: the worst
// and the 99.9th percentile of each callback's time against the block period
// (48 kHz, 256 frames: 5.33 ms), with one duplex stream and with the capture
// and playback streams joined by the drift bridge. The goal is on the audio
// thread's processor time inside the callback, the work it does; its wall
// time, which also counts the time other programs on this shared machine take
// the processor away, is printed beside it.
//
// BM_DriftBridge: the bridge in simulated time (no real drift is possible
// here), per drift and host buffer, one simulated hour with 2 ms of callback
// jitter: the fill's largest deviation from its target at start-up and after
// settling, its lowest value, underruns and overruns, the settling time, the
// correction's error against the true drift, the latency the bridge adds,
// and, with the real resampler on stereo for a simulated minute, its cost per
// 256-frame block against the period. Beside it the baseline: how often one
// duplex MME stream over the same two clocks skips or stutters (its 8 host
// buffers each way let 7 of them pile up or drain before a glitch).
//
// Run it as a client of the test server: scripts/bench-engine.
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/bridge_simulation.h"
#include "audio/server_support.h"
#include "support/window_pushes.h"

namespace hushkeel {
namespace {

using namespace std::chrono_literals;

constexpr auto CALIBRATION = 3s;
constexpr auto MEASURED = 20s;
constexpr auto PUSH_INTERVAL = 50ms;
// Played into the cable over and over.
constexpr auto SIGNAL_LENGTH = 4s;
constexpr double GOAL_WORST_RATIO = 0.25;

double thread_cpu_s() noexcept {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

double wall_s() noexcept {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Times every callback of each side into storage sized up front; nothing is
// kept until measuring starts.
class TimedEngine : public AudioEngine {
public:
    static constexpr std::size_t MAX_BLOCKS = 16384;

    using AudioEngine::AudioEngine;
    ~TimedEngine() override { stop(); }

    void start_measuring() { measuring_.store(true); }
    void stop_measuring() { measuring_.store(false); }
    // The capture (or duplex) callbacks' times, or the playback callbacks'.
    [[nodiscard]] std::vector<double> cpu_s(bool playback) const { return side(playback).cpu(); }
    [[nodiscard]] std::vector<double> wall_s(bool playback) const { return side(playback).wall(); }

protected:
    void block_begins(Side side) noexcept override { this->side(side == Side::playback).begin(); }
    void block_ends(Side side) noexcept override {
        if (measuring_.load(std::memory_order_relaxed)) {
            this->side(side == Side::playback).end();
        }
    }

private:
    struct Times {
        std::vector<double> cpu_s = std::vector<double>(MAX_BLOCKS);
        std::vector<double> wall_s = std::vector<double>(MAX_BLOCKS);
        std::atomic<std::size_t> blocks{0};
        double cpu_start = 0.0;
        double wall_start = 0.0;

        void begin() noexcept {
            cpu_start = thread_cpu_s();
            wall_start = hushkeel::wall_s();
        }
        void end() noexcept {
            const std::size_t n = blocks.load(std::memory_order_relaxed);
            if (n >= MAX_BLOCKS) {
                return;
            }
            cpu_s[n] = thread_cpu_s() - cpu_start;
            wall_s[n] = hushkeel::wall_s() - wall_start;
            blocks.store(n + 1, std::memory_order_release);
        }
        [[nodiscard]] std::vector<double> cpu() const { return {cpu_s.begin(), cpu_s.begin() + count()}; }
        [[nodiscard]] std::vector<double> wall() const { return {wall_s.begin(), wall_s.begin() + count()}; }
        [[nodiscard]] std::ptrdiff_t count() const {
            return static_cast<std::ptrdiff_t>(blocks.load(std::memory_order_acquire));
        }
    };

    [[nodiscard]] Times& side(bool playback) { return playback ? playback_ : capture_; }
    [[nodiscard]] const Times& side(bool playback) const { return playback ? playback_ : capture_; }

    Times capture_;
    Times playback_;
    std::atomic<bool> measuring_{false};
};

// Noise, with a loud 3 kHz tone in every other second when asked: the
// armed limiter, calibrated on the noise alone, cuts the tone.
testing::Audio noise_with_tones(std::chrono::seconds length, bool tones) {
    const auto frames = static_cast<std::size_t>(length.count()) * testing::SERVER_RATE;
    testing::Audio audio{testing::SERVER_RATE, 2, std::vector<float>(frames * 2)};
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(-0.2F, 0.2F);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / testing::SERVER_RATE;
        const bool tone = tones && static_cast<int>(t) % 2 == 1;
        const float v = tone ? 0.6F * static_cast<float>(std::sin(2.0 * std::numbers::pi * 3000.0 * t)) : 0.0F;
        audio.samples[2 * i] = noise(rng) + v;
        audio.samples[2 * i + 1] = noise(rng) + v;
    }
    return audio;
}

struct Figures {
    double worst = 0.0;
    double p999 = 0.0;
};

Figures against_period(std::vector<double> seconds, double period_s) {
    if (seconds.empty()) {
        return {};
    }
    std::sort(seconds.begin(), seconds.end());
    const auto at = static_cast<std::size_t>(0.999 * static_cast<double>(seconds.size() - 1));
    return {seconds.back() / period_s, seconds[at] / period_s};
}

void BM_EngineCallbackWhileTheWindowPushes(benchmark::State& state) {
    const bool bridged = state.range(0) != 0;
    const std::optional<int> cable = testing::find_jack_device(testing::CABLE_DEVICE);
    const std::optional<int> speakers = testing::find_jack_device(testing::SPEAKERS_DEVICE);
    if (!cable || !speakers) {
        state.SkipWithError("the test audio server's devices are not listed: run scripts/bench-engine");
        return;
    }
    const std::vector<testing::WindowPush> pushes = testing::window_pushes();
    const GateSettings settings{.sample_rate = testing::SERVER_RATE, .block_size = testing::SERVER_QUANTUM};
    const double period_s = static_cast<double>(settings.block_size) / settings.sample_rate;
    const std::filesystem::path directory = testing::scratch_directory("engine_bench");
    const std::filesystem::path calibration = directory / "calibration.wav";
    const std::filesystem::path signal = directory / "signal.wav";
    testing::write_wav(calibration, noise_with_tones(SIGNAL_LENGTH, false));
    testing::write_wav(signal, noise_with_tones(SIGNAL_LENGTH, true));

    for (auto _ : state) {
        MeterQueue queue;
        TimedEngine engine(queue);
        engine.set_bridging(bridged ? AudioEngine::Bridging::always : AudioEngine::Bridging::platform);
        engine.start(*cable, *speakers, settings);
        std::atomic<bool> playing{true};
        std::thread player([&] {
            testing::play_into_sink(testing::CABLE_NODE, calibration);
            while (playing.load()) {
                testing::play_into_sink(testing::CABLE_NODE, signal);
            }
        });
        GateMeter meter;
        // The window's meter poll runs throughout, as it does in the program.
        const auto poll_for = [&](std::chrono::milliseconds time) {
            const auto end = std::chrono::steady_clock::now() + time;
            while (std::chrono::steady_clock::now() < end) {
                std::this_thread::sleep_for(PUSH_INTERVAL);
                queue.drain_newest(meter);
            }
        };
        poll_for(CALIBRATION);
        engine.start_measuring();
        std::size_t pushed = 0;
        const auto end = std::chrono::steady_clock::now() + MEASURED;
        while (std::chrono::steady_clock::now() < end) {
            engine.update_settings(pushes[pushed++ % pushes.size()].settings);
            poll_for(PUSH_INTERVAL);
        }
        engine.stop_measuring();
        playing.store(false);
        player.join();
        const std::uint64_t dropouts = engine.dropouts();
        engine.stop();

        state.SetIterationTime(std::chrono::duration<double>(MEASURED).count());
        state.counters["pushes"] = static_cast<double>(pushed);
        state.counters["dropouts"] = static_cast<double>(dropouts);
        for (const bool playback : bridged ? std::vector<bool>{false, true} : std::vector<bool>{false}) {
            const char* name = playback ? "playback" : (bridged ? "capture" : "duplex");
            const std::vector<double> cpu = engine.cpu_s(playback);
            const Figures work = against_period(cpu, period_s);
            const Figures wall = against_period(engine.wall_s(playback), period_s);
            const std::string prefix = std::string(name) + "_";
            state.counters[prefix + "blocks"] = static_cast<double>(cpu.size());
            state.counters[prefix + "worst/period"] = work.worst;
            state.counters[prefix + "p99.9/period"] = work.p999;
            state.counters[prefix + "wall_worst/period"] = wall.worst;
            std::printf("%s callback work per block, %zu blocks of %.2f ms with %zu pushes every 50 ms: "
                        "worst %.3f, 99.9th percentile %.3f of the block period (goal worst <= %.2f): %s\n"
                        "%s callback wall time (with preemption by other programs): worst %.3f, 99.9th percentile "
                        "%.3f\n",
                        name, cpu.size(), 1000.0 * period_s, pushed, work.worst, work.p999, GOAL_WORST_RATIO,
                        work.worst <= GOAL_WORST_RATIO ? "met" : "NOT MET", name, wall.worst, wall.p999);
        }
        std::fflush(stdout);
    }
}

BENCHMARK(BM_EngineCallbackWhileTheWindowPushes)
    ->ArgName("bridged")
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

// How often one duplex MME stream over two clocks this far apart glitches:
// the slower clock paces it, and once its 8 buffers of the other side have
// piled up or drained (7 of them), 7 buffers are skipped or repeated.
double duplex_glitch_interval_min(double drift_ppm, std::size_t host_frames) {
    constexpr double MME_BUFFERS = 8.0;
    return (MME_BUFFERS - 1.0) * static_cast<double>(host_frames) /
           (testing::SERVER_RATE * std::abs(drift_ppm) * 1e-6) / 60.0;
}

constexpr double SETTLED_WITHIN_FRAMES = 50.0;
constexpr double SETTLED_AFTER_S = 600.0;

void BM_DriftBridge(benchmark::State& state) {
    const double drift_ppm = static_cast<double>(state.range(0));
    const auto host_frames = static_cast<std::size_t>(state.range(1));
    for (auto _ : state) {
        const testing::SimulationResult hour =
            testing::simulate({.drift_ppm = drift_ppm, .host_frames = host_frames, .duration_s = 3600.0});
        const testing::SimulationResult minute = testing::simulate({.drift_ppm = drift_ppm,
                                                                    .host_frames = host_frames,
                                                                    .duration_s = 60.0,
                                                                    .real_resampler = true,
                                                                    .channels = 2});
        double start_deviation = 0.0;
        double settled_deviation = 0.0;
        double lowest = 1e9;
        double settled_at_s = 0.0;
        for (const testing::SimulationSample& sample : hour.samples) {
            const double deviation = std::abs(sample.status.fill_frames - sample.status.target_frames);
            double& largest = sample.time_s < SETTLED_AFTER_S ? start_deviation : settled_deviation;
            largest = std::max(largest, deviation);
            lowest = std::min(lowest, sample.raw_fill_frames);
            if (deviation > SETTLED_WITHIN_FRAMES) {
                settled_at_s = sample.time_s;
            }
        }
        const BridgeStatus& end = hour.final_status;
        const double correction_error_ppm = (end.correction - testing::true_correction(drift_ppm)) * 1e6;
        const double added_ms = 1000.0 * end.fill_frames / testing::SERVER_RATE;
        const double period_s = 256.0 / testing::SERVER_RATE;
        const double resampler_share =
            minute.playback_work_s / static_cast<double>(std::max<std::uint64_t>(1, minute.playback_callbacks)) /
            period_s;
        state.SetIterationTime(hour.playback_work_s + minute.playback_work_s);
        state.counters["start_dev_frames"] = start_deviation;
        state.counters["settled_dev_frames"] = settled_deviation;
        state.counters["lowest_fill_frames"] = lowest;
        state.counters["target_frames"] = end.target_frames;
        state.counters["underruns"] = static_cast<double>(end.underruns + minute.final_status.underruns);
        state.counters["overruns"] = static_cast<double>(end.overruns + minute.final_status.overruns);
        state.counters["settling_s"] = settled_at_s;
        state.counters["correction_err_ppm"] = correction_error_ppm;
        state.counters["added_latency_ms"] = added_ms;
        state.counters["resampler/period"] = resampler_share;
        state.counters["duplex_glitch_every_min"] = duplex_glitch_interval_min(drift_ppm, host_frames);
        std::printf("%+6.0f ppm, host buffers %4zu: fill deviation at start %5.1f, after %3.0f s %4.1f frames "
                    "(target %5.0f, lowest %5.0f); %llu underruns, %llu overruns; settled within %2.0f frames "
                    "after %3.0f s; correction error %+5.1f ppm; adds %5.1f ms; resampler %.2f %% of the period; "
                    "one duplex stream would glitch every %5.1f min\n",
                    drift_ppm, host_frames, start_deviation, SETTLED_AFTER_S, settled_deviation, end.target_frames,
                    lowest, static_cast<unsigned long long>(end.underruns + minute.final_status.underruns),
                    static_cast<unsigned long long>(end.overruns + minute.final_status.overruns),
                    SETTLED_WITHIN_FRAMES, settled_at_s, correction_error_ppm, added_ms, 100.0 * resampler_share,
                    duplex_glitch_interval_min(drift_ppm, host_frames));
        std::fflush(stdout);
    }
}

BENCHMARK(BM_DriftBridge)
    ->ArgNames({"ppm", "host_frames"})
    ->ArgsProduct({{-1000, -200, -100, -50, 50, 100, 200, 1000}, {1280, 256}})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace hushkeel

BENCHMARK_MAIN();
