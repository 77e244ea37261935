/*
 * Checks hover help from two sides: as popups opened over a live window, and as plain geometry.
 * The window tests send enter and leave events, or call show() and hide() on a ToolTip directly,
 * and then look at the popup among the application's top-level widgets. They require that a popup
 * stays clear of controls and lets clicks through. The last test needs no window: it passes
 * rectangles to ToolTip::popup_position and compares the returned corner.
 */
#include "ui/tooltip.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTest>
#include <algorithm>
#include <utility>
#include <QSlider>

#include "ui/control_variables.h"
#include "ui/window_fixture.h"

namespace hushkeel {
namespace {

using ToolTipTest = testing::WindowTest;

std::vector<QWidget*> open_popups() {
    std::vector<QWidget*> popups;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        // A popup is a window of its own, so it is looked for by name among the top-level widgets;
        // one that is hidden but not yet destroyed does not count.
        if (widget->objectName() == ToolTip::POPUP_NAME && widget->isVisible()) {
            popups.push_back(widget);
        }
    }
    return popups;
}

// Where a control lies on the screen.
QRect on_screen(const QWidget* widget) { return {widget->mapToGlobal(QPoint(0, 0)), widget->size()}; }

TEST_F(ToolTipTest, HoverOpensOnePopupBesideTheWidgetAndWritesTheHelpLine) {
    auto* start = child<QPushButton>("start_button");
    auto* help_line = child<QLabel>("help_line");

    enter(start);
    // Entering twice without a leave must still give one popup. The event is delivered
    // synchronously, so the popup can be looked for at once.
    enter(start);
    const std::vector<QWidget*> popups = open_popups();
    ASSERT_EQ(popups.size(), 1u);
    auto* popup = qobject_cast<QLabel*>(popups.front());
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->text().toStdString(), START_CALIBRATION_HELP);
    EXPECT_FALSE(popup->geometry().intersects(on_screen(start)));
    EXPECT_TRUE(popup->screen()->availableGeometry().contains(popup->geometry()));
    EXPECT_TRUE(popup->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(popup->windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_EQ(help_line->text().toStdString(), START_CALIBRATION_HELP);

    leave(start);
    EXPECT_TRUE(open_popups().empty());
    // Leaving closes the popup only; the help line keeps the last text.
    EXPECT_EQ(help_line->text().toStdString(), START_CALIBRATION_HELP);
}

// Start Calibration's help used to cover the Protection row, and a click
// meant for "Adaptive" landed on it. Each click goes to whatever the screen
// shows at its point, as the window system would send it.
TEST_F(ToolTipTest, HoverHelpOverStartCalibrationLeavesTheProtectionRowClickable) {
    auto* start = child<QPushButton>("start_button");
    enter(start);
    ASSERT_EQ(open_popups().size(), 1u);
    for (const auto& [name, rule] : {std::pair{"adaptive_protection", LimiterRule::adaptive},
                                     std::pair{"classic_protection", LimiterRule::classic}}) {
        SCOPED_TRACE(name);
        auto* choice = child<QRadioButton>(name);
        const QPoint point = choice->mapToGlobal(choice->rect().center());
        // Asking the application what lies at the screen point, instead of clicking the button
        // directly, is what makes a covering popup show up as a failure.
        QWidget* under = QApplication::widgetAt(point);
        ASSERT_EQ(under, choice) << (under == nullptr ? "nothing" : under->objectName().toStdString());
        QTest::mouseClick(under, Qt::LeftButton, {}, under->mapFromGlobal(point));
        EXPECT_EQ(window_->controls().limiter_rule.get(), rule);
    }
    leave(start);
}

// No hover help of the window covers a control, the advanced ones included.
TEST_F(ToolTipTest, NoHoverHelpCoversAControl) {
    child<QPushButton>("advanced_button")->click();
    QApplication::processEvents();
    std::vector<QWidget*> controls;
    for (QWidget* widget : window_->findChildren<QWidget*>()) {
        // Qt::ClickFocus is one bit that StrongFocus and WheelFocus also contain, so those
        // policies match too. Mouse tracking adds widgets that react to the pointer without taking
        // focus by click.
        if (widget->isVisible() && (widget->focusPolicy() & Qt::ClickFocus || widget->hasMouseTracking())) {
            controls.push_back(widget);
        }
    }
    // Guards the filter above: if it lost the canvas, the overlap checks would pass without
    // testing it.
    ASSERT_NE(std::find(controls.begin(), controls.end(), child<QWidget>("spectrum_canvas")), controls.end());
    int helps = 0;
    for (ToolTip* help : window_->findChildren<ToolTip*>()) {
        auto* widget = qobject_cast<QWidget*>(help->parent());
        if (widget == nullptr || !widget->isVisible()) {
            continue;
        }
        ++helps;
        help->show();
        ASSERT_NE(help->popup(), nullptr);
        const QRect area = help->popup()->geometry();
        for (const QWidget* control : controls) {
            EXPECT_FALSE(area.intersects(on_screen(control)))
                << help->text().left(40).toStdString() << " covers " << control->objectName().toStdString();
        }
        // Closed before the next one opens, so each popup is placed and measured alone.
        help->hide();
    }
    // Fails if every help was skipped, when the loop would have proved nothing.
    EXPECT_GT(helps, 0);
}

// The nearest free place, below before above; never off the screen.
TEST(ToolTipPlace, NearestFreePlaceOnTheScreen) {
    const QRect screen(0, 0, 1000, 800);
    const QRect widget(400, 300, 200, 40);
    const QSize popup(100, 50);
    struct Case {
        const char* what;
        QRect widget;
        std::vector<QRect> controls;
        QPoint place;
    };
    // The first place is 18 right of the widget's left edge and 8 below it: 400 + 18 = 418, 340 +
    // 8 = 348. If that is blocked, the right end is tried: 600 - 18 - 100 = 482. Above gives 300 -
    // 8 - 50 = 242. With rows on both sides the popup goes just past the lower one, which ends at
    // 410. With no free place it falls back to the first one.
    for (const Case& c : std::vector<Case>{
             {"nothing around", widget, {}, {418, 348}},
             {"a control under the left end", widget, {{400, 360, 60, 20}}, {482, 348}},
             {"a row of controls under it", widget, {{0, 350, 1000, 60}}, {418, 242}},
             {"rows of controls under and over it", widget, {{0, 350, 1000, 60}, {0, 200, 1000, 95}}, {418, 412}},
             {"at the screen's bottom", {400, 760, 200, 40}, {}, {418, 702}},
             {"at the screen's right edge", {950, 300, 50, 40}, {}, {882, 348}},
             {"no free place", widget, {screen}, {418, 348}},
         }) {
        EXPECT_EQ(ToolTip::popup_position(c.widget, popup, screen, c.controls), c.place) << c.what;
    }
}

}  // namespace
}  // namespace hushkeel
