// The live spectrum view: a custom-painted canvas with the spectrum of the
// newest meter, its statistics, the hard cap, the manual target, the spike
// and lock markers and a hover crosshair, above a legend and an info line.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <QColor>
#include <QFrame>
#include <QPoint>

#include "dsp/meter.h"
#include "ui/lines_label.h"
#include "ui/palette.h"
#include "ui/plot_labels.h"
#include "ui/spectrum_controls.h"
#include "ui/spectrum_model.h"

class QFont;
class QLabel;
class QPainter;

namespace hushkeel {

class SpectrumPanel : public QFrame {
public:
    // The window's controls as they stand whenever the view draws or judges a meter.
    using ControlsSource = std::function<SpectrumControls()>;
    // The window's set_target_from_spectrum: writes the target controls and pushes the settings.
    using TargetPicker = std::function<void(const SpectrumPick&)>;

    SpectrumPanel(const Palette& palette, ControlsSource controls, TargetPicker pick_target,
                  QWidget* parent = nullptr);

    // Takes the palette's graph_ colours and redraws in them.
    void set_theme(const Palette& palette);

    // The newest meter of the window's poll: a silent one is held off while a
    // spectrum is on display; any other is shown and feeds the statistics.
    void update_meter(const GateMeter& meter);
    // Forgets the statistics (the window's runtime-memory reset).
    void reset_stats();
    // The audio stopped: the plot keeps no trace or marker of the last meter.
    void show_stopped();
    // Rewrites the info line and repaints the canvas from the current state.
    void draw();

    [[nodiscard]] PlotArea plot_bounds() const;
    // Paints the whole plot, as the canvas shows it, onto any device of that size.
    void paint_plot(QPainter& painter, int width, int height) const;

    // A text drawn on the plot, where the canvas of that size puts it.
    struct PlacedText {
        std::string text;
        LabelBox box;
    };
    // Every text drawn inside the plot of a canvas of that size (the caption,
    // the hard cap, target, relative, spike and lock labels and the hover
    // read-out), after placing them clear of each other.
    [[nodiscard]] std::vector<PlacedText> plot_texts(int width, int height) const;

    [[nodiscard]] const SpectrumModel& model() const noexcept { return model_; }
    [[nodiscard]] QWidget* canvas() const noexcept;
    [[nodiscard]] const std::optional<QPoint>& hover_xy() const noexcept { return hover_xy_; }
    [[nodiscard]] QString info_text() const;
    [[nodiscard]] QWidget* info_label() const noexcept;

private:
    class Canvas;

    // The colours of the view that follow the window's look.
    struct Colours {
        QColor graph_bg;
        QColor graph_grid;
        QColor graph_axis;
        QColor graph_text;
        QColor graph_crosshair;
        // The texts and marks of the hard cap, target, relative line, spike and lock.
        QColor cap_text;
        QColor target;
        QColor relative;
        QColor spike;
        QColor lock;
    };
    [[nodiscard]] static Colours colours_of(const Palette& palette);

    void on_motion(QPoint position);
    void on_leave();
    void on_click(QPoint position);
    void show_info();
    void apply_background();

    // A text that wants to stand at a point of the plot, before placing.
    struct WantedText {
        std::string text;
        const QFont* font;
        QColor color;
        LabelBox box;
    };
    struct Fonts;
    void wanted_texts(const PlotArea& area, const SpectrumControls& controls, const Fonts& fonts,
                      std::vector<WantedText>& texts) const;

    void draw_trace(QPainter& painter, const PlotArea& area, std::span<const double> freqs_hz,
                    std::span<const double> levels_db, const QColor& color, double width, bool smooth) const;
    void draw_target(QPainter& painter, const PlotArea& area, const SpectrumControls& controls) const;
    void draw_meter(QPainter& painter, const PlotArea& area, const SpectrumControls& controls,
                    const GateMeter& meter) const;

    Colours colours_;
    ControlsSource controls_;
    TargetPicker pick_target_;
    SpectrumModel model_;
    std::optional<QPoint> hover_xy_;
    Canvas* canvas_ = nullptr;
    LinesLabel* info_label_ = nullptr;
    // Reused by every redraw, so that it does not allocate once warmed up.
    mutable std::vector<TracePoint> trace_points_;
    mutable std::vector<WantedText> wanted_texts_;
    mutable std::vector<LabelBox> placed_boxes_;
};

}  // namespace hushkeel
