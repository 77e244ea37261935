/*
 * Follows measurements from the meter queue to the labels and the spectrum panel, and clicks on
 * the spectrum back to the control variables. A test pushes meters and then waits one poll period,
 * because the queue is read only while the event loop runs. A click or a change of look is
 * delivered directly, so its result can be read at once.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include "ui/readouts.h"
#include "ui/spectrum_panel.h"
#include "ui/window_fixture.h"

namespace hushkeel {
namespace {

// Longer than one poll period, so that a scheduled poll has run.
constexpr int ONE_POLL_MS = 120;

// Builds a meter with a flat spectrum, so the level under a click is the same at every frequency.
// The 129 bins are 187.5 Hz apart and reach 128 * 187.5 = 24000 Hz.
GateMeter playing_meter(double rms_db, double spectrum_db = -50.0) {
    GateMeter meter;
    meter.rms_db = rms_db;
    meter.spectrum.assign(129);
    for (std::size_t i = 0; i < 129; ++i) {
        meter.spectrum.freqs_hz()[i] = static_cast<double>(i) * 187.5;
        meter.spectrum.db()[i] = spectrum_db;
    }
    return meter;
}

class WindowReadoutsTest : public testing::WindowTest {
protected:
    std::string label_text(const char* name) const { return child<QLabel>(name)->text().toStdString(); }

    // Turns a frequency and a level into a point on the canvas through the panel's current plot
    // bounds, so the tests hold whatever size the layout gave it. The event goes to the canvas,
    // not the panel, as the point is in the canvas's coordinates.
    void click_spectrum(double freq_hz, double level_db) {
        SpectrumPanel* panel = window_->spectrum_panel();
        const PlotArea area = panel->plot_bounds();
        const QPointF at(area.freq_to_x(freq_hz), area.db_to_y(level_db));
        QMouseEvent press(QEvent::MouseButtonPress, at, panel->canvas()->mapToGlobal(at), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(panel->canvas(), &press);
    }
};

TEST_F(WindowReadoutsTest, PollShowsOnlyTheNewestOfTwelveQueuedMeters) {
    std::vector<GateMeter> meters;
    // The event loop does not run between these pushes, so all twelve meters are waiting when the
    // next poll comes. The last one carries -52 dB.
    for (int i = 1; i <= 12; ++i) {
        meters.push_back(playing_meter(-40.0 - i));
        ASSERT_TRUE(window_->meter_queue().try_push(meters.back()));
    }
    QTest::qWait(ONE_POLL_MS);
    EXPECT_EQ(label_text("state_label"), "PLAYING");
    EXPECT_EQ(label_text("readout_label"), readout_line(meters.back(), 1.0, false));
    EXPECT_EQ(window_->spectrum_panel()->model().last_meter(), meters.back());
    EXPECT_DOUBLE_EQ(window_->spectrum_panel()->model().stats()->baseline_db[3], -50.0)
        << "one meter reached the statistics, not twelve";
}

TEST_F(WindowReadoutsTest, EmptyPollsChangeNothingAndPollingGoesOn) {
    GateMeter edge = playing_meter(-75.0);
    window_->meter_queue().try_push(edge);
    QTest::qWait(ONE_POLL_MS);
    EXPECT_EQ(label_text("state_label"), "PLAYING");
    const std::string readout = label_text("readout_label");

    // Nothing is queued during this wait, so the poll finds the queue empty and must leave the
    // last readout in place.
    QTest::qWait(ONE_POLL_MS);
    EXPECT_EQ(label_text("readout_label"), readout);

    // The limit belongs to PLAYING: -75.0 still plays and -75.1 is stopped. That this meter
    // arrives at all shows that the empty poll did not end the polling.
    edge.rms_db = -75.1;
    window_->meter_queue().try_push(edge);
    QTest::qWait(ONE_POLL_MS);
    EXPECT_EQ(label_text("state_label"), "STOPPED");
    EXPECT_NE(label_text("readout_label"), readout);
}

TEST_F(WindowReadoutsTest, ClickOnTheSpectrumSetsTheTargetAndItsMargin) {
    const ControlVariables& controls = window_->controls();
    click_spectrum(3000.0, -30.0);
    EXPECT_TRUE(controls.target_detector_enabled.get());
    EXPECT_TRUE(controls.target_relative_enabled.get());
    EXPECT_NEAR(controls.target_freq_hz.get(), 3000.0, 20.0);
    EXPECT_NEAR(controls.target_band_threshold_db.get(), -30.0, 0.5);
    EXPECT_DOUBLE_EQ(controls.target_over_baseline_db.get(), 1.0) << "no statistics yet: the margin stays";
    EXPECT_EQ(child<QLabel>("Target over baseline dB value")->text(), "1.0");

    window_->meter_queue().try_push(playing_meter(-30.0, -50.0));
    QTest::qWait(ONE_POLL_MS);
    // The baseline is now -50 dB, so this click lies 1 dB above it and is raised to the smallest
    // margin, 2. The click at 0 dB lies 50 dB above it and is held at 35, while the threshold
    // takes the clicked level itself.
    click_spectrum(3000.0, -49.0);
    EXPECT_DOUBLE_EQ(controls.target_over_baseline_db.get(), 2.0);
    click_spectrum(3000.0, 0.0);
    EXPECT_DOUBLE_EQ(controls.target_over_baseline_db.get(), 35.0);
    EXPECT_DOUBLE_EQ(controls.target_band_threshold_db.get(), 0.0);
}

TEST_F(WindowReadoutsTest, SpectrumFollowsTheLook) {
    SpectrumPanel* panel = window_->spectrum_panel();
    // Each call renders the panel anew, so the colour read after the theme button is clicked is
    // that of the new look.
    const auto background_at_margin = [panel] { return QColor(panel->grab().toImage().pixel(4, 40)); };
    EXPECT_EQ(background_at_margin(), QColor(QString::fromStdString(dark_palette().graph_bg)));
    QTest::mouseClick(child<QPushButton>("theme_button"), Qt::LeftButton);
    EXPECT_EQ(background_at_margin(), QColor(QString::fromStdString(light_palette().graph_bg)));
    const QImage canvas = panel->canvas()->grab().toImage();
    const PlotArea area = panel->plot_bounds();
    EXPECT_EQ(QColor(canvas.pixel(static_cast<int>(area.freq_to_x(150.0)), static_cast<int>(area.top))),
              QColor(QString::fromStdString(light_palette().graph_axis)));
}

}  // namespace
}  // namespace hushkeel
