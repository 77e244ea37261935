// The window from the keyboard: Tab walks the controls in the order they are
// laid out, the control with the focus shows a ring, and Space, Enter and
// Return press buttons.
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <string>
#include <vector>

#include "ui/control_variables.h"
#include "ui/window_fixture.h"

namespace hushkeel {
namespace {

using KeyboardTest = testing::WindowTest;

// The names of the widget with the focus and of those the next Tabs reach.
std::vector<std::string> tab_walk(std::size_t count) {
    std::vector<std::string> walked = {QApplication::focusWidget()->objectName().toStdString()};
    while (walked.size() < count) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        walked.push_back(QApplication::focusWidget()->objectName().toStdString());
    }
    return walked;
}

TEST_F(KeyboardTest, TabFollowsTheLayout) {
    child<QPushButton>("advanced_button")->click();
    window_->activateWindow();
    child<QPushButton>("theme_button")->setFocus(Qt::TabFocusReason);
    // Tab enters the Protection choice at the chosen one; the arrow keys move within it.
    std::vector<std::string> expected = {"theme_button",       "refresh_button",   "test_button",
                                         "input_combo",        "output_combo",     "start_button",
                                         "arm_button",         "restart_button",   "adaptive_protection",
                                         "intensity_slider",   "hard_cap_slider",  "advanced_button"};
    for (const SliderRow& row : ADVANCED_SLIDERS) {
        expected.push_back(std::string(row.label) + " slider");
    }
    for (const char* name : {"sample_rate_entry", "block_size_entry", "channels_combo", "theme_button"}) {
        expected.push_back(name);
    }
    EXPECT_EQ(tab_walk(expected.size()), expected);
}

// An arrow key moves the Protection choice to the other rule and chooses it;
// Tab then enters the choice at that rule.
TEST_F(KeyboardTest, ArrowKeysChooseTheProtectionAndTabEntersAtTheChosenOne) {
    window_->activateWindow();
    child<QWidget>("adaptive_protection")->setFocus(Qt::TabFocusReason);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Left);
    EXPECT_EQ(QApplication::focusWidget()->objectName().toStdString(), "classic_protection");
    EXPECT_EQ(window_->controls().limiter_rule.get(), LimiterRule::classic);
    child<QWidget>("restart_button")->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(tab_walk(3), (std::vector<std::string>{"restart_button", "classic_protection", "intensity_slider"}));
}

#ifndef _WIN32
// The virtual cable's actions, when offered (on Linux), sit under the input they make.
TEST_F(KeyboardTest, TabReachesTheVirtualCableActionWhereItIsLaidOut) {
    offer_devices_without_a_cable();
    window_->activateWindow();
    child<QPushButton>("theme_button")->setFocus(Qt::TabFocusReason);
    const std::vector<std::string> expected = {"theme_button", "refresh_button", "test_button",  "input_combo",
                                               "cable_button", "protect_button", "output_combo"};
    EXPECT_EQ(tab_walk(expected.size()), expected);
}
#endif

TEST_F(KeyboardTest, TheControlWithTheFocusShowsARing) {
    offer_devices_without_a_cable();
    const QColor focus(QString::fromStdString(window_->palette_in_force().focus));
    std::vector<const char*> names = {"start_button", "restart_button", "input_combo", "intensity_slider",
                                      "classic_protection"};
#ifndef _WIN32
    // The virtual cable's actions are offered on Linux.
    names.push_back("cable_button");
    names.push_back("protect_button");
#endif
    for (const char* name : names) {
        auto* widget = child<QWidget>(name);
        window_->activateWindow();
        widget->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        const QImage focused = widget->grab().toImage();
        // The ring is two pixels wide along every side.
        for (const QPoint at : {QPoint(focused.width() / 2, 0), QPoint(focused.width() / 2, 1),
                                QPoint(0, focused.height() / 2), QPoint(focused.width() - 1, focused.height() / 2)}) {
            EXPECT_EQ(QColor(focused.pixel(at)), focus) << name << " at " << at.x() << "," << at.y();
        }
        child<QPushButton>("theme_button")->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        EXPECT_NE(QColor(widget->grab().toImage().pixel(focused.width() / 2, 0)), focus) << name;
    }
}

TEST_F(KeyboardTest, SpaceEnterAndReturnPressTheFocusedButton) {
    auto* advanced = child<QPushButton>("advanced_button");
    window_->activateWindow();
    advanced->setFocus(Qt::TabFocusReason);
    bool shown = window_->controls().advanced_visible.get();
    for (const Qt::Key key : {Qt::Key_Space, Qt::Key_Return, Qt::Key_Enter}) {
        QTest::keyClick(advanced, key);
        QTest::qWait(250);  // a keyboard press shows the button down for a moment
        EXPECT_NE(window_->controls().advanced_visible.get(), shown) << key;
        shown = window_->controls().advanced_visible.get();
    }
}

}  // namespace
}  // namespace hushkeel
