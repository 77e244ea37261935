/*
 * Plain arithmetic on pixel sizes and slider values, without state or toolkit calls. A slider's
 * value and position convert through the same power of ten, so both directions need the same
 * decimals.
 */
#include "ui/window_layout.h"

#include <algorithm>
#include <cmath>

namespace hushkeel {

namespace {
constexpr int BRAND_ICON_SIDE_PX = 92;
}  // namespace

WindowGeometry window_geometry(ScreenArea available) noexcept {
    if (available.width <= 0 || available.height <= 0) {
        available = FALLBACK_SCREEN;
    }
    return {
        .x = available.x + SCREEN_GAP_PX,
        .y = available.y + SCREEN_GAP_PX,
        .width = std::min(MAX_DEFAULT_WIDTH_PX, available.width - 2 * SCREEN_GAP_PX),
        .height = available.height - 2 * SCREEN_GAP_PX - WINDOW_FRAME_ALLOWANCE_PX,
    };
}

int brand_icon_factor(int width_px, int height_px) noexcept {
    return std::max(1, std::min(width_px / BRAND_ICON_SIDE_PX, height_px / BRAND_ICON_SIDE_PX));
}

int subsampled_length(int length_px, int factor) noexcept {
    // Rounds up because the first pixel counts: 5 pixels at factor 2 take 0, 2 and 4, and (5 + 2 -
    // 1) / 2 = 3.
    return (length_px + factor - 1) / factor;
}

double slider_positions_per_unit(int decimals) noexcept {
    return std::pow(10.0, decimals);
}

int slider_position(double value, double from, double to, int decimals) noexcept {
    const double low = std::min(from, to);
    const double high = std::max(from, to);
    // NaN would pass through the clamp and has no integer to round to, so it becomes the low end.
    const double clamped = std::isnan(value) ? low : std::clamp(value, low, high);
    return static_cast<int>(std::lround(clamped * slider_positions_per_unit(decimals)));
}

// Divided, not multiplied by a tenth, so that 1042 steps give exactly 104.2.
double slider_value(int position, int decimals) noexcept {
    return position / slider_positions_per_unit(decimals);
}

}  // namespace hushkeel
