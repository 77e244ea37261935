/*
 * Renders the application window offscreen in several states, writes the pictures as PNG files
 * below HUSHKEEL_SCREENSHOT_DIR and checks pixels of those same pictures. The WindowTest fixture
 * supplies the window; a test brings it into a state through its buttons or its meter queue, lets
 * the event loop run and then grabs it. The checks count colours or sample chosen points and
 * compare with no stored image, so fonts may differ between machines.
 */
#include <QDir>
#include <QLabel>
#include <QMessageBox>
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
        // Pending layout and paint events have to run before the grab, or the picture could show
        // the state before the last click.
        QApplication::processEvents();
        const QImage image = window_->grab().toImage();
        QDir().mkpath(HUSHKEEL_SCREENSHOT_DIR);
        EXPECT_TRUE(image.save(QStringLiteral(HUSHKEEL_SCREENSHOT_DIR "/") + name, "PNG"));
        return image;
    }

    // Counts the distinct colours on every second row and column, about a quarter of the pixels. A
    // blank window would give one colour, hence the tests' lower bound of 20.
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
    // As a newcomer's Linux desktop shows it: speakers, and no cable yet.
    offer_devices_without_a_cable();
    const QImage dark = save("window.png");
    // The grab is measured in device pixels and the window in logical ones: at a ratio of 2, 800
    // by 600 becomes 1600 by 1200.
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
    offer_devices_without_a_cable();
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
            // 187.5 is exact in binary, so bin 16 is exactly 3000.0 and the equality can hold.
            const double spike_db = k == METERS - 1 && f == 3000.0 ? 24.0 : 0.0;
            meter.spectrum.freqs_hz()[i] = f;
            meter.spectrum.db()[i] = -34.0 - 22.0 * std::log10(1.0 + f / 400.0) +
                                     5.0 * std::sin(0.6 * static_cast<double>(i) + k) + spike_db;
        }
        ASSERT_TRUE(window_->meter_queue().try_push(meter));
        // Waiting this way keeps the event loop running, so the window can take the meter off the
        // queue before the next push.
        QTest::qWait(60);
    }
    const QImage image = save("window-spectrum.png");
    // Counts exact matches with the live trace's green; blended edge pixels are left out.
    std::size_t live_pixels = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            live_pixels += image.pixel(x, y) == qRgb(0x49, 0xd1, 0x7c) ? 1 : 0;
        }
    }
    EXPECT_GT(live_pixels, 200u);
    EXPECT_EQ(child<QLabel>("state_label")->text(), "PLAYING");
}

// The error dialog in both looks: the dialog, its icon and its text on the
// window's background, its button styled like the window's.
TEST_F(Screenshot, ErrorDialogTakesTheWindowsLook) {
    for (const char* look : {"dark", "light"}) {
        SCOPED_TRACE(look);
        // Built anew in each pass, after the look has changed, so the dialog takes the palette
        // then in force.
        const std::unique_ptr<QMessageBox> dialog = window_->make_error_dialog(
            "Could not start audio", "The Block size entry holds no whole number (\"\" is not a number).");
        dialog->show();
        QApplication::processEvents();
        const QImage image = dialog->grab().toImage();
        QDir().mkpath(HUSHKEEL_SCREENSHOT_DIR);
        EXPECT_TRUE(image.save(QStringLiteral(HUSHKEEL_SCREENSHOT_DIR "/error-dialog-%1.png").arg(look), "PNG"));
        const QColor bg(QString::fromStdString(window_->palette_in_force().bg));
        EXPECT_EQ(QColor(image.pixel(2, 2)), bg);
        for (const char* part : {"qt_msgboxex_icon_label", "qt_msgbox_label"}) {
            auto* label = dialog->findChild<QLabel*>(part);
            ASSERT_NE(label, nullptr) << part;
            // The label's own corner is mapped into dialog coordinates, because the picture is of
            // the whole dialog.
            const QPoint corner = label->mapTo(dialog.get(), QPoint(1, 1));
            EXPECT_EQ(QColor(image.pixel(corner)), bg) << part;
        }
        auto* ok = dialog->findChild<QPushButton*>();
        ASSERT_NE(ok, nullptr);
        EXPECT_EQ(QColor(ok->grab().toImage().pixel(ok->width() / 2, 3)),
                  QColor(QString::fromStdString(window_->palette_in_force().panel_alt)));
        dialog->close();
        // The loop's name serves just the trace and the file name; this click is what switches the
        // look for the next pass.
        child<QPushButton>("theme_button")->click();
    }
}

}  // namespace
}  // namespace hushkeel
