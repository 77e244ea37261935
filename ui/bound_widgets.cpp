/*
 * Ties Qt widgets to observable values in both directions. Each binding shows the current value,
 * then observes the variable to repaint on later writes, and the editable ones also connect a
 * signal that writes the user's change back. Writes by the program are kept from returning as user
 * changes, by a flag, a signal blocker or a signal that only user actions emit. Observers hold
 * bare widget pointers and the edit handlers hold references to the variables, so widget and
 * variable must both exist for as long as either can notify the other.
 */
#include "ui/bound_widgets.h"

#include <QFont>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QKeyEvent>
#include <QWheelEvent>
#include <QPainter>
#include <QPainterPath>
#include <QSignalBlocker>
#include <QStyleOptionComboBox>

#include "ui/number_text.h"
#include "ui/window_layout.h"

namespace hushkeel {

ContinuousSlider::ContinuousSlider(Observable<double>& variable, double from, double to, int decimals,
                                   QWidget* parent)
    : QSlider(Qt::Horizontal, parent), variable_(variable), from_(from), to_(to), decimals_(decimals) {
    // QSlider holds only integers, so the decimal range is mapped to integer positions first.
    const int low = position_of(from);
    const int high = position_of(to);
    setRange(low, high);
    // A range of 1000 positions steps by 10 and pages by 100. For a range of 50 the division gives
    // 0, which is raised to 1 so that the arrow keys still move the handle.
    setSingleStep(std::max(1, (high - low) / 100));
    setPageStep(std::max(1, (high - low) / 10));
    // The range and the first value are set before valueChanged is connected, so building the
    // slider writes nothing to the variable.
    show_value(variable.get());
    variable_.observe([this](double value) { show_value(value); });
    connect(this, &QSlider::valueChanged, this, [this](int position) {
        // Without this check, showing a value outside the range would write the clamped end
        // position back over it.
        if (showing_) {
            return;
        }
        variable_.set(slider_value(position, decimals_));
        emit moved();
    });
}

int ContinuousSlider::position_of(double value) const noexcept {
    return slider_position(value, from_, to_, decimals_);
}

void ContinuousSlider::show_value(double value) {
    showing_ = true;
    // setValue emits valueChanged before it returns, so the flag is still up when the handler
    // runs.
    setValue(position_of(value));
    showing_ = false;
}

// StrongFocus accepts Tab and clicks but not the wheel; were the wheel to give focus, the
// hasFocus() test in wheelEvent would stop holding it back.
ChoiceBox::ChoiceBox(QWidget* parent) : QComboBox(parent) { setFocusPolicy(Qt::StrongFocus); }

void ChoiceBox::wheelEvent(QWheelEvent* event) {
    if (!hasFocus()) {
        // An ignored event travels on to the parent widget, which can then scroll.
        event->ignore();
        return;
    }
    QComboBox::wheelEvent(event);
}

ActionButton::ActionButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setFocusPolicy(Qt::TabFocus);
}

void ActionButton::keyPressEvent(QKeyEvent* event) {
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
        // Shows the button going down and up before clicked is emitted, as with a mouse press.
        // Accepting the event keeps the key from also reaching the parent.
        animateClick();
        event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void ChoiceBox::paintEvent(QPaintEvent* event) {
    QComboBox::paintEvent(event);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // The style reports where the arrow area lies, so the triangle follows the box's size. Around
    // a centre of (100, 12) its corners are (96, 9.5) and (104, 9.5), with the tip at (100, 14.5).
    const QRectF area = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxArrow, this);
    constexpr double half_width_px = 4.0;
    constexpr double height_px = 5.0;
    const QPointF centre = area.center();
    QPainterPath arrow;
    arrow.moveTo(centre.x() - half_width_px, centre.y() - height_px / 2);
    arrow.lineTo(centre.x() + half_width_px, centre.y() - height_px / 2);
    arrow.lineTo(centre.x(), centre.y() + height_px / 2);
    arrow.closeSubpath();
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(arrow, palette().color(isEnabled() ? QPalette::Active : QPalette::Disabled, QPalette::Text));
}

void bind_text(LinesLabel* label, Observable<std::string>& variable) {
    label->set_text(QString::fromStdString(variable.get()));
    variable.observe([label](const std::string& text) { label->set_text(QString::fromStdString(text)); });
}

void bind_text(QLabel* label, Observable<std::string>& variable) {
    label->setText(QString::fromStdString(variable.get()));
    variable.observe([label](const std::string& text) { label->setText(QString::fromStdString(text)); });
}

void bind_decimal(QLabel* label, Observable<double>& variable, int decimals) {
    label->setText(QString::fromStdString(fixed_text(variable.get(), decimals)));
    variable.observe([label, decimals](double value) {
        label->setText(QString::fromStdString(fixed_text(value, decimals)));
    });
}

void bind_entry(QLineEdit* entry, Observable<std::string>& variable) {
    entry->setText(QString::fromStdString(variable.get()));
    variable.observe([entry](const std::string& text) {
        const QString shown = QString::fromStdString(text);
        // The user's own typing can come back through the variable, and setText would then throw
        // the cursor to the end of the line. Equal text is therefore left alone.
        if (entry->text() != shown) {
            const QSignalBlocker quiet(entry);
            entry->setText(shown);
        }
    });
    // textEdited is emitted for the user's edits but not for setText.
    QObject::connect(entry, &QLineEdit::textEdited, entry,
                     [&variable](const QString& text) { variable.set(text.toStdString()); });
}

void bind_choice(QComboBox* combo, Observable<std::string>& variable) {
    combo->setCurrentText(QString::fromStdString(variable.get()));
    variable.observe([combo](const std::string& text) {
        const QSignalBlocker quiet(combo);
        // In a read-only box, text that matches no item leaves the selection as it was, while the
        // variable keeps the text.
        combo->setCurrentText(QString::fromStdString(text));
    });
    // activated comes only from a user's choice, also when the same item is chosen again.
    QObject::connect(combo, &QComboBox::activated, combo,
                     [combo, &variable](int) { variable.set(combo->currentText().toStdString()); });
}

void set_named_style(QWidget* widget, std::string_view style) {
    // Qt does not restyle a widget by itself when a property used by a style sheet selector
    // changes, so this belongs before the widget is first shown.
    widget->setProperty(STYLE_PROPERTY.data(), to_qstring(style));
}

void set_width_in_characters(QWidget* widget, int characters, const ThemeFonts& fonts, int points) {
    const QFontMetrics metrics(QFont(QString::fromStdString(fonts.family), points));
    // The widget's own frame and padding come on top of its text.
    constexpr int frame_px = 12;
    // At an average width of 7 px, 10 characters give 82 px.
    widget->setFixedWidth(characters * metrics.averageCharWidth() + frame_px);
}

ThemeFonts installed_theme_fonts() {
    return theme_fonts(QFontDatabase::families().contains(QStringLiteral("Segoe UI")));
}

QString to_qstring(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace hushkeel
