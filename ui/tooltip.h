// Hover help: a borderless popup beside a widget while the pointer is on it,
// placed where it covers no control, and letting clicks through to what lies
// under it where it cannot be.
#pragma once

#include <QLabel>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <memory>
#include <string>
#include <vector>

#include "ui/observable.h"

namespace hushkeel {

class ToolTip : public QObject {
    Q_OBJECT
public:
    // Object name of the popup window.
    static constexpr const char* POPUP_NAME = "hushkeel_tooltip";

    // Watches `widget` without taking any of its own event handling away;
    // `status_var` (may be null) receives the text whenever the popup is shown.
    ToolTip(QWidget* widget, QString text, Observable<std::string>* status_var);
    ~ToolTip() override;

    void show();
    void hide();

    [[nodiscard]] const QString& text() const noexcept { return text_; }
    // The popup while it is shown, else null.
    [[nodiscard]] QLabel* popup() const noexcept { return window_.get(); }

    // Top-left corner of a popup of `popup` size for a widget at `widget`
    // (screen coordinates, as the others): the place nearest the widget,
    // below it before above it, under its left end before its right end and
    // then moved onto the screen, that lies within `screen` and covers none
    // of `controls`; below the widget's left end when none is free.
    [[nodiscard]] static QPoint popup_position(const QRect& widget, QSize popup, const QRect& screen,
                                               const std::vector<QRect>& controls);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> widget_;
    QString text_;
    Observable<std::string>* status_var_;
    std::unique_ptr<QLabel> window_;
};

}  // namespace hushkeel
