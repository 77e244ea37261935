/*
 * Shows a help label beside a watched widget while the pointer is over it. The event filter turns
 * the widget's enter and leave events into show() and hide(). show() publishes the text, builds
 * and sizes the label, gathers the rectangles of the window's controls and lets popup_position()
 * choose a free place among them. All these rectangles are in global screen coordinates, so they
 * can be compared directly. The owned label doubles as the state: a non-null window_ means the
 * popup is up.
 */
#include "ui/tooltip.h"

#include <QEvent>
#include <QFont>
#include <QFontMetrics>
#include <QScreen>
#include <QWidget>
#include <algorithm>

#include "ui/bound_widgets.h"

namespace hushkeel {
namespace {

constexpr int OFFSET_X_PX = 18;
constexpr int GAP_BELOW_PX = 8;
// How far apart the places are that the popup may take, nearest first.
constexpr int SEARCH_STEP_PX = 4;
constexpr int WRAP_PX = 340;
// show() adds this on both sides of the text, so it must agree with the 8px side padding in
// POPUP_STYLE.
constexpr int PAD_X_PX = 8;
constexpr int PAD_Y_PX = 6;
constexpr int BORDER_PX = 1;
constexpr int FONT_POINTS = 9;

// Fixed colours: the help looks the same in both themes.
const QString POPUP_STYLE =
    QStringLiteral("QLabel { background-color: %1; color: %2; border: 1px solid %2; padding: 6px 8px; }")
        .arg(to_qstring(TOOLTIP_BACKGROUND), to_qstring(TOOLTIP_TEXT));

// What takes a click in the widget's window, on the screen: every button,
// choice, slider and entry (they take focus on a click) and the spectrum
// plot (it follows the pointer), the widget itself included.
std::vector<QRect> controls_on_screen(const QWidget& widget) {
    std::vector<QRect> controls;
    const QWidget* window = widget.window();
    for (const QWidget* child : window->findChildren<QWidget*>()) {
        if (child->isVisible() && (child->focusPolicy() & Qt::ClickFocus || child->hasMouseTracking())) {
            controls.emplace_back(child->mapToGlobal(QPoint(0, 0)), child->size());
        }
    }
    // Added without the test above, because a plain label passes neither condition; a duplicate
    // entry does no harm to the search.
    controls.emplace_back(widget.mapToGlobal(QPoint(0, 0)), widget.size());
    return controls;
}

}  // namespace

// The watched widget becomes the parent, so it deletes this object along with itself.
ToolTip::ToolTip(QWidget* widget, QString text, Observable<std::string>* status_var)
    : QObject(widget), widget_(widget), text_(std::move(text)), status_var_(status_var) {
    widget->installEventFilter(this);
}

ToolTip::~ToolTip() = default;

QPoint ToolTip::popup_position(const QRect& widget, QSize popup, const QRect& screen,
                               const std::vector<QRect>& controls) {
    const auto free = [&](QPoint place) {
        const QRect area(place, popup);
        return screen.contains(area) && std::none_of(controls.begin(), controls.end(),
                                                     [&](const QRect& control) { return control.intersects(area); });
    };
    const auto onto_screen = [&](int x) {
        // The outer max wins, so a popup wider than the screen is pinned to the left edge; free()
        // then rejects it.
        return std::max(screen.left(), std::min(x, screen.right() + 1 - popup.width()));
    };
    const int left_end = widget.left() + OFFSET_X_PX;
    // QRect::right() is the last pixel inside, hence the + 1. A widget at left 100 and 200 wide
    // has right() 299, so a popup 150 wide starts at 299 + 1 - 18 - 150 = 132.
    const int right_end = widget.right() + 1 - OFFSET_X_PX - popup.width();
    const int xs[] = {left_end, right_end, onto_screen(left_end), onto_screen(right_end)};
    const int first_below = widget.bottom() + 1 + GAP_BELOW_PX;
    const int first_above = widget.top() - GAP_BELOW_PX - popup.height();
    // The search runs until both directions have left the screen; free() discards places on the
    // side that left first.
    for (int away = 0; first_below + away <= screen.bottom() || first_above - away >= screen.top();
         away += SEARCH_STEP_PX) {
        for (const int y : {first_below + away, first_above - away}) {
            for (const int x : xs) {
                if (free({x, y})) {
                    return {x, y};
                }
            }
        }
    }
    return {left_end, first_below};
}

void ToolTip::show() {
    // Done before the early return, so the status text is refreshed even when the popup is already
    // up.
    if (status_var_ != nullptr) {
        status_var_->set(text_.toStdString());
    }
    if (window_ || widget_.isNull()) {
        return;
    }
    auto window = std::make_unique<QLabel>(text_);
    window->setObjectName(POPUP_NAME);
    // Where no free place is found, a click on the popup goes through to
    // what lies under it.
    window->setWindowFlags(Qt::ToolTip | Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint |
                           Qt::WindowDoesNotAcceptFocus | Qt::WindowTransparentForInput);
    window->setAttribute(Qt::WA_ShowWithoutActivating);
    window->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    window->setStyleSheet(POPUP_STYLE);
    QFont font(QString::fromStdString(installed_theme_fonts().family), FONT_POINTS);
    window->setFont(font);
    window->setWordWrap(true);
    // An advance of 200 gives 201 + 2 * (8 + 1) = 219 pixels of label width; an advance of 500 is
    // capped at 340 and wraps in 358.
    const int text_width = std::min(WRAP_PX, QFontMetrics(font).horizontalAdvance(text_) + 1);
    window->setFixedWidth(text_width + 2 * (PAD_X_PX + BORDER_PX));
    // With the width fixed, this settles the height of the wrapped text, which popup_position()
    // needs below.
    window->adjustSize();
    const QRect widget_area(widget_->mapToGlobal(QPoint(0, 0)), widget_->size());
    // An empty rectangle contains no place, so without a screen the popup goes below the widget's
    // left end.
    const QRect screen = widget_->screen() != nullptr ? widget_->screen()->availableGeometry() : QRect();
    window->move(popup_position(widget_area, window->size(), screen, controls_on_screen(*widget_)));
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
    // False lets the event carry on to the widget.
    return false;
}

}  // namespace hushkeel
