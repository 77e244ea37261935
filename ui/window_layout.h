// Sizes the window decides without a display: its geometry, the header icon's
// subsampling, and the mapping of sliders onto integer positions.
#pragma once

namespace hushkeel {

// A screen's available area (without task bars and docks), in pixels.
struct ScreenArea {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Where the window opens and how big it is: its client area, to which the
// window manager adds a title bar and a border.
struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;

    bool operator==(const WindowGeometry&) const = default;
};

// Gap between the window's frame and the edges of the available area.
inline constexpr int SCREEN_GAP_PX = 8;
// Room kept for the title bar and borders the window manager adds.
inline constexpr int WINDOW_FRAME_ALLOWANCE_PX = 40;
// On wide screens the window stays this wide, so the spectrum keeps a
// readable aspect; the rest of the screen stays free for the player.
inline constexpr int MAX_DEFAULT_WIDTH_PX = 1480;
// Assumed when the platform reports no screen.
inline constexpr ScreenArea FALLBACK_SCREEN{0, 0, 1280, 720};

// The default geometry on a screen with that available area: the window and
// its frame fit the area, the gap away from its top-left corner.
[[nodiscard]] WindowGeometry window_geometry(ScreenArea available) noexcept;

// The header icon takes every factor-th pixel of every factor-th row, so that
// its shorter side comes near 92 pixels: max(1, min(w / 92, h / 92)).
[[nodiscard]] int brand_icon_factor(int width_px, int height_px) noexcept;

// Side of a subsampled image: every factor-th pixel from the first one.
[[nodiscard]] int subsampled_length(int length_px, int factor) noexcept;

// A slider writes the value it is dragged to, in steps of the precision its
// value label shows (`decimals` digits: one for ms and dB, none for Hz), so
// that the value shown is the value used. The toolkit's slider counts whole
// positions: one per step.
[[nodiscard]] double slider_positions_per_unit(int decimals) noexcept;

// The nearest position to `value`, inside [from, to].
[[nodiscard]] int slider_position(double value, double from, double to, int decimals) noexcept;
[[nodiscard]] double slider_value(int position, int decimals) noexcept;

}  // namespace hushkeel
