// The audio callback's work per block on the test audio server while the
// window pushes a setting every 50 ms, every push it can make in turn, on
// an armed gate limiting noise: the worst and the 99.9th percentile of the
// callback's time against the block period (48 kHz, 256 frames: 5.33 ms).
//
// The goal is on the audio thread's processor time inside the callback, the
// work it does; its wall time, which also counts the time other programs
// on this shared machine take the processor away, is printed beside it.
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
#include <thread>
#include <vector>

#include "audio/audio_engine.h"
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

// Times every callback into storage sized up front; nothing is kept until measuring starts.
class TimedEngine : public AudioEngine {
public:
    static constexpr std::size_t MAX_BLOCKS = 16384;

    using AudioEngine::AudioEngine;
    ~TimedEngine() override { stop(); }

    void start_measuring() { measuring_.store(true); }
    void stop_measuring() { measuring_.store(false); }
    [[nodiscard]] std::vector<double> cpu_s() const { return {cpu_s_.begin(), cpu_s_.begin() + count()}; }
    [[nodiscard]] std::vector<double> wall_s() const { return {wall_s_.begin(), wall_s_.begin() + count()}; }

protected:
    void block_begins() noexcept override {
        cpu_start_ = thread_cpu_s();
        wall_start_ = hushkeel::wall_s();
    }
    void block_ends() noexcept override {
        const std::size_t n = blocks_.load(std::memory_order_relaxed);
        if (!measuring_.load(std::memory_order_relaxed) || n >= MAX_BLOCKS) {
            return;
        }
        cpu_s_[n] = thread_cpu_s() - cpu_start_;
        wall_s_[n] = hushkeel::wall_s() - wall_start_;
        blocks_.store(n + 1, std::memory_order_release);
    }

private:
    [[nodiscard]] std::size_t count() const { return blocks_.load(std::memory_order_acquire); }

    std::vector<double> cpu_s_ = std::vector<double>(MAX_BLOCKS);
    std::vector<double> wall_s_ = std::vector<double>(MAX_BLOCKS);
    std::atomic<std::size_t> blocks_{0};
    std::atomic<bool> measuring_{false};
    double cpu_start_ = 0.0;
    double wall_start_ = 0.0;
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
        engine.stop();

        const std::vector<double> cpu = engine.cpu_s();
        const Figures work = against_period(cpu, period_s);
        const Figures wall = against_period(engine.wall_s(), period_s);
        state.SetIterationTime(std::chrono::duration<double>(MEASURED).count());
        state.counters["blocks"] = static_cast<double>(cpu.size());
        state.counters["pushes"] = static_cast<double>(pushed);
        state.counters["worst/period"] = work.worst;
        state.counters["p99.9/period"] = work.p999;
        state.counters["wall_worst/period"] = wall.worst;
        state.counters["wall_p99.9/period"] = wall.p999;
        std::printf("callback work per block, %zu blocks of %.2f ms with %zu pushes every 50 ms: "
                    "worst %.3f, 99.9th percentile %.3f of the block period (goal worst <= %.2f): %s\n"
                    "callback wall time (with preemption by other programs): worst %.3f, 99.9th percentile %.3f\n",
                    cpu.size(), 1000.0 * period_s, pushed, work.worst, work.p999, GOAL_WORST_RATIO,
                    work.worst <= GOAL_WORST_RATIO ? "met" : "NOT MET", wall.worst, wall.p999);
        std::fflush(stdout);
    }
}

BENCHMARK(BM_EngineCallbackWhileTheWindowPushes)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace
}  // namespace hushkeel

BENCHMARK_MAIN();
