// Hover help: a borderless popup under a widget while the pointer is on it.
#pragma once

#include <QLabel>
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <memory>
#include <string>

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

    // Top-left corner of the popup for a widget at `widget_top_left` on the screen.
    [[nodiscard]] static QPoint popup_position(QPoint widget_top_left, int widget_height);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> widget_;
    QString text_;
    Observable<std::string>* status_var_;
    std::unique_ptr<QLabel> window_;
};

}  // namespace hushkeel
