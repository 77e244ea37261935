/*
 * Shows a widget's help text in a separate label window when the pointer enters the widget and
 * removes it when the pointer leaves. An event filter on the widget drives show() and hide(),
 * which can also be called directly. The owned label doubles as the state: while it exists the
 * popup is up, and hiding destroys it, so the next showing builds and measures a new one.
 */
#include "ui/tooltip.h"

#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QWidget>
#include <algorithm>

#include "ui/bound_widgets.h"

namespace hushkeel {
namespace {

constexpr int OFFSET_X_PX = 18;
constexpr int GAP_BELOW_PX = 8;
constexpr int WRAP_PX = 340;
constexpr int PAD_X_PX = 8;
constexpr int PAD_Y_PX = 6;
constexpr int BORDER_PX = 1;
constexpr int FONT_POINTS = 9;

// Fixed colours: the help looks the same in both themes.
const QString POPUP_STYLE =
    QStringLiteral("QLabel { background-color: %1; color: %2; border: 1px solid %2; padding: 6px 8px; }")
        .arg(to_qstring(TOOLTIP_BACKGROUND), to_qstring(TOOLTIP_TEXT));

}  // namespace

ToolTip::ToolTip(QWidget* widget, QString text, Observable<std::string>* status_var)
    : QObject(widget), widget_(widget), text_(std::move(text)), status_var_(status_var) {
    widget->installEventFilter(this);
}

ToolTip::~ToolTip() = default;

QPoint ToolTip::popup_position(QPoint widget_top_left, int widget_height) {
    return widget_top_left + QPoint(OFFSET_X_PX, widget_height + GAP_BELOW_PX);
}

void ToolTip::show() {
    if (status_var_ != nullptr) {
        // Set before the early return, so a repeated show() writes the text again while the popup
        // is up; hide() leaves it there.
        status_var_->set(text_.toStdString());
    }
    if (window_ || widget_.isNull()) {
        return;
    }
    auto window = std::make_unique<QLabel>(text_);
    window->setObjectName(POPUP_NAME);
    window->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                           Qt::WindowDoesNotAcceptFocus);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    window->setStyleSheet(POPUP_STYLE);
    QFont font(QString::fromStdString(installed_theme_fonts().family), FONT_POINTS);
    window->setFont(font);
    window->setWordWrap(true);
    // Short text gets its own width plus a spare pixel; longer text wraps at 340, making the label
    // 340 + 2 * (8 + 1) = 358 pixels wide.
    const int text_width = std::min(WRAP_PX, QFontMetrics(font).horizontalAdvance(text_) + 1);
    window->setFixedWidth(text_width + 2 * (PAD_X_PX + BORDER_PX));
    // Comes after the fixed width, because the height of wrapped text depends on it.
    window->adjustSize();
    window->move(popup_position(widget_->mapToGlobal(QPoint(0, 0)), widget_->height()));
    window->show();
    window_ = std::move(window);
}

void ToolTip::hide() {
    window_.reset();
}

bool ToolTip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == widget_) {
        if (event->type() == QEvent::Enter) {
            show();
        } else if (event->type() == QEvent::Leave) {
            hide();
        }
    }
    return false;
}

}  // namespace hushkeel
