/*
 * Drives the real window through its theme button and checks that the palette in force, the button
 * text, the style sheet and the Qt palette change together. A second group of checks renders
 * widgets to images and reads their pixels, which shows that the sheet's colours reach the screen.
 * The window starts in the dark look, and both tests rely on that.
 */
#include <QComboBox>
#include <QLabel>
#include <QPushButton>

#include "ui/bound_widgets.h"
#include "ui/style_sheet.h"
#include "ui/window_fixture.h"

namespace hushkeel {
namespace {

using ThemeTest = testing::WindowTest;

// The colour most pixels of a widget show, to see past its text.
QColor pixel_at(QWidget* widget, QPoint at) {
    return QColor(widget->grab().toImage().pixel(at));
}

bool shows_colour(QWidget* widget, const QColor& colour) {
    const QImage image = widget->grab().toImage();
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            // The match is exact, so blended pixels at the edges of letters don't count; one pixel
            // in the full colour is enough.
            if (QColor(image.pixel(x, y)) == colour) {
                return true;
            }
        }
    }
    return false;
}

TEST_F(ThemeTest, ThemeButtonFlipsPalettesTextAndStyleSheet) {
    auto* theme = child<QPushButton>("theme_button");
    const QString start_sheet = window_->styleSheet();
    EXPECT_EQ(start_sheet.toStdString(), build_style_sheet(dark_palette(), installed_theme_fonts()));
    EXPECT_EQ(window_->palette_in_force(), dark_palette());
    EXPECT_EQ(theme->text(), "Light Mode");

    theme->click();
    EXPECT_TRUE(window_->controls().light_mode.get());
    EXPECT_EQ(window_->palette_in_force(), light_palette());
    EXPECT_EQ(theme->text(), "Dark Mode");
    EXPECT_EQ(window_->styleSheet().toStdString(), build_style_sheet(light_palette(), installed_theme_fonts()));
    // The window's own QPalette has to follow too, apart from the style sheet.
    EXPECT_EQ(window_->palette().color(QPalette::Window), QColor("#d7d8cf"));

    theme->click();
    EXPECT_FALSE(window_->controls().light_mode.get());
    EXPECT_EQ(theme->text(), "Light Mode");
    EXPECT_EQ(window_->styleSheet(), start_sheet);
    EXPECT_EQ(window_->palette().color(QPalette::Window), QColor("#0b0b0b"));
}

TEST_F(ThemeTest, LooksShowOnTheWidgetsAndArmStaysNearBlack) {
    auto* theme = child<QPushButton>("theme_button");
    auto* arm = child<QPushButton>("arm_button");
    auto* calibration = child<QLabel>("calibration_label");
    auto* title = child<QLabel>("title");
    // The palettes must stand in this order: the click that ends each pass brings up the look the
    // next pass expects.
    for (const Palette& palette : {dark_palette(), light_palette()}) {
        SCOPED_TRACE(palette.bg);
        QApplication::processEvents();
        EXPECT_EQ(pixel_at(title, QPoint(0, 0)), QColor(QString::fromStdString(palette.bg)));
        EXPECT_EQ(pixel_at(arm, QPoint(2, 2)), QColor("#111111"));
        EXPECT_TRUE(shows_colour(calibration, QColor(QString::fromStdString(palette.calibration_text))));
        theme->click();
    }
}

}  // namespace
}  // namespace hushkeel
