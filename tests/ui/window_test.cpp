/*
 * Drives the main window the way a user does, by clicks, keys, wheel and hover, and compares what
 * the widgets show with the values behind them in controls() and texts(). The fixture builds and
 * shows a new window for each test, so a test starts from the default values and leaves no window
 * state to the next. Tests that need devices replace the device source and then click the refresh
 * button, since the click is what reads it. WindowWithBrandImage at the end adds a resource
 * directory with an image, which must exist before the window is built.
 */
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFont>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QTest>
#include <QWheelEvent>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <unistd.h>

#include "audio/portaudio.h"
#include "ui/bound_widgets.h"
#include "ui/routing.h"
#include "ui/window_fixture.h"
#include "ui/window_layout.h"

namespace hushkeel {
namespace {

using WindowTest = testing::WindowTest;

// Pins the opening state as tables of object name, text and hkStyle property, so a changed default
// or a renamed widget fails with the name of its row. Widgets in the hidden advanced frame are
// found as well, because findChild does not care about visibility.
TEST_F(WindowTest, StartsWithItsTextsStylesAndValues) {
    EXPECT_EQ(window_->windowTitle(), "Hushkeel");
    const struct {
        const char* name;
        const char* text;
        const char* style;
    } labels[] = {
        {"title", "Hushkeel", "Header"},
        {"state_label", "STOPPED", "State"},
        {"calibration_label", "Ready", "Calibration"},
        {"readout_label", "RMS -120.0 dB | Ratio 0.00 | Centroid 0 Hz | Gain 0.0 dB", ""},
        {"intensity_value", "80", ""},
        {"hard_cap_value", "-45.5 dB", ""},
        {"Look-ahead ms value", "120.0", ""},
        {"Hold ms value", "104.2", ""},
        {"Release ms value", "20.0", ""},
        {"Attenuation dB value", "-96.0", ""},
        {"Target frequency Hz value", "1500", ""},
        {"Target width Hz value", "1000", ""},
        {"Target over baseline dB value", "1.0", ""},
        {"Target absolute dB value", "-45.5", ""},
    };
    for (const auto& l : labels) {
        auto* label = child<QLabel>(l.name);
        // child() only records a missing widget and goes on; this assertion ends the test before
        // the null pointer is used.
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->text().toStdString(), l.text) << l.name;
        EXPECT_EQ(label->property("hkStyle").toString().toStdString(), l.style) << l.name;
    }
    const struct {
        const char* name;
        const char* text;
        const char* style;
    } buttons[] = {
        {"theme_button", "Light Mode", "Toggle"},
        {"refresh_button", "Refresh Devices", "Utility"},
#ifdef _WIN32
        {"test_button", "Test VB-CABLE Output", "Utility"},
#else
        // Named after what it tests; without a route, the output.
        {"test_button", "Test Output", "Utility"},
#endif
        {"start_button", "Start Calibration", "Calibrate"},
        {"arm_button", "Arm Now", "Arm"},
        {"restart_button", "Restart Calibration", "Primary"},
        {"advanced_button", "Show Advanced Tuning", "Utility"},
        {"cable_button", "Create virtual cable", "Utility"},
        {"protect_button", "Protect all playback", "Utility"},
    };
    for (const auto& b : buttons) {
        auto* button = child<QPushButton>(b.name);
        ASSERT_NE(button, nullptr);
        EXPECT_EQ(button->text().toStdString(), b.text) << b.name;
        EXPECT_EQ(button->property("hkStyle").toString().toStdString(), b.style) << b.name;
    }
    // These group boxes carry their caption as object name too, so one string both finds the frame
    // and checks its title.
    for (const char* caption : {"Routing", "Everyday Controls", "Advanced Tuning", "Spectrum"}) {
        auto* frame = child<QGroupBox>(caption);
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->title(), caption);
    }
    EXPECT_FALSE(child<QGroupBox>("Advanced Tuning")->isVisible());
    EXPECT_TRUE(child<QWidget>("spectrum_panel")->isVisible());

    EXPECT_EQ(child<QLineEdit>("sample_rate_entry")->text(), "48000");
    EXPECT_EQ(child<QLineEdit>("block_size_entry")->text(), "256");
    auto* channels = child<QComboBox>("channels_combo");
    EXPECT_EQ(channels->count(), 2);
    EXPECT_EQ(channels->currentText(), "2");
    EXPECT_EQ(child<QComboBox>("input_combo")->count(), 0);

    // "1.0" shows below the slider's range, whose handle rests at its start.
    auto* over_baseline = child<ContinuousSlider>("Target over baseline dB slider");
    EXPECT_EQ(over_baseline->value(), over_baseline->minimum());
    // The slider's range starts at 2.0 while the value starts at 1.0. Placing the handle at the
    // minimum must not write 2.0 back into the control, which the next line checks.
    EXPECT_EQ(over_baseline->minimum(), over_baseline->position_of(2.0));
    EXPECT_EQ(window_->controls().target_over_baseline_db.get(), 1.0);
}

#ifndef _WIN32
// A Linux desktop's audio servers; Windows always has its MME devices.
TEST_F(WindowTest, WithoutAnAudioServerItOpensAndTheHelpLineSaysWhatIsMissing) {
    // A session whose runtime directory holds no server's socket, and no JACK
    // server: nothing answers.
    const std::filesystem::path runtime = std::filesystem::temp_directory_path() / "hushkeel-no-audio-server";
    std::filesystem::create_directories(runtime);
    // The fixture has already opened the window, so the new environment takes effect with the
    // refresh click below.
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    setenv("PIPEWIRE_RUNTIME_DIR", runtime.c_str(), 1);
    // Either variable can name a server outside the runtime directory, so an empty directory alone
    // would not be enough.
    unsetenv("PIPEWIRE_REMOTE");
    unsetenv("PULSE_SERVER");
    child<QPushButton>("refresh_button")->click();
    EXPECT_TRUE(window_->isVisible());
    EXPECT_EQ(child<QLabel>("help_line")->text().toStdString(),
              "No audio server answers: start PipeWire or a JACK server, then start Hushkeel again.");
    EXPECT_EQ(child<QComboBox>("input_combo")->count(), 0);
    EXPECT_EQ(child<QComboBox>("output_combo")->count(), 0);
    // Without a server there is none to make a cable in, nor playback to protect.
    EXPECT_TRUE(child<QPushButton>("cable_button")->isHidden());
    EXPECT_TRUE(child<QPushButton>("protect_button")->isHidden());

    // Once the devices are read again, the help line no longer says so.
    offer_devices_without_a_cable();
    // A successful read has to put the initial text back, and with devices but no cable the
    // protect button is offered again.
    EXPECT_EQ(child<QLabel>("help_line")->text().toStdString(), INITIAL_HELP_TEXT);
    EXPECT_FALSE(child<QPushButton>("protect_button")->isHidden());
}
#endif

// Windows gives combo boxes and item views fonts of their own (by class, as
// its platform theme does); the device lists still read in the window's font.
TEST_F(WindowTest, DeviceListsKeepTheWindowsFontWhateverThePlatformGivesCombos) {
    // The font without a class replaces the class fonts again, however the test ends.
    struct RestoreFont {
        // Takes the application font before the class fonts are set and puts it back in the
        // destructor, which also runs when an ASSERT returns early. Later tests in the same
        // process would otherwise inherit the platform font.
        QFont font;
        ~RestoreFont() { QApplication::setFont(font); }
    } const restore{QApplication::font()};
    const QFont platform(QStringLiteral("Platform Dialog Font"), 20);
    // Size 20 differs from the 10 expected below, so a combo that took the class font fails on
    // size as well as on family.
    QApplication::setFont(platform, "QComboBox");
    QApplication::setFont(platform, "QAbstractItemView");
    offer_devices_without_a_cable();
    const QString family = window_->font().family();
    for (const char* name : {"input_combo", "output_combo"}) {
        auto* combo = child<QComboBox>(name);
        ASSERT_NE(combo, nullptr) << name;
        combo->ensurePolished();
        // The list view has not been opened, and Qt polishes a widget when it is first shown;
        // without this call its font could be read before the style has been applied.
        combo->view()->ensurePolished();
        EXPECT_EQ(combo->font().family().toStdString(), family.toStdString()) << name;
        EXPECT_EQ(combo->font().pointSize(), 10) << name;
        EXPECT_EQ(combo->view()->font().family().toStdString(), family.toStdString()) << name;
    }
}

// Protection starts Adaptive, the rule that leaves normal playback alone; a
// click chooses Classic and another Adaptive again, and each choice carries
// its own help.
TEST_F(WindowTest, ProtectionChoiceStartsAdaptiveAndOffersBothRulesWithTheirHelp) {
    auto* classic = child<QRadioButton>("classic_protection");
    auto* adaptive = child<QRadioButton>("adaptive_protection");
    ASSERT_NE(classic, nullptr);
    ASSERT_NE(adaptive, nullptr);
    EXPECT_EQ(classic->text().toStdString(), CLASSIC_PROTECTION_TEXT);
    EXPECT_EQ(adaptive->text().toStdString(), ADAPTIVE_PROTECTION_TEXT);
    EXPECT_TRUE(adaptive->isChecked());
    EXPECT_FALSE(classic->isChecked());
    EXPECT_EQ(window_->controls().limiter_rule.get(), LimiterRule::adaptive);

    // Classic goes first because Adaptive is already checked: clicking a checked radio button
    // changes nothing, so this order makes both clicks change the rule.
    classic->click();
    EXPECT_EQ(window_->controls().limiter_rule.get(), LimiterRule::classic);
    EXPECT_FALSE(adaptive->isChecked());
    adaptive->click();
    EXPECT_EQ(window_->controls().limiter_rule.get(), LimiterRule::adaptive);
    EXPECT_FALSE(classic->isChecked());

    struct Help {
        QRadioButton* widget;
        std::string_view text;
    };
    for (const Help h : {Help{classic, CLASSIC_PROTECTION_HELP}, Help{adaptive, ADAPTIVE_PROTECTION_HELP}}) {
        enter(h.widget);
        EXPECT_EQ(window_->texts().settings_help_text.get(), h.text);
        // Leaving ends this hover before the next button is entered, so each help text comes from
        // its own enter event.
        leave(h.widget);
    }
}

TEST_F(WindowTest, OpensWithTheDefaultGeometryOfItsScreen) {
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    // The expected size comes from the same window_geometry() for the same screen area, so the
    // test holds on any screen. It proves that the window applies the result, not that the numbers
    // are right; only width and height are compared, not the position.
    const WindowGeometry expected = window_geometry({area.x(), area.y(), area.width(), area.height()});
    EXPECT_EQ(window_->width(), expected.width);
    EXPECT_EQ(window_->height(), expected.height);
}

TEST_F(WindowTest, AdvancedTuningShowsAndHidesKeepingEveryValue) {
    auto* button = child<QPushButton>("advanced_button");
    auto* frame = child<QGroupBox>("Advanced Tuning");
    auto* hold = child<QSlider>("Hold ms slider");
    // The frame is still hidden here; the key event is sent straight to the slider, which needs no
    // visible parent to handle it.
    QTest::keyClick(hold, Qt::Key_Right);
    const double hold_ms = window_->controls().hold_ms.get();
    // The value must have left its default, or a reset to 104.2 on showing or hiding would go
    // unnoticed.
    ASSERT_NE(hold_ms, 104.2);
    const QString hold_text = child<QLabel>("Hold ms value")->text();

    button->click();
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(window_->controls().advanced_visible.get());
    EXPECT_EQ(button->text(), "Hide Advanced Tuning");

    button->click();
    EXPECT_FALSE(frame->isVisible());
    EXPECT_FALSE(window_->controls().advanced_visible.get());
    EXPECT_EQ(button->text(), "Show Advanced Tuning");

    button->click();
    EXPECT_TRUE(frame->isVisible());
    // After show, hide and show again, the moved value, its label and the untouched defaults must
    // all have survived, so toggling may only change visibility and not rebuild the controls.
    EXPECT_EQ(window_->controls().hold_ms.get(), hold_ms);
    EXPECT_EQ(child<QLabel>("Hold ms value")->text(), hold_text);
    EXPECT_EQ(window_->controls().target_over_baseline_db.get(), 1.0);
    EXPECT_EQ(child<QLineEdit>("sample_rate_entry")->text(), "48000");
}

TEST_F(WindowTest, ValueLabelsFollowTheirSliders) {
    auto* intensity = child<QSlider>("intensity_slider");
    auto* intensity_value = child<QLabel>("intensity_value");
    auto* hard_cap = child<QSlider>("hard_cap_slider");
    auto* hard_cap_value = child<QLabel>("hard_cap_value");

    // End and Home jump to the limits of the slider, so the texts also pin its range: 0 to 100
    // here, -70 to -20 dB for the hard cap.
    QTest::keyClick(intensity, Qt::Key_End);
    EXPECT_EQ(intensity_value->text(), "100");
    QTest::keyClick(intensity, Qt::Key_Home);
    EXPECT_EQ(intensity_value->text(), "0");
    EXPECT_EQ(window_->controls().intensity.get(), 0.0);

    QTest::keyClick(hard_cap, Qt::Key_Home);
    EXPECT_EQ(hard_cap_value->text(), "-70.0 dB");
    QTest::keyClick(hard_cap, Qt::Key_End);
    EXPECT_EQ(hard_cap_value->text(), "-20.0 dB");
    // The label carries a formatted text, "-20.0 dB", and the control the bare number; checking
    // both shows that the key reached the value and not just the label.
    EXPECT_EQ(window_->controls().hard_kill_threshold_db.get(), -20.0);

    child<QPushButton>("advanced_button")->click();
    auto* lookahead = child<QSlider>("Look-ahead ms slider");
    QTest::keyClick(lookahead, Qt::Key_End);
    EXPECT_EQ(child<QLabel>("Look-ahead ms value")->text(), "180.0");
    EXPECT_EQ(window_->controls().lookahead_ms.get(), 180.0);
}

// The everyday slider rows share their columns: both sliders start and end at
// the same x, and both values end at the same x.
TEST_F(WindowTest, EverydaySliderRowsAreAligned) {
    // Lets pending layout requests finish, so the positions read below are the final ones.
    QApplication::processEvents();
    const auto in_window = [this](const QWidget* widget) {
        // A widget's own geometry is relative to its parent; mapping to the window gives all of
        // them one origin, so their edges can be compared.
        return QRect(widget->mapTo(window_.get(), QPoint(0, 0)), widget->size());
    };
    const QRect intensity = in_window(child<QSlider>("intensity_slider"));
    const QRect hard_cap = in_window(child<QSlider>("hard_cap_slider"));
    EXPECT_EQ(intensity.left(), hard_cap.left());
    EXPECT_EQ(intensity.right(), hard_cap.right());
    EXPECT_LT(intensity.bottom(), hard_cap.top());
    EXPECT_EQ(in_window(child<QLabel>("intensity_value")).right(), in_window(child<QLabel>("hard_cap_value")).right());
    EXPECT_EQ(in_window(child<QLabel>("intensity_label")).left(), in_window(child<QLabel>("hard_cap_label")).left());
}

TEST_F(WindowTest, EditingTheEntriesChangesOnlyTheirText) {
    child<QPushButton>("advanced_button")->click();
    auto* entry = child<QLineEdit>("sample_rate_entry");
    // With the old text selected, typing replaces it; otherwise the new digits would be added to
    // 48000.
    entry->selectAll();
    QTest::keyClicks(entry, "44100");
    // The control holds the entry's text rather than a number, so it is compared as a string.
    EXPECT_EQ(window_->controls().sample_rate.get(), "44100");
    EXPECT_EQ(window_->controls().block_size.get(), "256");
}

// The wheel over a route choice that does not have the focus goes on to the
// window: scrolling past it never changes the route, which would restart the
// audio and discard the calibration.
TEST_F(WindowTest, WheelChangesARouteChoiceOnlyWhileItHasTheFocus) {
    // Two outputs are needed, so that a wheel step down from the first has an entry to move to.
    window_->set_device_source([] {
        return std::vector<RouteDevice>{{"0: CABLE Output (MME)", 0, true, false},
                                        {"1: Speakers (MME)", 0, false, true},
                                        {"2: Headphones (MME)", 0, false, true}};
    });
    child<QPushButton>("refresh_button")->click();
    auto* output = child<QComboBox>("output_combo");
    ASSERT_EQ(output->currentText(), "1: Speakers (MME)");
    const auto wheel_down = [output] {
        // An angle delta of -120 is one notch of an ordinary wheel, turned down. The event is sent
        // to the combo box directly, whatever the real pointer is doing.
        QWheelEvent wheel(QPointF(10, 10), output->mapToGlobal(QPointF(10, 10)), QPoint(), QPoint(0, -120),
                          Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(output, &wheel);
    };
    wheel_down();
    EXPECT_EQ(output->currentText(), "1: Speakers (MME)");
    EXPECT_FALSE(output->hasFocus()) << "the wheel gives no focus";

    // A widget has the keyboard focus only in the active window, so the window is activated before
    // the focus is set. The same wheel event now moves the choice by one entry.
    window_->activateWindow();
    output->setFocus(Qt::TabFocusReason);
    wheel_down();
    EXPECT_EQ(output->currentText(), "2: Headphones (MME)");
}

TEST_F(WindowTest, RefreshAfterTheAudioServerWentAwayOnlySaysToRestart) {
    // The return type is written out because a body that only throws would be deduced as void,
    // which does not fit a device source.
    window_->set_device_source([]() -> std::vector<RouteDevice> {
        throw std::runtime_error(std::string(AUDIO_SERVER_LOST_MESSAGE));
    });
    // The exception must be caught inside the refresh and its text shown as help; if it escaped
    // from the click, the test would fail.
    child<QPushButton>("refresh_button")->click();
    EXPECT_EQ(window_->texts().settings_help_text.get(), AUDIO_SERVER_LOST_MESSAGE);
}

TEST_F(WindowTest, WithoutBrandImageTheHeaderStartsWithTheTitle) {
    EXPECT_FALSE(window_->has_brand_image());
    // Uses findChild directly, since child() would report the missing icon as a failure and here
    // its absence is what is wanted.
    EXPECT_EQ(window_->findChild<QLabel*>("header_icon"), nullptr);
    auto* title = child<QLabel>("title");
    // The title's parent lays out the header row, so item 0 of that layout is the leftmost widget
    // in the usual left-to-right direction; no empty place is kept for the icon.
    auto* header = qobject_cast<QHBoxLayout*>(title->parentWidget()->layout());
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->itemAt(0)->widget(), title);
}

// Gives the window a real image file to load. SetUp fills the directory before the base class
// builds the window, because the constructor receives resource_dir() and a file written afterwards
// would come too late. TearDown goes the other way round: the window is destroyed first, then the
// directory is deleted.
class WindowWithBrandImage : public testing::WindowTest {
protected:
    void SetUp() override {
        // The process id keeps test processes running at the same time from sharing, and deleting,
        // one directory.
        dir_ = std::filesystem::temp_directory_path() / ("hushkeel-window-" + std::to_string(::getpid()));
        std::filesystem::create_directories(dir_);
        // The base SetUp calls this again, so it has to stand being called more than once in a
        // process.
        testing::qt_application();
        QImage image(64, 64, QImage::Format_ARGB32);
        image.fill(QColor("#d00000"));
        // QImage::save creates no directories, so the folder for the image has to be there first.
        std::filesystem::create_directories(dir_ / "assets");
        image.save(QString::fromStdString((dir_ / MASCOT_ASSET).string()), "PNG");
        // Last on purpose: this call reads dir_ through the overridden resource_dir(), so dir_ and
        // the image must be ready.
        WindowTest::SetUp();
    }
    void TearDown() override {
        WindowTest::TearDown();
        std::filesystem::remove_all(dir_);
    }
    std::filesystem::path resource_dir() const override { return dir_; }

    std::filesystem::path dir_;
};

TEST_F(WindowWithBrandImage, HeaderShowsTheIconAndTheWindowTakesTheImage) {
    EXPECT_TRUE(window_->has_brand_image());
    auto* icon = child<QLabel>("header_icon");
    ASSERT_NE(icon, nullptr);
    // The test image is 64 by 64 as well, so the header shows it at its own size.
    EXPECT_EQ(icon->pixmap().size(), QSize(64, 64));
    EXPECT_FALSE(window_->windowIcon().isNull());
    auto* header = qobject_cast<QHBoxLayout*>(icon->parentWidget()->layout());
    // Counterpart of the test without an image: the icon now takes the first place, ahead of the
    // title.
    EXPECT_EQ(header->itemAt(0)->widget(), icon);
}

}  // namespace
}  // namespace hushkeel
