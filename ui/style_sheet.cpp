#include "ui/style_sheet.h"

#include <string>

namespace hushkeel {
namespace {

struct Font {
    int weight;
    int points;
};

constexpr Font REGULAR_10{FONT_WEIGHT_REGULAR, 10};
constexpr Font SEMIBOLD_10{FONT_WEIGHT_SEMIBOLD, 10};
constexpr Font SEMIBOLD_16{FONT_WEIGHT_SEMIBOLD, 16};
constexpr Font BLACK_11{FONT_WEIGHT_BLACK, 11};
constexpr Font BLACK_24{FONT_WEIGHT_BLACK, 24};
constexpr Font BLACK_36{FONT_WEIGHT_BLACK, 36};

struct Padding {
    int horizontal_px;
    int vertical_px;
};

// One button style with its state map. The pressed rule is written before the
// hover rule so that a pressed button under the pointer shows its hover look;
// the pressed look shows only for a button pressed from the keyboard.
struct ButtonStyle {
    std::string_view name;  // empty for the plain button
    std::string_view background;
    std::string_view foreground;
    Font font;
    Padding padding;
    std::string_view hover_background;
    std::string_view hover_foreground;  // empty: unchanged under the pointer
    std::string_view pressed_background;
    std::string_view pressed_foreground;
    std::string_view edge;  // the 1-pixel border that sets the button off the window
};

// The keyboard's focus shows as a ring two pixels wide in place of the
// one-pixel edge; the padding gives up the pixel, so nothing moves.
constexpr int EDGE_PX = 1;
constexpr int FOCUS_RING_PX = 2;

class SheetWriter {
public:
    explicit SheetWriter(const ThemeFonts& fonts) : fonts_(fonts) {}

    SheetWriter& rule(std::string_view selector) {
        sheet_ += selector;
        sheet_ += " {";
        return *this;
    }
    SheetWriter& set(std::string_view property, std::string_view value) {
        sheet_ += ' ';
        sheet_ += property;
        sheet_ += ": ";
        sheet_ += value;
        sheet_ += ';';
        return *this;
    }
    SheetWriter& font(Font f) {
        set("font-family", "\"" + fonts_.family + "\"");
        set("font-size", std::to_string(f.points) + "pt");
        return set("font-weight", std::to_string(f.weight));
    }
    SheetWriter& padding(Padding p) {
        return set("padding", px(p.vertical_px) + " " + px(p.horizontal_px));
    }
    SheetWriter& edge(std::string_view colour) { return set("border", px(EDGE_PX) + " solid " + std::string(colour)); }
    // The focus ring, with the padding that keeps the content where the edge left it.
    SheetWriter& focus_ring(std::string_view colour, Padding p) {
        constexpr int given_up = FOCUS_RING_PX - EDGE_PX;
        set("border", px(FOCUS_RING_PX) + " solid " + std::string(colour));
        return padding({p.horizontal_px - given_up, p.vertical_px - given_up});
    }
    void end() { sheet_ += " }\n"; }

    void button(const ButtonStyle& style, std::string_view focus) {
        const std::string base = style.name.empty() ? std::string("QPushButton") : named("QPushButton", style.name);
        rule(base)
            .set("background-color", style.background)
            .set("color", style.foreground)
            .font(style.font)
            .padding(style.padding)
            .edge(style.edge)
            .end();
        rule(base + ":focus").focus_ring(focus, style.padding).end();
        rule(base + ":pressed")
            .set("background-color", style.pressed_background)
            .set("color", style.pressed_foreground)
            .end();
        rule(base + ":hover").set("background-color", style.hover_background);
        if (!style.hover_foreground.empty()) {
            set("color", style.hover_foreground);
        }
        end();
    }

    static std::string named(std::string_view kind, std::string_view style) {
        return std::string(kind) + "[" + std::string(STYLE_PROPERTY) + "=\"" + std::string(style) + "\"]";
    }
    static std::string px(int value) { return std::to_string(value) + "px"; }

    [[nodiscard]] std::string take() { return std::move(sheet_); }

private:
    const ThemeFonts& fonts_;
    std::string sheet_;
};

std::string px_solid(int width_px, std::string_view colour) {
    return SheetWriter::px(width_px) + " solid " + std::string(colour);
}

}  // namespace

ThemeFonts theme_fonts(bool segoe_ui_installed) {
    return ThemeFonts{.family = segoe_ui_installed ? "Segoe UI" : "Noto Sans"};
}

std::string build_style_sheet(const Palette& p, const ThemeFonts& fonts) {
    SheetWriter w(fonts);
    const std::string window = "QWidget#" + std::string(WINDOW_OBJECT_NAME);

    w.rule(window + ", QFrame").set("background-color", p.bg).end();

    w.rule("QLabel").set("background-color", p.bg).set("color", p.text).font(REGULAR_10).end();
    // Like a slider, a choice shows the keyboard's focus as a ring around it.
    w.rule("QRadioButton")
        .set("background-color", p.bg)
        .set("color", p.text)
        .font(REGULAR_10)
        .set("border", px_solid(FOCUS_RING_PX, "transparent"))
        .end();
    w.rule("QRadioButton:focus").set("border", px_solid(FOCUS_RING_PX, p.focus)).end();
    // The round mark of a choice: an edge like a button's, a dot in the text colour when chosen.
    w.rule("QRadioButton::indicator")
        .set("width", "12px")
        .set("height", "12px")
        .set("border-radius", "7px")
        .edge(p.edge)
        .set("background-color", p.panel)
        .end();
    w.rule("QRadioButton::indicator:checked")
        .set("background-color", "qradialgradient(cx: 0.5, cy: 0.5, radius: 0.5, fx: 0.5, fy: 0.5, stop: 0 " + p.text +
                                      ", stop: 0.5 " + p.text + ", stop: 0.6 " + p.panel + ", stop: 1 " + p.panel + ")")
        .end();
    w.rule(SheetWriter::named("QLabel", "Header")).font(BLACK_36).end();
    w.rule(SheetWriter::named("QLabel", "State")).set("color", p.accent).font(BLACK_24).end();
    w.rule(SheetWriter::named("QLabel", "Calibration")).set("color", p.calibration_text).font(SEMIBOLD_16).end();

    // Dialogs (the error dialogs) in the window's look, their labels on the
    // dialog's own background.
    w.rule("QDialog").set("background-color", p.bg).set("color", p.text).end();

    // The red Calibrate button stands out from the window by its fill, so its edge is its fill.
    w.button({"", p.panel_alt, p.text, REGULAR_10, {10, 6}, p.panel, "", p.accent, p.pressed_text, p.edge}, p.focus);
    w.button({"Primary", p.panel_alt, p.text, SEMIBOLD_10, {12, 7}, p.primary_hover, p.text, p.accent_alt,
              p.pressed_text, p.edge},
             p.focus);
    w.button({"Calibrate", p.accent, WHITE, BLACK_11, {14, 8}, CALIBRATE_HOVER, WHITE, p.accent_alt, WHITE, p.accent},
             p.focus);
    w.button({"Arm", ARM_BACKGROUND, WHITE, BLACK_11, {14, 8}, ARM_HOVER, WHITE, p.accent_alt, WHITE, p.arm_edge},
             p.focus);
    w.button({"Utility", p.panel_alt, p.text, SEMIBOLD_10, {12, 7}, p.utility_hover, p.text, p.accent_alt,
              p.pressed_text, p.edge},
             p.focus);
    w.button({"Toggle", p.panel_alt, p.text, SEMIBOLD_10, {12, 7}, p.panel, "", p.accent, p.pressed_text, p.edge},
             p.focus);

    // Every combo box of the window is read-only, so its read-only values are
    // its plain ones. Its font is named like a label's: Windows gives combo
    // boxes and their lists a font of their own that the window's does not replace.
    constexpr Padding COMBO_PADDING{8, 4};
    w.rule("QComboBox")
        .set("background-color", p.panel)
        .set("color", p.text)
        .font(REGULAR_10)
        .set("selection-background-color", p.panel)
        .set("selection-color", p.text)
        .edge(p.edge)
        .padding(COMBO_PADDING)
        .end();
    w.rule("QComboBox:focus").focus_ring(p.focus, COMBO_PADDING).end();
    w.rule("QComboBox:disabled").set("background-color", p.panel_alt).set("color", p.muted).end();
    w.rule("QComboBox::drop-down")
        .set("subcontrol-origin", "padding")
        .set("subcontrol-position", "center right")
        .set("width", "18px")
        .set("border", "none")
        .set("background-color", p.panel_alt)
        .end();
    w.rule("QComboBox::drop-down:hover").set("background-color", p.panel).end();
    // The base style draws the arrow in the combo box's text colour.
    w.rule("QComboBox QAbstractItemView")
        .set("background-color", p.panel)
        .set("color", p.text)
        .font(REGULAR_10)
        .set("selection-background-color", p.accent)
        .set("selection-color", WHITE)
        .set("outline", "none")
        .end();

    constexpr Padding ENTRY_PADDING{4, 2};
    w.rule("QLineEdit")
        .set("background-color", p.panel)
        .set("color", p.text)
        .edge(p.edge)
        .padding(ENTRY_PADDING)
        .end();
    w.rule("QLineEdit:focus").focus_ring(p.focus, ENTRY_PADDING).end();

    w.rule("QGroupBox")
        .set("background-color", p.bg)
        .set("color", p.text)
        .set("border", "1px solid " + p.panel_alt)
        .set("margin-top", "10px")
        .font(SEMIBOLD_10)
        .end();
    w.rule("QGroupBox::title")
        .set("subcontrol-origin", "margin")
        .set("subcontrol-position", "top left")
        .set("left", "8px")
        .set("padding", "0px 4px")
        .set("background-color", p.bg)
        .set("color", p.text)
        .end();

    // A slider's ring surrounds its track; the transparent edge keeps the
    // slider the same size with and without the keyboard.
    w.rule("QSlider").set("background-color", p.bg).set("border", px_solid(FOCUS_RING_PX, "transparent")).end();
    w.rule("QSlider:focus").set("border", px_solid(FOCUS_RING_PX, p.focus)).end();
    w.rule("QSlider::groove:horizontal").set("background-color", p.panel_alt).set("height", "6px").end();
    w.rule("QSlider::handle:horizontal")
        .set("background-color", p.text)
        .set("width", "12px")
        .set("margin", "-5px 0px")
        .end();

    return w.take();
}

}  // namespace hushkeel
