/*
 * Checks the hover help by sending enter and leave to real widgets of the window and looking at
 * the popups and help text that result. Entering a widget opens its popup and writes the help
 * line; leaving closes the popup but keeps the line's text. Tests that compare help text across
 * several hovers have to allow for that leftover.
 */
#include "ui/tooltip.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSlider>

#include "ui/control_variables.h"
#include "ui/window_fixture.h"

namespace hushkeel {
namespace {

using ToolTipTest = testing::WindowTest;

// A popup is a top-level window and not a child of the window under test, so it is sought by
// object name among all top-level widgets. Hidden ones don't count as open.
std::vector<QWidget*> open_popups() {
    std::vector<QWidget*> popups;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->objectName() == ToolTip::POPUP_NAME && widget->isVisible()) {
            popups.push_back(widget);
        }
    }
    return popups;
}

TEST_F(ToolTipTest, HoverOpensOnePopupBelowTheWidgetAndWritesTheHelpLine) {
    auto* start = child<QPushButton>("start_button");
    auto* help_line = child<QLabel>("help_line");

    enter(start);
    // The second enter without a leave between must not open another popup.
    enter(start);
    const std::vector<QWidget*> popups = open_popups();
    ASSERT_EQ(popups.size(), 1u);
    auto* popup = qobject_cast<QLabel*>(popups.front());
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->text().toStdString(), START_CALIBRATION_HELP);
    // The popup sits 18px right of the widget's left edge and 8px below its bottom: for a button
    // 30px high, the offset from its top left corner is (18, 38).
    EXPECT_EQ(popup->pos(), start->mapToGlobal(QPoint(0, 0)) + QPoint(18, start->height() + 8));
    EXPECT_TRUE(popup->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(help_line->text().toStdString(), START_CALIBRATION_HELP);

    leave(start);
    EXPECT_TRUE(open_popups().empty());
    EXPECT_EQ(help_line->text().toStdString(), START_CALIBRATION_HELP);
}

TEST_F(ToolTipTest, EveryWidgetOfTheIntensityRowCarriesTheSameHelp) {
    auto* slider = child<QSlider>("intensity_slider");
    auto* value = child<QLabel>("intensity_value");
    QWidget* name = nullptr;
    // The name label is found by its text among the labels beside the slider.
    for (auto* label : slider->parentWidget()->findChildren<QLabel*>()) {
        if (label->text() == "Intensity") {
            name = label;
        }
    }
    ASSERT_NE(name, nullptr);
    for (QWidget* widget : {name, static_cast<QWidget*>(slider), static_cast<QWidget*>(value)}) {
        // Hovering the Arm button first overwrites the help text. Without it, the second and third
        // passes would find the intensity help left by the pass before and prove nothing.
        enter(child<QPushButton>("arm_button"));
        leave(child<QPushButton>("arm_button"));
        ASSERT_EQ(window_->texts().settings_help_text.get(), ARM_NOW_HELP);
        enter(widget);
        EXPECT_EQ(window_->texts().settings_help_text.get(), INTENSITY_HELP);
        leave(widget);
    }
}

TEST_F(ToolTipTest, HelpGoesWithTheControlsThatHaveIt) {
    EXPECT_EQ(child<QComboBox>("input_combo")->findChild<ToolTip*>(), nullptr);
    EXPECT_EQ(child<QPushButton>("refresh_button")->findChild<ToolTip*>(), nullptr);
    EXPECT_EQ(child<QPushButton>("advanced_button")->findChild<ToolTip*>(), nullptr);
    auto* theme_help = child<QPushButton>("theme_button")->findChild<ToolTip*>();
    ASSERT_NE(theme_help, nullptr);
    EXPECT_EQ(theme_help->text().toStdString(), THEME_HELP);
    auto* release_help = child<QSlider>("Release ms slider")->findChild<ToolTip*>();
    ASSERT_NE(release_help, nullptr);
    // Index 2 must remain the Release entry, so reordering ADVANCED_SLIDERS breaks this check.
    EXPECT_EQ(release_help->text().toStdString(), ADVANCED_SLIDERS[2].help);
}

TEST_F(ToolTipTest, PopupKeepsItsColoursInBothLooks) {
    auto* arm = child<QPushButton>("arm_button");
    auto* theme = child<QPushButton>("theme_button");
    for (int look = 0; look < 2; ++look) {
        enter(arm);
        const std::vector<QWidget*> popups = open_popups();
        ASSERT_EQ(popups.size(), 1u);
        EXPECT_EQ(QColor(popups.front()->grab().toImage().pixel(3, 3)), QColor("#111820"));
        leave(arm);
        theme->click();
    }
}

TEST_F(ToolTipTest, ClickStillReachesAWidgetThatCarriesHelp) {
    auto* theme = child<QPushButton>("theme_button");
    enter(theme);
    theme->click();
    EXPECT_TRUE(window_->controls().light_mode.get());
    leave(theme);
}

}  // namespace
}  // namespace hushkeel
