// Qt widgets bound to the window's observable values. The program's writes
// show in the widget; the user's changes land in the value.
#pragma once

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <string>
#include <string_view>

#include "ui/lines_label.h"
#include "ui/observable.h"
#include "ui/style_sheet.h"

namespace hushkeel {

// A horizontal slider over a decimal range that writes the value it is
// dragged to, with `decimals` digits. `moved` is emitted only when the user
// moves it, after the value is written; a write by the program moves the
// handle and nothing else. A value outside the range stays as it is while
// the handle rests at the end.
class ContinuousSlider : public QSlider {
    Q_OBJECT
public:
    ContinuousSlider(Observable<double>& variable, double from, double to, int decimals, QWidget* parent = nullptr);

    // The handle's position for a value.
    [[nodiscard]] int position_of(double value) const noexcept;

signals:
    void moved();

private:
    void show_value(double value);

    Observable<double>& variable_;
    double from_;
    double to_;
    int decimals_;
    bool showing_ = false;
};

// A read-only combo box whose arrow is drawn in its text colour, so that it
// follows the theme like the rest of the box. The mouse wheel changes its
// choice only while it has the keyboard focus (which the wheel does not
// give); otherwise the wheel goes on to the window, so that scrolling past a
// route choice never changes the route.
class ChoiceBox : public QComboBox {
    Q_OBJECT
public:
    explicit ChoiceBox(QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
};

// A push button that the keyboard presses with Enter or Return as well as
// with Space while it has the focus. Only Tab gives it the focus: a click
// leaves the focus (and its ring) where the keyboard put it.
class ActionButton : public QPushButton {
    Q_OBJECT
public:
    ActionButton(const QString& text, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

void bind_text(QLabel* label, Observable<std::string>& variable);
void bind_text(LinesLabel* label, Observable<std::string>& variable);
// Shows the value with `decimals` digits: "120.0", "1500".
void bind_decimal(QLabel* label, Observable<double>& variable, int decimals);
void bind_entry(QLineEdit* entry, Observable<std::string>& variable);
// Binds a read-only combo box's current text.
void bind_choice(QComboBox* combo, Observable<std::string>& variable);

// Gives a widget one of the named styles of the style sheet.
void set_named_style(QWidget* widget, std::string_view style);

// Sets a widget's width to `characters` average characters of its style's font.
void set_width_in_characters(QWidget* widget, int characters, const ThemeFonts& fonts, int points);

// The theme fonts available on this machine.
[[nodiscard]] ThemeFonts installed_theme_fonts();

[[nodiscard]] QString to_qstring(std::string_view text);

}  // namespace hushkeel
