/*
 * Shows a SpectrumModel as a Qt panel: a canvas with the plot, and below it a legend row and an
 * info line. The model holds the spectrum's state, and the controls are fetched through controls_
 * when needed. An accepted meter, a click, a pointer move or a theme change ends in draw, which
 * renews the info line and schedules a repaint; Qt later calls the canvas's paintEvent, which runs
 * paint_plot. Texts are painted last: wanted_texts lists them with their boxes, place_labels finds
 * room for them, and the placed ones are drawn.
 */
#include "ui/spectrum_panel.h"

#include <algorithm>
#include <array>
#include <utility>

#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>
#include <QFontMetricsF>
#include <QVBoxLayout>

#include "ui/readouts.h"

namespace hushkeel {

namespace {

// Colours of the drawn items, the same in both looks.
const QColor HARD_CAP_LINE_COLOUR{"#ff3030"};
const QColor TARGET_BOX_COLOUR{"#69464b"};
const QColor TARGET_THRESHOLD_COLOUR{"#f0b84f"};
const QColor TARGET_FREQUENCY_COLOUR{"#f07167"};
const QColor MIN_TRACE_COLOUR{"#59645f"};
const QColor BASELINE_TRACE_COLOUR{"#4f9de8"};
const QColor MAX_TRACE_COLOUR{"#f09a4f"};
const QColor LIVE_TRACE_COLOUR{"#49d17c"};


constexpr int CANVAS_REQUESTED_HEIGHT = 360;
// The canvas never shrinks below the smallest plot and its margins.
constexpr int CANVAS_MIN_WIDTH = static_cast<int>(PLOT_MARGIN_LEFT + PLOT_MARGIN_RIGHT) + PLOT_MIN_WIDTH_PX;
constexpr int CANVAS_MIN_HEIGHT = static_cast<int>(PLOT_MARGIN_TOP + PLOT_MARGIN_BOTTOM) + PLOT_MIN_HEIGHT_PX;
// The info line keeps two lines whatever it says, so the canvas never jumps.
constexpr int INFO_LINES = 2;
// How much of the lines under a text its background patch hides.
constexpr float TEXT_PATCH_OPACITY = 0.8F;
constexpr int LEGEND_SWATCH_WIDTH_PX = 18;
constexpr int LEGEND_SWATCH_HEIGHT_PX = 4;
constexpr int LEGEND_SWATCH_GAP_PX = 6;
constexpr int LEGEND_ENTRY_GAP_PX = 16;

struct LegendEntry {
    const char* text;
    QColor color;
    const char* name;
};
// Objects at namespace scope are set up in the order of their definition, so the trace colours
// copied here must stay defined above. `name` becomes the suffix of the object names of the
// entry's two labels.
const LegendEntry LEGEND[] = {
    {"Green live", LIVE_TRACE_COLOUR, "live"},
    {"Blue baseline", BASELINE_TRACE_COLOUR, "baseline"},
    {"Orange max", MAX_TRACE_COLOUR, "max"},
    {"Gray min", MIN_TRACE_COLOUR, "min"},
};

// QPixmap needs a running QGuiApplication, so the swatches are made while the panel is built and
// cannot move into the LEGEND table. The pixels are undefined until fill.
QPixmap legend_swatch(const QColor& color) {
    QPixmap swatch(LEGEND_SWATCH_WIDTH_PX, LEGEND_SWATCH_HEIGHT_PX);
    swatch.fill(color);
    return swatch;
}
constexpr int SMALL_FONT_PT = 8;
constexpr int MARKER_FONT_PT = 9;
const QString FONT_FAMILY = QStringLiteral("Segoe UI");

constexpr std::array<double, 4> LEVEL_GRID_DB = {-80.0, -60.0, -40.0, -20.0};
constexpr std::array<double, 7> FREQUENCY_GRID_HZ = {100.0, 250.0, 500.0, 1000.0, 2000.0, 4000.0, 8000.0};

// Which point of a text's box sits on the given position.
enum class Anchor { centre, top_left, right, top };

QFont panel_font(int point_size, bool bold) {
    QFont font(FONT_FAMILY, point_size);
    font.setBold(bold);
    return font;
}

// A pen whose dash pattern is in pixels ({} for solid); Qt counts dashes in pen widths.
QPen line_pen(const QColor& color, double width, std::initializer_list<double> dashes_px = {}) {
    QPen pen(color, width);
    // Qt's default square cap lengthens a dash by half the pen width at both ends, which would eat
    // into the gaps.
    pen.setCapStyle(Qt::FlatCap);
    if (dashes_px.size() > 0) {
        QList<qreal> pattern;
        for (const double dash : dashes_px) {
            // Dashes of {4, 3} pixels at width 2 become {2, 1.5} pen widths. The width must not be
            // zero when dashes are given.
            pattern.append(dash / width);
        }
        pen.setDashPattern(pattern);
    }
    return pen;
}

void draw_text(QPainter& painter, QPointF at, const std::string& text, Anchor anchor, const QFont& font,
               const QColor& color) {
    // A box far larger than any label, placed so that its alignment point is `at`.
    constexpr double ROOM = 4000.0;
    // The box starts centred on `at`, so a case moves just what it anchors: `right` sets the right
    // edge and keeps the vertical centre, `top` sets the top edge and keeps the horizontal one.
    QRectF box(at.x() - ROOM / 2.0, at.y() - ROOM / 2.0, ROOM, ROOM);
    Qt::Alignment alignment = Qt::AlignCenter;
    switch (anchor) {
    case Anchor::centre:
        break;
    case Anchor::top_left:
        box.moveTopLeft(at);
        alignment = Qt::AlignLeft | Qt::AlignTop;
        break;
    case Anchor::right:
        box.moveRight(at.x());
        alignment = Qt::AlignRight | Qt::AlignVCenter;
        break;
    case Anchor::top:
        box.moveTop(at.y());
        alignment = Qt::AlignHCenter | Qt::AlignTop;
        break;
    }
    painter.setFont(font);
    painter.setPen(color);
    painter.drawText(box, static_cast<int>(alignment), QString::fromStdString(text));
}

void horizontal_line(QPainter& painter, const PlotArea& area, double y, const QPen& pen) {
    painter.setPen(pen);
    painter.drawLine(QPointF(area.left, y), QPointF(area.right, y));
}

void vertical_line(QPainter& painter, const PlotArea& area, double x, const QPen& pen) {
    painter.setPen(pen);
    painter.drawLine(QPointF(x, area.top), QPointF(x, area.bottom));
}

void circle(QPainter& painter, QPointF centre, double radius, const QColor& color, double width) {
    painter.setPen(line_pen(color, width));
    painter.setBrush(Qt::NoBrush);
    painter.drawEllipse(centre, radius, radius);
}

QPointF midpoint(const TracePoint& a, const TracePoint& b) {
    return {(a.x + b.x) / 2.0, (a.y + b.y) / 2.0};
}

}  // namespace

// The drawing surface: paints through the panel and reports the pointer to it.
class SpectrumPanel::Canvas : public QWidget {
public:
    explicit Canvas(SpectrumPanel& panel) : QWidget(&panel), panel_(panel) {
        setObjectName(QStringLiteral("spectrum_canvas"));
        setMinimumSize(CANVAS_MIN_WIDTH, CANVAS_MIN_HEIGHT);
        // Without tracking, Qt reports moves just while a button is held, and the crosshair would
        // not follow a hovering pointer.
        setMouseTracking(true);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // Qt no longer clears the canvas before a paint, so paint_plot must cover all of it; its
        // first fillRect does that.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

    [[nodiscard]] QSize sizeHint() const override { return {QWidget::sizeHint().width(), CANVAS_REQUESTED_HEIGHT}; }

protected:
    void paintEvent(QPaintEvent* /*event*/) override {
        QPainter painter(this);
        panel_.paint_plot(painter, width(), height());
    }
    void resizeEvent(QResizeEvent* /*event*/) override { panel_.draw(); }
    void mouseMoveEvent(QMouseEvent* event) override { panel_.on_motion(event->position().toPoint()); }
    void leaveEvent(QEvent* /*event*/) override { panel_.on_leave(); }
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton) {
            panel_.on_click(event->position().toPoint());
        }
    }

private:
    SpectrumPanel& panel_;
};

SpectrumPanel::SpectrumPanel(const Palette& palette, ControlsSource controls, TargetPicker pick_target,
                             QWidget* parent)
    : QFrame(parent), colours_(colours_of(palette)), controls_(std::move(controls)), pick_target_(std::move(pick_target)) {
    // The style sheet in apply_background selects by this name; change both together.
    setObjectName(QStringLiteral("spectrum_panel"));
    // Qt deletes a widget together with its parent, which is why nothing here is freed by hand.
    // The canvas passes the panel to QWidget as its parent itself.
    canvas_ = new Canvas(*this);

    // The legend: a swatch in each trace's colour before its name.
    auto* legend_row = new QFrame(this);
    legend_row->setObjectName(QStringLiteral("spectrum_legend"));
    auto* legend_layout = new QHBoxLayout(legend_row);
    legend_layout->setContentsMargins(0, 0, 0, 0);
    legend_layout->setSpacing(0);
    for (const LegendEntry& entry : LEGEND) {
        auto* swatch = new QLabel(legend_row);
        swatch->setObjectName(QStringLiteral("legend_swatch_") + QString::fromLatin1(entry.name));
        swatch->setPixmap(legend_swatch(entry.color));
        auto* text = new QLabel(QString::fromLatin1(entry.text), legend_row);
        text->setObjectName(QStringLiteral("legend_text_") + QString::fromLatin1(entry.name));
        legend_layout->addWidget(swatch, 0, Qt::AlignVCenter);
        legend_layout->addSpacing(LEGEND_SWATCH_GAP_PX);
        legend_layout->addWidget(text, 0, Qt::AlignVCenter);
        legend_layout->addSpacing(LEGEND_ENTRY_GAP_PX);
    }
    legend_layout->addStretch(1);

    info_label_ = new LinesLabel(INFO_LINES, this);
    info_label_->setObjectName(QStringLiteral("spectrum_info"));
    info_label_->set_breaks_between_fields(true);

    // Margins: canvas 10 around and 4 below, legend 4 below, info line 10 below.
    constexpr int SIDE = 10;
    constexpr int GAP = 4;
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(SIDE, SIDE, SIDE, SIDE);
    layout->setSpacing(0);
    layout->addWidget(canvas_, 1);
    layout->addSpacing(GAP);
    layout->addWidget(legend_row);
    layout->addSpacing(GAP);
    layout->addWidget(info_label_);

    apply_background();
    show_info();
}

SpectrumPanel::Colours SpectrumPanel::colours_of(const Palette& palette) {
    const auto colour = [](const std::string& name) { return QColor(QString::fromStdString(name)); };
    // The values are matched to the members of Colours by position, so the order here must follow
    // that of its declaration.
    return {colour(palette.graph_bg),       colour(palette.graph_grid),     colour(palette.graph_axis),
            colour(palette.graph_text),     colour(palette.graph_crosshair), colour(palette.graph_cap_text),
            colour(palette.graph_target),   colour(palette.graph_relative), colour(palette.graph_spike),
            colour(palette.graph_lock)};
}

void SpectrumPanel::set_theme(const Palette& palette) {
    colours_ = colours_of(palette);
    apply_background();
    draw();
}

void SpectrumPanel::update_meter(const GateMeter& meter) {
    if (model_.update_meter(meter, controls_())) {
        draw();
    } else {
        // After a refusal the model has just set its paused text. draw would call refresh_info,
        // which rewrites the line from the meter still on display and so would wipe that text; the
        // plot itself has not changed.
        show_info();
    }
}

void SpectrumPanel::reset_stats() {
    model_.reset_stats();
    draw();
}

void SpectrumPanel::show_stopped() {
    model_.show_stopped();
    draw();
}

// The info line changes at once, the canvas later: update just posts a paint event, and Qt merges
// several requests into one. So paint_plot shows the state at the time of painting, not at the
// time of this call.
void SpectrumPanel::draw() {
    model_.refresh_info(controls_());
    show_info();
    canvas_->update();
}

// Uses the same canvas size that paintEvent passes to paint_plot, so a pointer position maps to
// the frequency and level drawn under it.
PlotArea SpectrumPanel::plot_bounds() const {
    return PlotArea::of_canvas(canvas_->width(), canvas_->height());
}

QWidget* SpectrumPanel::canvas() const noexcept {
    return canvas_;
}

QString SpectrumPanel::info_text() const {
    return info_label_->text();
}

QWidget* SpectrumPanel::info_label() const noexcept {
    return info_label_;
}

void SpectrumPanel::show_info() {
    info_label_->set_text(QString::fromStdString(model_.info_text()));
}

// A style sheet of the panel's own, since the window's styles give every
// frame and label the window's colours: the legend and the info line lie on
// the graph's background in its text colour.
void SpectrumPanel::apply_background() {
    setStyleSheet(QStringLiteral("#spectrum_panel, #spectrum_panel QFrame { background-color: %1; }\n"
                                 "#spectrum_panel QLabel { background-color: %1; color: %2; }")
                      .arg(colours_.graph_bg.name(), colours_.graph_text.name()));
}

void SpectrumPanel::on_motion(QPoint position) {
    const PlotArea area = plot_bounds();
    // In the margins the crosshair sticks to the nearest edge: on a canvas of 376 by 256, (10,
    // 250) becomes (58, 218). The plot's bounds are whole numbers, as canvas sizes and margins
    // are, so the casts lose nothing.
    hover_xy_ = QPoint(static_cast<int>(area.clamp_x(position.x())), static_cast<int>(area.clamp_y(position.y())));
    draw();
}

void SpectrumPanel::on_leave() {
    hover_xy_.reset();
    draw();
}

void SpectrumPanel::on_click(QPoint position) {
    const SpectrumPick pick = model_.pick_at(position.x(), position.y(), plot_bounds());
    // The callback runs before draw, which fetches the controls again, so a target it writes into
    // them appears with this redraw.
    pick_target_(pick);
    model_.note_target_set(pick);
    draw();
}

// Smoothing follows parabolic splines: one quadratic over each pair of
// adjacent segments, from segment midpoint to segment midpoint, starting and
// ending on the end points.
void SpectrumPanel::draw_trace(QPainter& painter, const PlotArea& area, std::span<const double> freqs_hz,
                               std::span<const double> levels_db, const QColor& color, double width,
                               bool smooth) const {
    // trace_points_ is a buffer kept between calls; trace_points clears it first, so the four
    // traces can use it one after another.
    trace_points(freqs_hz, levels_db, area, trace_points_);
    const std::size_t n = trace_points_.size();
    // One point makes no line, and the check keeps `n - 2` below from wrapping round.
    if (n < 2) {
        return;
    }
    QPainterPath path(QPointF(trace_points_[0].x, trace_points_[0].y));
    for (std::size_t i = 1; i < n; ++i) {
        const TracePoint& p = trace_points_[i];
        if (!smooth || n == 2) {
            path.lineTo(p.x, p.y);
        } else if (i < n - 1) {
            // With points P0 to P3, P1 bends the curve from P0 to the middle of P1 and P2, and P2
            // bends it from there to P3; the last index adds nothing. Inner points are control
            // points that the curve need not touch, so peaks are flattened: a peak at y = 40
            // between neighbours at y = 100 is drawn up to y = 55.
            const QPointF end = i == n - 2 ? QPointF(trace_points_[n - 1].x, trace_points_[n - 1].y)
                                           : midpoint(p, trace_points_[i + 1]);
            path.quadTo(QPointF(p.x, p.y), end);
        }
    }
    QPen pen = line_pen(color, width);
    pen.setJoinStyle(Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(path);
}

struct SpectrumPanel::Fonts {
    QFont small = panel_font(SMALL_FONT_PT, false);
    QFont small_bold = panel_font(SMALL_FONT_PT, true);
    QFont marker = panel_font(MARKER_FONT_PT, true);
    QFont crosshair = panel_font(MARKER_FONT_PT, false);
};

namespace {

// The box of a text whose anchor point (as draw_text places it) is `at`.
LabelBox text_box(const QFont& font, const std::string& text, QPointF at, Anchor anchor) {
    // The cases must mirror the alignments in draw_text. A text 80 wide and 12 high, anchored
    // `right` at (352, 100), gets a box whose top left corner is (272, 94).
    const QFontMetricsF metrics(font);
    const double width = metrics.horizontalAdvance(QString::fromStdString(text));
    const double height = metrics.height();
    switch (anchor) {
    case Anchor::top_left:
        return {at.x(), at.y(), width, height};
    case Anchor::right:
        return {at.x() - width, at.y() - height / 2.0, width, height};
    case Anchor::top:
        return {at.x() - width / 2.0, at.y(), width, height};
    case Anchor::centre:
        break;
    }
    return {at.x() - width / 2.0, at.y() - height / 2.0, width, height};
}

}  // namespace

// Every text inside the plot, in the order they are placed: the fixed caption
// first, then the texts tied to horizontal lines at the right edge, the
// markers, the target, and last the read-out that follows the pointer.
void SpectrumPanel::wanted_texts(const PlotArea& area, const SpectrumControls& controls, const Fonts& fonts,
                                 std::vector<WantedText>& texts) const {
    texts.clear();
    const auto want = [&](std::string text, const QFont& font, const QColor& color, QPointF at, Anchor anchor) {
        const LabelBox box = text_box(font, text, at, anchor);
        texts.push_back({std::move(text), &font, color, box});
    };
    want(std::string(SPECTRUM_CAPTION_TEXT), fonts.small, colours_.graph_text, {area.left + 6.0, area.top + 6.0},
         Anchor::top_left);

    const double cap_db = model_.hard_cap_db(controls);
    // The label's middle sits 16 pixels above the line, but at least 14 below the plot's top. In a
    // plot from 18 to 218, a cap at -30 dB has its line at 78 and its label at 62; a cap at 0 dB
    // has its line at 18 and its label below it at 32. The marker and target labels are held off
    // the top in the same way.
    want(hard_cap_label(cap_db), fonts.small_bold, colours_.cap_text,
         {area.right - 6.0, std::max(area.top + 14.0, area.db_to_y(cap_db) - 16.0)}, Anchor::right);

    // Null without a spectrum on display, which leaves out the meter's texts under the same
    // condition that keeps paint_plot from calling draw_meter. The pointer looks into the model's
    // stored meter and is meant for this call alone.
    const GateMeter* meter = model_.spectrum_on_display() ? &*model_.last_meter() : nullptr;
    if (meter != nullptr && controls.target_detector_enabled && controls.target_relative_enabled) {
        const double level_db = meter->target_relative_threshold_db;
        want(relative_label(level_db), fonts.small, colours_.relative, {area.right - 4.0, area.db_to_y(level_db) - 8.0},
             Anchor::right);
    }
    if (meter != nullptr && !meter->locked_label.empty()) {
        const double kx = area.freq_to_x(lock_marker_freq_hz(*meter));
        const double ky = area.db_to_y(meter->locked_db);
        // An inset of 90 keeps a text of up to 180 pixels inside the plot: between 58 and 358, a
        // marker at x = 340 gets its label centred at 268, while its line stays at 340.
        want(spectrum_lock_text(*meter), fonts.marker, colours_.lock,
             {area.label_centre_x(kx, 90.0), std::max(area.top + 14.0, ky - 18.0)}, Anchor::centre);
    }
    const LeakCandidate& candidate = model_.leak_candidate();
    if (meter != nullptr && candidate.freq_hz) {
        const double lx = area.freq_to_x(*candidate.freq_hz);
        const double ly = area.db_to_y(candidate.level_db);
        want(std::string(spike_marker_word(*meter)), fonts.marker, colours_.spike,
             {area.label_centre_x(lx, 78.0), std::max(area.top + 14.0, ly - 14.0)}, Anchor::centre);
    }
    if (controls.target_detector_enabled) {
        const double tx = area.freq_to_x(controls.target_freq_hz);
        const double ty = area.db_to_y(controls.target_band_threshold_db);
        want(target_label(controls.target_freq_hz, controls.target_band_threshold_db), fonts.small_bold,
             colours_.target, {area.label_centre_x(tx, 106.0), std::max(area.top + 14.0, ty - 16.0)},
             Anchor::centre);
    }
    if (hover_xy_) {
        // The read-out stays near the top and follows the pointer just sideways. Its numbers come
        // from the clamped pixel position, through the same mappings that pick_at uses for a
        // click.
        want(crosshair_label(area.x_to_freq(hover_xy_->x()), area.y_to_db(hover_xy_->y())), fonts.crosshair,
             colours_.graph_crosshair, {area.label_centre_x(hover_xy_->x(), 86.0), area.top + 16.0},
             Anchor::centre);
    }
}

// Runs the text half of paint_plot without painting, for a canvas of the given size. The result
// copies texts and boxes, so nothing in it refers to the local fonts.
std::vector<SpectrumPanel::PlacedText> SpectrumPanel::plot_texts(int width, int height) const {
    const PlotArea area = PlotArea::of_canvas(width, height);
    const Fonts fonts;
    std::vector<WantedText> wanted;
    wanted_texts(area, controls_(), fonts, wanted);
    std::vector<LabelBox> boxes;
    for (const WantedText& text : wanted) {
        boxes.push_back(text.box);
    }
    const std::vector<std::optional<LabelBox>> placed = place_labels(boxes, area);
    std::vector<PlacedText> result;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        // place_labels answers by index, one entry per box; an empty entry is a text that found no
        // room and is left out.
        if (placed[i]) {
            result.push_back({wanted[i].text, *placed[i]});
        }
    }
    return result;
}

void SpectrumPanel::paint_plot(QPainter& painter, int width, int height) const {
    const SpectrumControls controls = controls_();
    const PlotArea area = PlotArea::of_canvas(width, height);
    const Fonts fonts;

    painter.fillRect(QRectF(0, 0, std::max(1, width), std::max(1, height)), colours_.graph_bg);
    // Straight lines are drawn without antialiasing, which keeps them crisp; it is turned on just
    // around curves and circles. draw_target and draw_meter switch it off again before they
    // return, as the lines drawn after them rely on that.
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, true);

    painter.setPen(line_pen(colours_.graph_axis, 1.0));
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(QPointF(area.left, area.top), QPointF(area.right, area.bottom)));

    const QPen grid_pen = line_pen(colours_.graph_grid, 1.0);
    for (const double level_db : LEVEL_GRID_DB) {
        const double y = area.db_to_y(level_db);
        horizontal_line(painter, area, y, grid_pen);
        draw_text(painter, {area.left - 8.0, y}, level_grid_label(level_db), Anchor::right, fonts.small,
                  colours_.graph_text);
    }
    for (const double freq_hz : FREQUENCY_GRID_HZ) {
        const double x = area.freq_to_x(freq_hz);
        vertical_line(painter, area, x, grid_pen);
        draw_text(painter, {x, area.bottom + 14.0}, frequency_grid_label(freq_hz), Anchor::top, fonts.small,
                  colours_.graph_text);
    }

    const double cap_y = area.db_to_y(model_.hard_cap_db(controls));
    horizontal_line(painter, area, cap_y, line_pen(HARD_CAP_LINE_COLOUR, 2.0, {4.0, 3.0}));

    // From here on later items cover earlier ones: the target lies under the traces, and the
    // crosshair lies over both.
    if (controls.target_detector_enabled) {
        draw_target(painter, area, controls);
    }
    if (model_.spectrum_on_display()) {
        draw_meter(painter, area, controls, *model_.last_meter());
    }
    if (hover_xy_) {
        const QPen pen = line_pen(colours_.graph_crosshair, 1.0);
        vertical_line(painter, area, hover_xy_->x(), pen);
        horizontal_line(painter, area, hover_xy_->y(), pen);
    }

    // The texts last, each where it found room, on a patch of the background
    // so that the lines under them do not cut through the letters.
    wanted_texts(area, controls, fonts, wanted_texts_);
    placed_boxes_.clear();
    for (const WantedText& text : wanted_texts_) {
        placed_boxes_.push_back(text.box);
    }
    const std::vector<std::optional<LabelBox>> placed = place_labels(placed_boxes_, area);
    for (std::size_t i = 0; i < wanted_texts_.size(); ++i) {
        if (placed[i]) {
            const LabelBox& box = *placed[i];
            QColor patch = colours_.graph_bg;
            patch.setAlphaF(TEXT_PATCH_OPACITY);
            painter.fillRect(QRectF(box.x - 1.0, box.y, box.width + 2.0, box.height), patch);
            painter.setFont(*wanted_texts_[i].font);
            painter.setPen(wanted_texts_[i].color);
            // The box has the measured size of its text, so centring the text in it fits whatever
            // the anchor was and wherever the box was placed.
            painter.drawText(QRectF(box.x, box.y, box.width, box.height), static_cast<int>(Qt::AlignCenter),
                             QString::fromStdString(wanted_texts_[i].text));
        }
    }
}

void SpectrumPanel::draw_target(QPainter& painter, const PlotArea& area, const SpectrumControls& controls) const {
    const double f = controls.target_freq_hz;
    // The same half width that advise_leak uses, so the box shows the range the advisor leaves
    // out.
    const double half_hz = target_half_width_hz(controls.target_band_width_hz);
    const double tx = area.freq_to_x(f);
    const double ty = area.db_to_y(controls.target_band_threshold_db);

    painter.setPen(line_pen(TARGET_BOX_COLOUR, 1.0, {2.0, 4.0}));
    painter.setBrush(Qt::NoBrush);
    // freq_to_x clamps, so a band that reaches past the scale ends at the plot's edge. A target of
    // 1500 Hz with a width of 1000 spans 1000 to 2000 Hz; on the log axis of a plot 300 pixels
    // wide that puts 23 pixels left of the frequency line and 16 right of it.
    painter.drawRect(QRectF(QPointF(area.freq_to_x(f - half_hz), area.top),
                            QPointF(area.freq_to_x(f + half_hz), area.bottom)));
    horizontal_line(painter, area, ty, line_pen(TARGET_THRESHOLD_COLOUR, 1.0, {4.0, 4.0}));
    vertical_line(painter, area, tx, line_pen(TARGET_FREQUENCY_COLOUR, 1.0, {4.0, 4.0}));
    painter.setRenderHint(QPainter::Antialiasing, true);
    circle(painter, {tx, ty}, 5.0, colours_.target, 2.0);
    painter.setRenderHint(QPainter::Antialiasing, false);
}

void SpectrumPanel::draw_meter(QPainter& painter, const PlotArea& area, const SpectrumControls& controls,
                               const GateMeter& meter) const {
    painter.setRenderHint(QPainter::Antialiasing, true);
    // After a reset there are no statistics while the meter is still on display, and the live
    // trace stands alone.
    if (const auto& stats = model_.stats()) {
        // Minimum and maximum use straight segments, so they reach their true extremes, which
        // smoothing would cut. The live trace is drawn after all three and lies on top.
        draw_trace(painter, area, stats->freqs_hz, stats->session_min_db, MIN_TRACE_COLOUR, 1.0, false);
        draw_trace(painter, area, stats->freqs_hz, stats->baseline_db, BASELINE_TRACE_COLOUR, 2.0, true);
        draw_trace(painter, area, stats->freqs_hz, stats->session_max_db, MAX_TRACE_COLOUR, 1.0, false);
    }
    draw_trace(painter, area, meter.spectrum.freqs_hz(), meter.spectrum.db(), LIVE_TRACE_COLOUR, 2.0, true);
    painter.setRenderHint(QPainter::Antialiasing, false);

    if (controls.target_detector_enabled && controls.target_relative_enabled) {
        horizontal_line(painter, area, area.db_to_y(meter.target_relative_threshold_db),
                        line_pen(colours_.relative, 1.0, {5.0, 3.0}));
    }

    const LeakCandidate& candidate = model_.leak_candidate();
    if (candidate.freq_hz) {
        const double lx = area.freq_to_x(*candidate.freq_hz);
        vertical_line(painter, area, lx, line_pen(colours_.spike, 2.0));
        painter.setRenderHint(QPainter::Antialiasing, true);
        circle(painter, {lx, area.db_to_y(candidate.level_db)}, 5.0, colours_.spike, 2.0);
        painter.setRenderHint(QPainter::Antialiasing, false);
    }

    // An empty label means there is no lock to mark. The lock is painted after the spike, so it
    // stays visible when both fall on one frequency.
    if (!meter.locked_label.empty()) {
        const double kx = area.freq_to_x(lock_marker_freq_hz(meter));
        vertical_line(painter, area, kx, line_pen(colours_.lock, 2.0));
        painter.setRenderHint(QPainter::Antialiasing, true);
        circle(painter, {kx, area.db_to_y(meter.locked_db)}, 6.0, colours_.lock, 2.0);
        painter.setRenderHint(QPainter::Antialiasing, false);
    }
}

}  // namespace hushkeel
