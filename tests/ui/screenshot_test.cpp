#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <cmath>
#include <set>

#include "ui/window_fixture.h"
#include "ui/window_layout.h"

namespace hushkeel {
namespace {

class Screenshot : public testing::WindowTest {
protected:
    std::filesystem::path resource_dir() const override { return HUSHKEEL_SOURCE_DIR; }

    // Renders the whole window offscreen and saves it under the build tree.
    QImage save(const QString& name) {
        QApplication::processEvents();
        const QImage image = window_->grab().toImage();
        QDir().mkpath(HUSHKEEL_SCREENSHOT_DIR);
        EXPECT_TRUE(image.save(QStringLiteral(HUSHKEEL_SCREENSHOT_DIR "/") + name, "PNG"));
        return image;
    }

    static std::size_t colour_count(const QImage& image) {
        std::set<QRgb> colours;
        for (int y = 0; y < image.height(); y += 2) {
            for (int x = 0; x < image.width(); x += 2) {
                colours.insert(image.pixel(x, y));
            }
        }
        return colours.size();
    }
};

TEST_F(Screenshot, WindowRendersOffscreenInBothLooks) {
    ASSERT_TRUE(window_->has_brand_image());
    // As on a screen 1080 pixels high, so that Advanced Tuning has its room.
    const WindowGeometry geometry = window_geometry(1080);
    window_->resize(geometry.width, geometry.height);
    const QImage dark = save("window.png");
    EXPECT_EQ(dark.size(), window_->size() * window_->devicePixelRatio());
    EXPECT_GT(colour_count(dark), 20u);

    child<QPushButton>("advanced_button")->click();
    child<QPushButton>("theme_button")->click();
    const QImage light = save("window-light-advanced.png");
    EXPECT_GT(colour_count(light), 20u);
    EXPECT_NE(dark, light);
}

// Playing meters through the queue, as the audio callback delivers them: a
// wandering programme spectrum, and in the last one a spike at 3 kHz.
TEST_F(Screenshot, WindowShowsPlayingMetersInItsSpectrum) {
    window_->resize(window_geometry(1080).width, window_geometry(1080).height);
    constexpr int METERS = 40;
    for (int k = 0; k < METERS; ++k) {
        GateMeter meter;
        meter.rms_db = -24.0 + std::sin(k * 0.3);
        meter.peak_db = -9.0;
        meter.output_rms_db = -25.0;
        meter.cpu_load = 0.05;
        meter.spectral_flux = 0.021;
        meter.spectrum.assign(129);
        for (std::size_t i = 0; i < 129; ++i) {
            const double f = static_cast<double>(i) * 187.5;
            const double spike_db = k == METERS - 1 && f == 3000.0 ? 24.0 : 0.0;
            meter.spectrum.freqs_hz()[i] = f;
            meter.spectrum.db()[i] = -34.0 - 22.0 * std::log10(1.0 + f / 400.0) +
                                     5.0 * std::sin(0.6 * static_cast<double>(i) + k) + spike_db;
        }
        ASSERT_TRUE(window_->meter_queue().try_push(meter));
        QTest::qWait(60);
    }
    const QImage image = save("window-spectrum.png");
    std::size_t live_pixels = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            live_pixels += image.pixel(x, y) == qRgb(0x49, 0xd1, 0x7c) ? 1 : 0;
        }
    }
    EXPECT_GT(live_pixels, 200u);
    EXPECT_EQ(child<QLabel>("state_label")->text(), "PLAYING");
}

}  // namespace
}  // namespace hushkeel
