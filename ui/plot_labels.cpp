/*
 * A greedy single pass sets out the text boxes. Each box is first clamped into the plot, then
 * tries its own height and the heights next to the boxes already placed, and takes the nearest one
 * that is free. Placed boxes never move again, so the input order is the order of priority. Only y
 * is searched; x stays where the clamp put it.
 */
#include "ui/plot_labels.h"

#include <algorithm>
#include <cmath>

namespace hushkeel {

bool LabelBox::overlaps(const LabelBox& other) const noexcept {
    // The comparisons are strict, so boxes exactly the gap apart count as free: a bottom at 10 and
    // a top at 12 do not overlap.
    return x < other.right() + LABEL_GAP_PX && other.x < right() + LABEL_GAP_PX &&
           y < other.bottom() + LABEL_GAP_PX && other.y < bottom() + LABEL_GAP_PX;
}

bool LabelBox::inside(const PlotArea& area, double inset) const noexcept {
    return x >= area.left + inset && right() <= area.right - inset && y >= area.top + inset &&
           bottom() <= area.bottom - inset;
}

namespace {

// The nearest position of a length inside [low, high], or low when it does not fit.
double clamp_into(double position, double length, double low, double high) {
    // The outer max makes low win when the length exceeds the range, a case in which std::clamp
    // would be undefined.
    return std::max(low, std::min(position, high - length));
}

}  // namespace

std::vector<std::optional<LabelBox>> place_labels(std::span<const LabelBox> wanted, const PlotArea& area) {
    const double inset = LABEL_GAP_PX;
    std::vector<std::optional<LabelBox>> placed;
    placed.reserve(wanted.size());
    std::vector<LabelBox> taken;
    taken.reserve(wanted.size());
    std::vector<double> candidates;
    for (const LabelBox& box : wanted) {
        LabelBox moved = box;
        moved.x = clamp_into(box.x, box.width, area.left + inset, area.right - inset);
        moved.y = clamp_into(box.y, box.height, area.top + inset, area.bottom - inset);
        // Where it wants to be, and just above or below every box already placed.
        candidates.assign(1, moved.y);
        for (const LabelBox& other : taken) {
            // The extra half pixel keeps a candidate clear of the gap test despite rounding.
            // Beside a box from 20 to 30, one 10 high is tried at 32.5 and at 7.5.
            candidates.push_back(other.bottom() + LABEL_GAP_PX + 0.5);
            candidates.push_back(other.y - LABEL_GAP_PX - 0.5 - moved.height);
        }
        const double wanted_y = moved.y;
        // Stable, so of two equally distant places the one added first wins: below before above.
        std::stable_sort(candidates.begin(), candidates.end(), [wanted_y](double a, double b) {
            return std::abs(a - wanted_y) < std::abs(b - wanted_y);
        });
        std::optional<LabelBox> found;
        for (const double y : candidates) {
            LabelBox trial = moved;
            trial.y = y;
            const bool free = std::none_of(taken.begin(), taken.end(),
                                           [&trial](const LabelBox& other) { return trial.overlaps(other); });
            // Candidates are not clamped again, so one beside a box at the frame can lie outside
            // and is refused here.
            if (free && trial.inside(area, inset)) {
                found = trial;
                break;
            }
        }
        if (found) {
            taken.push_back(*found);
        }
        // A box without a place still gets an empty entry, which keeps results and input matched
        // by index.
        placed.push_back(found);
    }
    return placed;
}

}  // namespace hushkeel
