// From the click on Start Calibration to the first block the audio callback
// delivers, on the test audio server's devices: the device refresh, the new
// gate (its FFT plans) and opening and starting the stream, as the window
// does them. The first click of the process also reads the FFT wisdom, and
// measures every plan when there is none (a machine's first run). Run it as
// a client of the test server:
//   scripts/audio-server run DIR build/release/bench/ui/start_bench
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include <QApplication>
#include <QPushButton>

#include "dsp/fft.h"
#include "ui/main_window.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double GOAL_MS = 250.0;
constexpr auto FIRST_BLOCK_TIMEOUT = std::chrono::seconds(5);

double first_click_ms = 0.0;
// Plans the first click measured: none when the wisdom file held them all.
std::size_t first_click_measured_plans = 0;
std::vector<double> later_clicks_ms;

void BM_StartCalibrationToFirstCallback(benchmark::State& state) {
    hushkeel::HushkeelApp window("/nonexistent/hushkeel-mascot.png");
    std::string error;
    window.set_error_dialog([&](const std::string& title, const std::string& message) { error = title + ": " + message; });
    window.show();
    QApplication::processEvents();
    auto* start = window.findChild<QPushButton*>(QStringLiteral("start_button"));
    auto* refresh = window.findChild<QPushButton*>(QStringLiteral("refresh_button"));
    hushkeel::GateMeter meter;
    bool first = true;
    for (auto _ : state) {
        const Clock::time_point clicked = Clock::now();
        start->click();
        bool delivered = false;
        while (!(delivered = window.meter_queue().try_pop(meter)) && Clock::now() - clicked < FIRST_BLOCK_TIMEOUT) {
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        const std::chrono::duration<double> elapsed = Clock::now() - clicked;
        if (!delivered) {
            state.SkipWithError(error.empty() ? "no block within 5 s" : error.c_str());
            break;
        }
        state.SetIterationTime(elapsed.count());
        if (first) {
            first_click_ms = 1000.0 * elapsed.count();
            first_click_measured_plans = hushkeel::fft_planning_counts().measured;
            first = false;
        } else {
            later_clicks_ms.push_back(1000.0 * elapsed.count());
        }
        // Refresh Devices stops the audio, so the next click starts it again.
        refresh->click();
        while (window.meter_queue().try_pop(meter)) {
        }
    }
}
BENCHMARK(BM_StartCalibrationToFirstCallback)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!later_clicks_ms.empty()) {
        std::sort(later_clicks_ms.begin(), later_clicks_ms.end());
        const double later_ms = later_clicks_ms[later_clicks_ms.size() / 2];
        // The goal is for a later run on the machine: the first click's plans
        // all come from the wisdom file.
        if (first_click_measured_plans == 0) {
            std::printf("click to first callback, later run: first click %.0f ms (goal <= %.0f ms): %s; ", first_click_ms,
                        GOAL_MS, first_click_ms <= GOAL_MS ? "met" : "NOT MET");
        } else {
            std::printf("click to first callback, first run (%zu plans measured): first click %.0f ms; ",
                        first_click_measured_plans, first_click_ms);
        }
        std::printf("later clicks median %.0f ms, worst %.0f ms\n", later_ms, later_clicks_ms.back());
    }
    return 0;
}
