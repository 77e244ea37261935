/*
 * Paints the spectrum panel into images and checks it by colour at places computed with PlotArea,
 * then drives its canvas with synthetic mouse events. The panel reads the window's controls
 * through one callback and reports picks through another, and the fixture holds the data behind
 * both. Drawing tests can paint into an image without showing the widget, while pointer tests show
 * it first, because the canvas needs its laid-out size. Text placement is checked on the boxes
 * plot_texts returns, which needs no pixel comparison.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QApplication>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>

#include "ui/qt_test_application.h"
#include "ui/readouts.h"
#include "ui/spectrum_panel.h"

namespace hushkeel {
namespace {

const Palette DARK = dark_palette();
const Palette LIGHT = light_palette();

QColor colour(const std::string& name) {
    return QColor(QString::fromStdString(name));
}

// These colours belong to the plot's items and not to a palette: the tests expect them unchanged
// in the dark and the light look.
const QColor HARD_CAP{"#ff3030"};
const QColor TARGET_BOX{"#69464b"};
const QColor TARGET_THRESHOLD{"#f0b84f"};
const QColor TARGET_FREQUENCY{"#f07167"};
const QColor LIVE{"#49d17c"};

constexpr int WIDTH = 760;
constexpr int HEIGHT = 360;

// A playing meter with a flat display spectrum of 129 bins up to 24 kHz.
GateMeter flat_meter(double level_db) {
    GateMeter meter;
    meter.rms_db = -30.0;
    meter.spectrum.assign(129);
    for (std::size_t i = 0; i < 129; ++i) {
        meter.spectrum.freqs_hz()[i] = static_cast<double>(i) * 187.5;
        meter.spectrum.db()[i] = level_db;
    }
    return meter;
}

// Compares the channels one by one, so a small rounding difference in each passes but a different
// hue does not.
bool close_to(QRgb pixel, const QColor& expected, int tolerance) {
    return std::abs(qRed(pixel) - expected.red()) <= tolerance &&
           std::abs(qGreen(pixel) - expected.green()) <= tolerance &&
           std::abs(qBlue(pixel) - expected.blue()) <= tolerance;
}

// Whether a pixel of that colour lies within dx, dy of the point; lines are
// dashed and land on whole pixels, so the search spans one dash period.
bool colour_near(const QImage& image, double x, double y, const QColor& expected, int dx, int dy,
                 int tolerance = 2) {
    // The mapping returns fractions of a pixel, so the search is centred on the nearest whole one.
    // With dx and dy both zero it looks at that pixel alone.
    const int cx = static_cast<int>(std::lround(x));
    const int cy = static_cast<int>(std::lround(y));
    for (int py = cy - dy; py <= cy + dy; ++py) {
        for (int px = cx - dx; px <= cx + dx; ++px) {
            // Points outside the image are skipped, so a search near an edge is simply smaller.
            if (image.valid(px, py) && close_to(image.pixel(px, py), expected, tolerance)) {
                return true;
            }
        }
    }
    return false;
}

// The view with a controllable set of window controls and a record of picks.
class SpectrumPanelTest : public ::testing::Test {
protected:
    SpectrumPanelTest() {
        // Qt needs an application object before the first widget is built, so this has to come
        // before the panel.
        testing::qt_application();
        // The lambda returns the fixture's controls as they are when the panel asks, which lets a
        // test change them after construction.
        panel = std::make_unique<SpectrumPanel>(DARK, [this] { return controls; },
                                                 [this](const SpectrumPick& pick) { picks.push_back(pick); });
    }

    QImage render() const {
        // QImage leaves its memory uninitialised here, so paint_plot has to cover the whole area
        // itself, background included.
        QImage image(WIDTH, HEIGHT, QImage::Format_RGB32);
        QPainter painter(&image);
        panel->paint_plot(painter, WIDTH, HEIGHT);
        return image;
    }

    // Lays the panel out at a size, so that its canvas has one.
    void show_at(int width, int height) {
        panel->resize(width, height);
        panel->show();
        QApplication::processEvents();
    }

    void send_mouse(QEvent::Type type, QPointF position, Qt::MouseButton button = Qt::NoButton) {
        // The button is passed both as the one that caused the event and as the one held down.
        // NoButton makes it a plain move.
        QMouseEvent event(type, position, panel->canvas()->mapToGlobal(position), button, button, Qt::NoModifier);
        QApplication::sendEvent(panel->canvas(), &event);
    }

    SpectrumControls controls;
    std::vector<SpectrumPick> picks;
    // Declared last, so it is destroyed first, while the controls and picks its callbacks refer to
    // still exist.
    std::unique_ptr<SpectrumPanel> panel;
};

TEST_F(SpectrumPanelTest, DrawsHardCapTargetAndLiveTraceInBothLooks) {
    controls.hard_kill_threshold_db = -45.5;
    controls.target_detector_enabled = true;
    controls.target_freq_hz = 3000.0;
    controls.target_band_width_hz = 600.0;
    controls.target_band_threshold_db = -30.0;
    panel->update_meter(flat_meter(-70.0));
    const PlotArea area = PlotArea::of_canvas(WIDTH, HEIGHT);
    // A column between the 100 and 250 Hz grid lines and a row between the -100 and -80 dB ones.
    const double free_x = area.freq_to_x(150.0);
    const double free_y = area.db_to_y(-90.0);

    for (const Palette& look : {DARK, LIGHT}) {
        SCOPED_TRACE(look.graph_bg);
        // The meter is not sent again, so a change of look must redraw the spectrum already on
        // display.
        panel->set_theme(look);
        const QImage image = render();
        EXPECT_TRUE(colour_near(image, free_x, free_y, colour(look.graph_bg), 0, 0));
        EXPECT_TRUE(colour_near(image, free_x, area.db_to_y(-80.0), colour(look.graph_grid), 0, 1));
        EXPECT_TRUE(colour_near(image, free_x, area.top, colour(look.graph_axis), 0, 1));
        // Searching four pixels to either side finds a dash even if the column itself falls in a
        // gap.
        EXPECT_TRUE(colour_near(image, free_x, area.db_to_y(-45.5), HARD_CAP, 4, 2));
        // The box's sides are the target frequency minus and plus half the width: 3000 - 300 and
        // 3000 + 300.
        EXPECT_TRUE(colour_near(image, area.freq_to_x(2700.0), free_y, TARGET_BOX, 1, 4));
        EXPECT_TRUE(colour_near(image, area.freq_to_x(3300.0), free_y, TARGET_BOX, 1, 4));
        EXPECT_TRUE(colour_near(image, free_x, area.db_to_y(-30.0), TARGET_THRESHOLD, 4, 1));
        EXPECT_TRUE(colour_near(image, area.freq_to_x(3000.0), free_y, TARGET_FREQUENCY, 1, 4));
        EXPECT_TRUE(colour_near(image, area.freq_to_x(700.0), area.db_to_y(-70.0), LIVE, 0, 2));
        EXPECT_TRUE(colour_near(image, area.freq_to_x(11000.0), area.db_to_y(-70.0), LIVE, 0, 2));
        // Ten pixels under the flat trace there must be no green, which shows that the checks
        // above found a line and not a filled area.
        EXPECT_FALSE(colour_near(image, area.freq_to_x(3000.0), area.db_to_y(-70.0) + 10.0, LIVE, 3, 3));
    }
}

TEST_F(SpectrumPanelTest, WithoutTargetOrMeterOnlyTheFixedItemsAreDrawn) {
    controls.hard_kill_threshold_db = -20.0;
    const PlotArea area = PlotArea::of_canvas(WIDTH, HEIGHT);
    const QImage image = render();
    EXPECT_TRUE(colour_near(image, area.freq_to_x(150.0), area.db_to_y(-20.0), HARD_CAP, 4, 2));
    // The target items must be missing while the detector is off, and the live trace while there
    // is no meter.
    EXPECT_FALSE(colour_near(image, area.freq_to_x(150.0), area.db_to_y(-45.5), TARGET_THRESHOLD, 4, 2));
    EXPECT_FALSE(colour_near(image, area.freq_to_x(1500.0), area.db_to_y(-90.0), TARGET_FREQUENCY, 4, 4));
    EXPECT_FALSE(colour_near(image, area.freq_to_x(700.0), area.db_to_y(-70.0), LIVE, 0, 2));
}

TEST_F(SpectrumPanelTest, ShownWidgetPaintsItsCanvasAtTheMappedPositions) {
    show_at(WIDTH, 480);
    controls.hard_kill_threshold_db = -60.5;
    panel->update_meter(flat_meter(-35.0));
    const QImage image = panel->canvas()->grab().toImage();
    const PlotArea area = panel->plot_bounds();
    // The canvas maps with its real size, so a position from plot_bounds fits the grabbed picture.
    // The layout gives the canvas less than the panel's 480 pixels of height, but at least 300.
    ASSERT_EQ(area, PlotArea::of_canvas(image.width(), image.height()));
    EXPECT_GE(image.height(), 300);
    EXPECT_TRUE(colour_near(image, area.freq_to_x(150.0), area.db_to_y(-60.5), HARD_CAP, 4, 2));
    EXPECT_TRUE(colour_near(image, area.freq_to_x(700.0), area.db_to_y(-35.0), LIVE, 0, 2));
    // The panel's own margin, left of the canvas.
    EXPECT_TRUE(colour_near(panel->grab().toImage(), 4.0, 100.0, colour(DARK.graph_bg), 0, 0));
    panel->set_theme(LIGHT);
    // The margin is painted by the panel and not the canvas, so a change of look has to reach
    // both.
    EXPECT_TRUE(colour_near(panel->grab().toImage(), 4.0, 100.0, colour(LIGHT.graph_bg), 0, 0));
}

TEST_F(SpectrumPanelTest, InfoLineFollowsMeterSilenceRedrawsAndReset) {
    EXPECT_EQ(panel->info_text().toStdString(), SPECTRUM_START_TEXT);
    // With no meter on display nothing replaces the reset message, unlike at the end of this test.
    panel->reset_stats();
    EXPECT_EQ(panel->info_text().toStdString(), SPECTRUM_RESET_TEXT);

    const GateMeter active = flat_meter(-40.0);
    panel->update_meter(active);
    EXPECT_EQ(panel->info_text().toStdString(), spectrum_info_line(active, controls));

    GateMeter silent = flat_meter(-100.0);
    // A level of -85 dB is already silence, so the earlier meter stays on display and the line
    // says paused.
    silent.rms_db = -85.0;
    panel->update_meter(silent);
    EXPECT_EQ(panel->info_text().toStdString(), SPECTRUM_PAUSED_TEXT);
    EXPECT_EQ(panel->model().last_meter(), active);

    show_at(WIDTH, 480);
    // Moving the pointer redraws the canvas, and the redraw describes the held meter again in
    // place of the paused text.
    send_mouse(QEvent::MouseMove, {200.0, 100.0});
    EXPECT_EQ(panel->info_text().toStdString(), spectrum_info_line(active, controls));

    // Changed without telling the panel; the info line must reflect it because the controls are
    // read again at each refresh.
    controls.target_detector_enabled = true;
    panel->reset_stats();
    EXPECT_EQ(panel->info_text().toStdString(), spectrum_info_line(active, controls))
        << "a meter with a spectrum on display replaces the reset message at once";
}

TEST_F(SpectrumPanelTest, HoverClampsIntoThePlotAndLeavingClearsIt) {
    show_at(WIDTH, 480);
    const PlotArea area = panel->plot_bounds();
    // Left of the plot and far below it: the pointer is moved to the nearest corner and not
    // dropped, so the crosshair stays inside.
    send_mouse(QEvent::MouseMove, {-40.0, 5000.0});
    ASSERT_TRUE(panel->hover_xy());
    EXPECT_EQ(*panel->hover_xy(), QPoint(static_cast<int>(area.left), static_cast<int>(area.bottom)));

    send_mouse(QEvent::MouseMove, {300.0, 120.0});
    EXPECT_EQ(*panel->hover_xy(), QPoint(300, 120));
    QImage image(panel->canvas()->size(), QImage::Format_RGB32);
    QPainter painter(&image);
    panel->paint_plot(painter, image.width(), image.height());
    // Painting has to be finished before the image's pixels are read.
    painter.end();
    // The vertical line is checked at x = 300 and the horizontal one at y = 120, each at a spot
    // away from grid lines and from the other.
    EXPECT_TRUE(colour_near(image, 300.0, area.db_to_y(-90.0), colour(DARK.graph_crosshair), 0, 0));
    EXPECT_TRUE(colour_near(image, area.freq_to_x(150.0), 120.0, colour(DARK.graph_crosshair), 0, 0));

    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(panel->canvas(), &leave);
    EXPECT_FALSE(panel->hover_xy());
}

TEST_F(SpectrumPanelTest, ClickPicksTheTargetUnderThePointer) {
    show_at(WIDTH, 480);
    const PlotArea area = panel->plot_bounds();
    // Above and to the right of the plot, so the pick is clamped to the highest frequency and 0
    // dB.
    send_mouse(QEvent::MouseButtonPress, {area.right + 30.0, area.top - 30.0}, Qt::LeftButton);
    ASSERT_EQ(picks.size(), 1U);
    EXPECT_NEAR(picks[0].freq_hz, 12000.0, 1e-6);
    EXPECT_DOUBLE_EQ(picks[0].threshold_db, 0.0);
    // No spectrum has arrived yet, so there is no baseline to report.
    EXPECT_FALSE(picks[0].baseline_db);
    EXPECT_EQ(panel->info_text().toStdString(), "Dual-axis target set: 12000 Hz at 0.0 dB.");

    send_mouse(QEvent::MouseButtonPress, {300.0, 200.0}, Qt::RightButton);
    EXPECT_EQ(picks.size(), 1U) << "only the left button picks";

    // The first meter seeds the baseline with its own level, hence exactly -50 in the second pick.
    panel->update_meter(flat_meter(-50.0));
    send_mouse(QEvent::MouseButtonPress, {area.freq_to_x(3000.0), area.db_to_y(-20.0)}, Qt::LeftButton);
    ASSERT_EQ(picks.size(), 2U);
    ASSERT_TRUE(picks[1].baseline_db);
    EXPECT_DOUBLE_EQ(*picks[1].baseline_db, -50.0);
}

// A frame whose texts used to collide: the lock at the top of the plot over
// the caption, the hard cap, target and relative lines on one level, the
// spike beside the lock and the pointer over the caption.
TEST_F(SpectrumPanelTest, TextsOnThePlotNeitherOverlapNorLeaveIt) {
    controls.hard_kill_threshold_db = -45.5;
    controls.target_detector_enabled = true;
    controls.target_relative_enabled = true;
    controls.target_freq_hz = 1500.0;
    controls.target_band_threshold_db = -45.5;
    GateMeter meter = flat_meter(-50.0);
    meter.locked_label = "HARD CAP";
    meter.locked_freq_hz = 1500.4;
    meter.locked_db = -2.0;
    meter.target_relative_threshold_db = -46.0;
    panel->update_meter(meter);
    for (int k = 0; k < 3; ++k) {
        GateMeter spiking = meter;
        // Bins 10 to 13 cover 1875 to 2437.5 Hz, just above the lock at 1500.4. They rise 40 dB in
        // the last meter alone, since the baseline must settle first and repeated spikes would
        // pull it up.
        for (std::size_t i = 10; i < 14; ++i) {
            spiking.spectrum.db()[i] = -10.0;
        }
        panel->update_meter(k < 2 ? meter : spiking);
    }
    // Without a candidate the SPIKE text would be missing and the crowded case untested.
    ASSERT_TRUE(panel->model().leak_candidate().freq_hz);

    const struct {
        int width;
        int height;
    } canvases[] = {{376, 256}, {700, 280}, {1200, 700}};
    for (const auto& canvas : canvases) {
        SCOPED_TRACE(std::to_string(canvas.width) + "x" + std::to_string(canvas.height));
        // The panel is made larger than the canvas to leave room for its other parts, but the
        // texts are laid out for the canvas size given explicitly.
        show_at(canvas.width + 20, canvas.height + 80);
        // Near the plot's top left corner at 58, 18, where the caption stands.
        send_mouse(QEvent::MouseMove, {70.0, 24.0});
        const PlotArea area = PlotArea::of_canvas(canvas.width, canvas.height);
        const std::vector<SpectrumPanel::PlacedText> texts = panel->plot_texts(canvas.width, canvas.height);
        std::vector<std::string> names;
        for (const auto& text : texts) {
            names.push_back(text.text);
        }
        // Fixes the order as well as the contents. The hover text depends on the canvas size, so
        // it is compared with itself here and checked by its unit in the next step.
        EXPECT_EQ(names, (std::vector<std::string>{"dBFS: 0 is digital max", "HARD CAP ALL BANDS / -45.5 dB",
                                                   "relative -46.0 dB", "LOCK HARD CAP 1500 Hz / -2.0 dB", "SPIKE",
                                                   "TARGET 1500 Hz / -45.5 dB", texts.back().text}));
        EXPECT_NE(texts.back().text.find(" Hz / "), std::string::npos) << "the hover read-out";
        for (std::size_t i = 0; i < texts.size(); ++i) {
            EXPECT_TRUE(texts[i].box.inside(area, 0.0)) << texts[i].text;
            // Starting at i + 1 tests each pair once and no box against itself.
            for (std::size_t j = i + 1; j < texts.size(); ++j) {
                EXPECT_FALSE(texts[i].box.overlaps(texts[j].box)) << texts[i].text << " / " << texts[j].text;
            }
        }
    }
}

TEST_F(SpectrumPanelTest, LegendNamesEachTraceBesideASwatchOfItsColour) {
    const struct {
        const char* name;
        const char* text;
        QColor color;
    } entries[] = {{"live", "Green live", LIVE},
                   {"baseline", "Blue baseline", QColor("#4f9de8")},
                   {"max", "Orange max", QColor("#f09a4f")},
                   {"min", "Gray min", QColor("#59645f")}};
    show_at(WIDTH, 480);
    // Starts left of every position, so the first swatch passes even at x = 0.
    int previous_right = -1;
    for (const auto& entry : entries) {
        auto* swatch = panel->findChild<QLabel*>(QStringLiteral("legend_swatch_") + entry.name);
        auto* text = panel->findChild<QLabel*>(QStringLiteral("legend_text_") + entry.name);
        ASSERT_TRUE(swatch != nullptr && text != nullptr) << entry.name;
        EXPECT_EQ(text->text(), entry.text);
        const QImage image = swatch->pixmap().toImage();
        // The centre is sampled, away from any border the swatch may have.
        EXPECT_EQ(QColor(image.pixel(image.width() / 2, image.height() / 2)), entry.color) << entry.name;
        EXPECT_LT(previous_right, swatch->x());
        EXPECT_LT(swatch->geometry().right(), text->x()) << "swatch before its name";
        // Carried to the next entry, so the legend has to run from left to right in the order of
        // the table without overlapping.
        previous_right = text->geometry().right();
    }
}

}  // namespace
}  // namespace hushkeel
