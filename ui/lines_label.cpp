/*
 * Wraps a text into a fixed number of lines and paints them itself. A change of text, wrapping
 * rule, width or font leads to relayout, which fills shown_ and elided_ and sets the tool tip.
 * paintEvent only draws what shown_ holds, and the height hint follows the line count, not the
 * text.
 */
#include "ui/lines_label.h"

#include <QEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <QTextLayout>
#include <algorithm>

namespace hushkeel {

// At least one line: with lines_ at 0 the test for the last line, shown_.size() == lines_ - 1,
// would never be met.
LinesLabel::LinesLabel(int lines, QWidget* parent) : QLabel(parent), lines_(std::max(1, lines)) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
}

void LinesLabel::set_text(const QString& text) {
    if (text == this->text()) {
        return;
    }
    // QLabel keeps the whole text; without relayout the drawn lines would stay those of the old
    // one.
    setText(text);
    relayout();
    update();
}

void LinesLabel::set_breaks_between_fields(bool between_fields) {
    between_fields_ = between_fields;
    relayout();
    update();
}

QStringList LinesLabel::shown_lines() const { return shown_; }

QSize LinesLabel::sizeHint() const {
    const QMargins margins = contentsMargins();
    // With 2 lines of 15 px and no margins the height is 30, even for an empty text.
    return {QLabel::sizeHint().width(), lines_ * fontMetrics().lineSpacing() + margins.top() + margins.bottom()};
}

QSize LinesLabel::minimumSizeHint() const { return {0, sizeHint().height()}; }

int LinesLabel::text_width() const { return std::max(1, contentsRect().width()); }

void LinesLabel::relayout() {
    shown_.clear();
    elided_ = false;
    QString full = text();
    if (between_fields_) {
        constexpr QChar NO_BREAK_SPACE(0x00A0);
        // In "RMS -29 dB | Peak" only the blank after "|" stays a break point; those inside the
        // field and before "|" become no-break spaces.
        for (qsizetype i = 0; i < full.size(); ++i) {
            if (full[i] == u' ' && (i == 0 || (full[i - 1] != u'|' && full[i - 1] != u','))) {
                full[i] = NO_BREAK_SPACE;
            }
        }
    }
    QTextLayout layout(full, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WordWrap);
    layout.setTextOption(option);
    layout.beginLayout();
    int taken = 0;
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid()) {
            break;
        }
        line.setLineWidth(text_width());
        if (shown_.size() == lines_ - 1) {
            // The last line holds the rest, cut to the width when it does not fit.
            const QString rest = full.mid(line.textStart());
            const QString fitted = fontMetrics().elidedText(rest, Qt::ElideRight, text_width());
            elided_ = fitted != rest;
            shown_.append(fitted);
            taken = static_cast<int>(full.size());
            break;
        }
        shown_.append(full.mid(line.textStart(), line.textLength()).trimmed());
        taken = line.textStart() + line.textLength();
    }
    layout.endLayout();
    elided_ = elided_ || taken < full.size();
    setToolTip(elided_ ? text() : QString());
}

void LinesLabel::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    QStyleOption option;
    option.initFrom(this);
    // QLabel's own paintEvent is not called, so the style sheet's background is drawn here.
    style()->drawPrimitive(QStyle::PE_Widget, &option, &painter, this);
    painter.setFont(font());
    painter.setPen(palette().color(foregroundRole()));
    const QRect area = contentsRect();
    const int line_px = fontMetrics().lineSpacing();
    for (int i = 0; i < shown_.size(); ++i) {
        painter.drawText(QRect(area.left(), area.top() + i * line_px, area.width(), line_px),
                         static_cast<int>(Qt::AlignLeft | Qt::AlignVCenter), shown_[i]);
    }
}

void LinesLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    relayout();
}

void LinesLabel::changeEvent(QEvent* event) {
    QLabel::changeEvent(event);
    // Both events can change the line height, so the layout must also ask for the size again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        relayout();
        updateGeometry();
    }
}

}  // namespace hushkeel
