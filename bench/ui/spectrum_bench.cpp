// The window's per-poll work at idle: one meter taken by the spectrum view
// and one full redraw of its canvas, and the readout line. At the 50 ms poll
// this runs 20 times a second, so 20 x the time per iteration is the share of
// one core the view costs while audio plays.
#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include <QImage>
#include <QPainter>

#include "ui/readouts.h"
#include "ui/spectrum_panel.h"

namespace {

using hushkeel::GateMeter;
using hushkeel::SpectrumControls;
using hushkeel::SpectrumPanel;
using hushkeel::SpectrumPick;

// The canvas of a window at its start size (760 wide, the spectrum section's share of the height).
constexpr int CANVAS_WIDTH = 700;
constexpr int CANVAS_HEIGHT = 360;
// Bins of a 256-frame block at 48 kHz.
constexpr std::size_t BINS = 129;
constexpr double BIN_HZ = 187.5;
constexpr int METER_VARIANTS = 16;

std::vector<GateMeter> playing_meters() {
    std::vector<GateMeter> meters(METER_VARIANTS);
    for (int k = 0; k < METER_VARIANTS; ++k) {
        GateMeter& meter = meters[static_cast<std::size_t>(k)];
        meter.rms_db = -30.0;
        meter.peak_db = -18.0;
        meter.output_rms_db = -31.0;
        meter.auto_leak_ready = true;
        meter.spectrum.assign(BINS);
        for (std::size_t i = 0; i < BINS; ++i) {
            const double f = static_cast<double>(i) * BIN_HZ;
            meter.spectrum.freqs_hz()[i] = f;
            meter.spectrum.db()[i] = -40.0 - 20.0 * std::log10(1.0 + f / 500.0) +
                                     6.0 * std::sin(0.7 * static_cast<double>(i) + k);
        }
    }
    return meters;
}

void BM_SpectrumMeterAndRedraw(benchmark::State& state) {
    SpectrumControls controls;
    controls.target_detector_enabled = true;
    SpectrumPanel panel(hushkeel::dark_palette(), [&controls] { return controls; }, [](const SpectrumPick&) {});
    const std::vector<GateMeter> meters = playing_meters();
    QImage canvas(CANVAS_WIDTH, CANVAS_HEIGHT, QImage::Format_RGB32);
    std::size_t k = 0;
    for (auto _ : state) {
        panel.update_meter(meters[k++ % meters.size()]);
        QPainter painter(&canvas);
        panel.paint_plot(painter, CANVAS_WIDTH, CANVAS_HEIGHT);
        painter.end();
        benchmark::DoNotOptimize(canvas.constBits());
    }
}
BENCHMARK(BM_SpectrumMeterAndRedraw)->Unit(benchmark::kMicrosecond);

void BM_ReadoutLine(benchmark::State& state) {
    const std::vector<GateMeter> meters = playing_meters();
    std::size_t k = 0;
    for (auto _ : state) {
        auto line = hushkeel::readout_line(meters[k++ % meters.size()], 1.0, true);
        benchmark::DoNotOptimize(line);
    }
}
BENCHMARK(BM_ReadoutLine);

}  // namespace
