// The window on the screen the test runs on (HUSHKEEL_TEST_SCREEN offscreen,
// or the X server's screen under Xvfb): at its default size, with Advanced
// Tuning hidden and shown, every control lies whole inside the window and
// the screen, no two overlap, and the spectrum keeps its smallest plot.
#include <QAbstractButton>
#include <QAbstractSlider>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <string>
#include <vector>

#include "ui/control_variables.h"
#include "ui/lines_label.h"
#include "ui/spectrum_model.h"
#include "ui/spectrum_panel.h"
#include "ui/window_fixture.h"

namespace hushkeel {
namespace {

class WindowFit : public testing::WindowTest {
protected:
    std::filesystem::path resource_dir() const override { return HUSHKEEL_SOURCE_DIR; }

    static bool is_control(const QWidget* widget) {
        return qobject_cast<const QAbstractButton*>(widget) != nullptr ||
               qobject_cast<const QComboBox*>(widget) != nullptr ||
               qobject_cast<const QAbstractSlider*>(widget) != nullptr ||
               qobject_cast<const QLineEdit*>(widget) != nullptr || qobject_cast<const QLabel*>(widget) != nullptr ||
               widget->objectName() == "spectrum_canvas";
    }

    // Every visible control that is not a part of another control.
    std::vector<QWidget*> controls() const {
        std::vector<QWidget*> found;
        for (QWidget* widget : window_->findChildren<QWidget*>()) {
            if (!widget->isVisible() || !is_control(widget)) {
                continue;
            }
            bool inside_control = false;
            for (const QWidget* up = widget->parentWidget(); up != window_.get(); up = up->parentWidget()) {
                inside_control = inside_control || is_control(up);
            }
            if (!inside_control) {
                found.push_back(widget);
            }
        }
        return found;
    }

    // The window as it stands, for a look: fit-1280x720-advanced.png and so on.
    void save(const char* state) const {
        const QSize screen = window_->screen()->size();
        QDir().mkpath(HUSHKEEL_SCREENSHOT_DIR);
        window_->grab().save(QStringLiteral(HUSHKEEL_SCREENSHOT_DIR "/fit-%1x%2-%3.png")
                                 .arg(screen.width())
                                 .arg(screen.height())
                                 .arg(QString::fromLatin1(state)),
                             "PNG");
    }

    QRect in_window(const QWidget* widget) const {
        return QRect(widget->mapTo(window_.get(), QPoint(0, 0)), widget->size());
    }

    static std::string name(const QWidget* widget) {
        const auto* label = qobject_cast<const QLabel*>(widget);
        const auto* button = qobject_cast<const QAbstractButton*>(widget);
        std::string text = widget->objectName().toStdString();
        if (label != nullptr) {
            text += " \"" + label->text().left(30).toStdString() + "\"";
        } else if (button != nullptr) {
            text += " \"" + button->text().toStdString() + "\"";
        }
        return text;
    }

    void expect_fits(const char* state) {
        QApplication::processEvents();
        expect_fits_as_laid_out(state);
    }

    // The window as its layouts stand, without running its timers.
    void expect_fits_as_laid_out(const char* state) {
        SCOPED_TRACE(state);
        const QScreen* screen = window_->screen();
        const QRect available = screen->availableGeometry();
        EXPECT_TRUE(available.contains(window_->frameGeometry()))
            << "frame " << window_->frameGeometry().width() << "x" << window_->frameGeometry().height() << " at "
            << window_->frameGeometry().x() << "," << window_->frameGeometry().y() << " on " << available.width()
            << "x" << available.height();
        const QRect window_rect = window_->rect();
        const std::vector<QWidget*> all = controls();
        ASSERT_GT(all.size(), 30u);
        for (std::size_t i = 0; i < all.size(); ++i) {
            QWidget* widget = all[i];
            const QRect rect = in_window(widget);
            EXPECT_TRUE(window_rect.contains(rect)) << name(widget);
            EXPECT_TRUE(available.contains(QRect(widget->mapToGlobal(QPoint(0, 0)), widget->size()))) << name(widget);
            // Whole: no ancestor cuts it, and it has the room its content asks for.
            for (const QWidget* up = widget->parentWidget(); up != window_.get(); up = up->parentWidget()) {
                EXPECT_TRUE(up->rect().contains(QRect(widget->mapTo(up, QPoint(0, 0)), widget->size())))
                    << name(widget) << " cut by " << up->objectName().toStdString();
            }
            // A minimum set on the widget stands for its content's (the route
            // choices shrink with their column and cut long device names).
            const QSize set = widget->minimumSize();
            const QSize hint = widget->minimumSizeHint();
            EXPECT_GE(widget->width(), set.width() > 0 ? set.width() : hint.width()) << name(widget);
            EXPECT_GE(widget->height(), set.height() > 0 ? set.height() : hint.height()) << name(widget);
            for (std::size_t j = i + 1; j < all.size(); ++j) {
                EXPECT_FALSE(rect.intersects(in_window(all[j]))) << name(widget) << " overlaps " << name(all[j]);
            }
        }
        const PlotArea plot = window_->spectrum_panel()->plot_bounds();
        EXPECT_GE(plot.bottom - plot.top, PLOT_MIN_HEIGHT_PX);
        EXPECT_GE(plot.right - plot.left, PLOT_MIN_WIDTH_PX);
    }
};

TEST_F(WindowFit, EveryControlFitsTheScreenWithAdvancedTuningHiddenAndShown) {
    ASSERT_TRUE(window_->has_brand_image());
    const QSize screen = window_->screen()->size();
    SCOPED_TRACE(std::to_string(screen.width()) + "x" + std::to_string(screen.height()));
    expect_fits("Advanced Tuning hidden");
    save("hidden");
    child<QPushButton>("advanced_button")->click();
    expect_fits("Advanced Tuning shown");
    save("advanced");
    child<QPushButton>("theme_button")->click();
    expect_fits("light look");
    child<QPushButton>("advanced_button")->click();
    expect_fits("Advanced Tuning hidden again");
}

#ifndef _WIN32
// On a Linux desktop without a cable the routing area also offers to make
// one, and to protect all playback.
TEST_F(WindowFit, TheVirtualCableActionsFitTheRoutingArea) {
    offer_devices_without_a_cable();
    ASSERT_TRUE(child<QPushButton>("cable_button")->isVisible());
    ASSERT_TRUE(child<QPushButton>("protect_button")->isVisible());
    expect_fits("virtual cable offered");
    save("cable");
    child<QPushButton>("advanced_button")->click();
    expect_fits("virtual cable offered, Advanced Tuning shown");
    save("cable-advanced");
}
#endif

// Where no input looks like a cable on Windows, the routing area says in one
// line which cable is needed and how the route goes. Elsewhere it never shows;
// it is shown here by hand to prove the same line fits on every screen.
TEST_F(WindowFit, TheCableNoteFitsTheRoutingAreaInOneLine) {
    auto* note = child<QLabel>("cable_note");
#ifdef _WIN32
    window_->set_device_source([] {
        return std::vector<RouteDevice>{{"0: Microphone (Realtek Audio) (MME)", 0, true, false},
                                        {"1: Speakers (Realtek Audio) (MME)", 0, false, true}};
    });
    child<QPushButton>("refresh_button")->click();
    QApplication::processEvents();
    ASSERT_TRUE(note->isVisible());
#else
    ASSERT_TRUE(note->isHidden());
    note->setVisible(true);
#endif
    EXPECT_EQ(note->text().toStdString(), CABLE_NOTE_TEXT);
    EXPECT_FALSE(note->wordWrap());
    expect_fits("cable note shown");
    save("cable-note");
    child<QPushButton>("advanced_button")->click();
    expect_fits("cable note shown, Advanced Tuning shown");
}

// The help line keeps two lines: hovering a control with a long help, or a
// long message, moves nothing.
TEST_F(WindowFit, LongHelpTextsMoveNothing) {
    child<QPushButton>("advanced_button")->click();
    QApplication::processEvents();
    std::vector<QRect> before;
    const std::vector<QWidget*> all = controls();
    for (QWidget* widget : all) {
        before.push_back(in_window(widget));
    }
    auto* help = child<LinesLabel>("help_line");
    std::vector<std::string_view> helps = {THEME_HELP, START_CALIBRATION_HELP, ARM_NOW_HELP,
                                           RESTART_CALIBRATION_HELP, INTENSITY_HELP, HARD_CAP_HELP};
    for (const SliderRow& row : ADVANCED_SLIDERS) {
        helps.push_back(row.help);
    }
    for (std::string_view text : helps) {
        help->set_text(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
        QApplication::processEvents();
        EXPECT_FALSE(help->elided()) << text;
        for (std::size_t i = 0; i < all.size(); ++i) {
            EXPECT_EQ(in_window(all[i]), before[i]) << name(all[i]);
        }
    }
    help->set_text(QString(600, u'x').replace(QStringLiteral("xxxxx"), QStringLiteral("word ")));
    QApplication::processEvents();
    EXPECT_TRUE(help->elided());
    EXPECT_EQ(help->toolTip(), help->text());
    for (std::size_t i = 0; i < all.size(); ++i) {
        EXPECT_EQ(in_window(all[i]), before[i]) << name(all[i]);
    }
}

// The widest readout and info line a running window can show: every number
// at its longest, the longest lock, state word and target.
GateMeter widest_meter() {
    GateMeter meter;
    meter.rms_db = -120.0;
    meter.gain_db = -120.0;
    meter.target_band_db = -120.0;
    meter.target_delta_db = -100.0;
    meter.peak_delta_db = -100.0;
    meter.attack_delta_db = -100.0;
    meter.spectral_flux = 12.345;
    meter.roughness = 1.0;
    meter.output_target_band_db = -120.0;
    meter.locked_label = "HARD CAP";
    meter.locked_freq_hz = 11999.0;
    meter.locked_db = -100.0;
    meter.hard_band_triggered = true;
    meter.output_leak_detected = true;
    meter.cpu_load = 1.0;
    meter.spectrum.assign(129);
    for (std::size_t i = 0; i < 129; ++i) {
        meter.spectrum.freqs_hz()[i] = static_cast<double>(i) * 187.5;
        meter.spectrum.db()[i] = -50.0;
    }
    return meter;
}

// Each line of a wrapped readout ends after a whole field.
void expect_whole_fields(const LinesLabel* label) {
    ASSERT_NE(label, nullptr);
    EXPECT_FALSE(label->elided()) << label->text().toStdString();
    const QStringList lines = label->shown_lines();
    EXPECT_EQ(lines.join(u' ').simplified(), QString(label->text()).replace(QChar(0x00A0), u' ').simplified());
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        const QString line = lines[i].trimmed();
        EXPECT_TRUE(line.endsWith(u'|') || line.endsWith(u',')) << line.toStdString();
    }
}

TEST_F(WindowFit, ReadoutAndInfoLineShowTheirLongestTextsWholeAtTheDefaultSize) {
    child<QPushButton>("advanced_button")->click();
    window_->set_target_from_spectrum(11999.6, -100.0, std::nullopt);
    ASSERT_TRUE(window_->meter_queue().try_push(widest_meter()));
    QTest::qWait(120);
    auto* readout = child<LinesLabel>("readout_label");
    ASSERT_NE(readout->text().indexOf(QStringLiteral("HARD KILL")), -1);
    ASSERT_NE(readout->text().indexOf(QStringLiteral("CPU 100.0%")), -1);
    expect_whole_fields(readout);
    auto* info = qobject_cast<LinesLabel*>(window_->spectrum_panel()->info_label());
    ASSERT_NE(info->text().indexOf(QStringLiteral("LOCK HARD CAP 11999 Hz / -100.0 dB")), -1);
    expect_whole_fields(info);
    save("widest-texts");
}

// A running window's state row: the latency over the dropouts, at their
// longest, stand whole between the state word and the calibration label,
// within the state word's height; the cut line stands whole under the spectrum. The texts are set on the labels and laid
// out without running the window's timers, whose meter poll would put back
// those of a stopped window.
TEST_F(WindowFit, LatencyAndDropoutsStandWholeBesideTheStateWhileRunning) {
    const auto show_running_texts = [this] {
        child<QLabel>("state_label")->setText(QStringLiteral("PLAYING"));
        child<QLabel>("latency_label")->setText(QStringLiteral("Latency 1999 ms"));
        child<QLabel>("dropouts_label")->setText(QStringLiteral("Dropouts 999999"));
        child<QLabel>("calibration_label")->setText(QStringLiteral("Calibrating 30s"));
        // The cut line at its longest.
        child<QLabel>("cuts_label")->setText(QStringLiteral("Cut 9999 times, last 11999 Hz -120.0 dB, 59 min ago"));
        for (int pass = 0; pass < 4; ++pass) {
            QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        }
    };
    const auto expect_beside_the_state = [this] {
        const QRect state = in_window(child<QLabel>("state_label"));
        const QRect latency = in_window(child<QLabel>("latency_label"));
        const QRect dropouts = in_window(child<QLabel>("dropouts_label"));
        const QRect calibration = in_window(child<QLabel>("calibration_label"));
        EXPECT_LT(state.right(), latency.left());
        EXPECT_EQ(latency.left(), dropouts.left());
        EXPECT_LT(latency.bottom(), dropouts.top());
        EXPECT_LT(std::max(latency.right(), dropouts.right()), calibration.left());
        EXPECT_GE(latency.top(), state.top());
        EXPECT_LE(dropouts.bottom(), state.bottom());
        // Under the spectrum view.
        EXPECT_LT(in_window(window_->spectrum_panel()).bottom(), in_window(child<QLabel>("cuts_label")).top());
    };
    show_running_texts();
    expect_fits_as_laid_out("running state row");
    expect_beside_the_state();
    child<QPushButton>("advanced_button")->click();
    show_running_texts();
    expect_fits_as_laid_out("running state row, Advanced Tuning shown");
    expect_beside_the_state();
    save("state-row");
}

}  // namespace
}  // namespace hushkeel
