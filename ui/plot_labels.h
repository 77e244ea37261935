// Places the texts drawn on the spectrum plot so that none covers another or
// reaches outside the plot.
#pragma once

#include <optional>
#include <span>
#include <vector>

#include "ui/spectrum_model.h"

namespace hushkeel {

// A text's box on the canvas: top-left corner and size, in pixels.
struct LabelBox {
    double x = 0.0;
    double y = 0.0;
    double width = 0.0;
    double height = 0.0;

    [[nodiscard]] double right() const noexcept { return x + width; }
    [[nodiscard]] double bottom() const noexcept { return y + height; }
    [[nodiscard]] bool overlaps(const LabelBox& other) const noexcept;
    // Inside the plot with `inset` pixels to spare on every side.
    [[nodiscard]] bool inside(const PlotArea& area, double inset) const noexcept;

    bool operator==(const LabelBox&) const = default;
};

// Space kept between two texts and between a text and the plot's frame.
inline constexpr double LABEL_GAP_PX = 2.0;

// Places the boxes in the order given, each as near to where it wants to be
// as it can: first moved inside the plot, then, if it covers a box placed
// before it, up or down to the nearest place that covers none. A box that
// finds no such place (a plot too small for every text) is left out.
[[nodiscard]] std::vector<std::optional<LabelBox>> place_labels(std::span<const LabelBox> wanted,
                                                                const PlotArea& area);

}  // namespace hushkeel
