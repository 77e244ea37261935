// The window's own work while audio plays: the real window, offscreen, fed
// with meters at the block rate of 256 frames at 48 kHz (187.5 a second) by a
// thread standing in for the audio callback. Reports the share of one core
// the window's thread (event loop, meter poll, readouts, spectrum redraws
// and painting) used over a few seconds of wall time.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <ctime>
#include <thread>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include "ui/main_window.h"

namespace {

using hushkeel::GateMeter;

constexpr double BLOCK_RATE_HZ = 48000.0 / 256.0;
constexpr std::size_t BINS = 129;
constexpr double BIN_HZ = 187.5;
constexpr int RUN_MS = 5000;

double thread_cpu_seconds() {
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Playing meters whose spectrum wanders, so every redraw differs.
std::vector<GateMeter> playing_meters() {
    std::vector<GateMeter> meters(64);
    for (std::size_t k = 0; k < meters.size(); ++k) {
        GateMeter& meter = meters[k];
        meter.rms_db = -28.0;
        meter.peak_db = -14.0;
        meter.output_rms_db = -29.0;
        meter.cpu_load = 0.04;
        meter.spectrum.assign(BINS);
        for (std::size_t i = 0; i < BINS; ++i) {
            const double f = static_cast<double>(i) * BIN_HZ;
            meter.spectrum.freqs_hz()[i] = f;
            meter.spectrum.db()[i] = -38.0 - 20.0 * std::log10(1.0 + f / 500.0) +
                                     6.0 * std::sin(0.7 * static_cast<double>(i) + static_cast<double>(k));
        }
    }
    return meters;
}

void BM_WindowIdleWithMetersAtBlockRate(benchmark::State& state) {
    hushkeel::HushkeelApp window("/nonexistent");
    window.show();
    QApplication::processEvents();
    const std::vector<GateMeter> meters = playing_meters();

    for (auto _ : state) {
        std::atomic<bool> running{true};
        std::thread callback([&] {
            const auto period = std::chrono::duration<double>(1.0 / BLOCK_RATE_HZ);
            auto next = std::chrono::steady_clock::now();
            std::size_t k = 0;
            while (running.load()) {
                window.meter_queue().try_push(meters[k++ % meters.size()]);
                next += std::chrono::duration_cast<std::chrono::steady_clock::duration>(period);
                std::this_thread::sleep_until(next);
            }
        });
        const double cpu_start = thread_cpu_seconds();
        QElapsedTimer wall;
        wall.start();
        QEventLoop loop;
        QTimer::singleShot(RUN_MS, &loop, &QEventLoop::quit);
        loop.exec();
        const double cpu_s = thread_cpu_seconds() - cpu_start;
        const double wall_s = static_cast<double>(wall.elapsed()) / 1000.0;
        running.store(false);
        callback.join();
        state.counters["window_thread_core_percent"] = 100.0 * cpu_s / wall_s;
    }
}
BENCHMARK(BM_WindowIdleWithMetersAtBlockRate)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
