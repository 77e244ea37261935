// A label of a fixed number of lines.
#pragma once

#include <QLabel>
#include <QStringList>

namespace hushkeel {

// A label that always takes the height of `lines` lines, so that rows below it
// never move when its text changes. It wraps at blanks (not at no-break
// spaces); a text longer than its lines is cut with an ellipsis on the last
// line, and the whole text becomes its tool tip. text() is always the whole text.
class LinesLabel : public QLabel {
    Q_OBJECT
public:
    LinesLabel(int lines, QWidget* parent = nullptr);

    void set_text(const QString& text);
    // Breaks lines only after a field separator ("|" or ","), so that no
    // field such as "RMS -29.2 dB" is split over two lines.
    void set_breaks_between_fields(bool between_fields);
    // The text as drawn, one entry per line.
    [[nodiscard]] QStringList shown_lines() const;
    [[nodiscard]] bool elided() const noexcept { return elided_; }
    [[nodiscard]] int lines() const noexcept { return lines_; }

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    void relayout();
    [[nodiscard]] int text_width() const;

    int lines_;
    bool between_fields_ = false;
    QStringList shown_;
    bool elided_ = false;
};

}  // namespace hushkeel
