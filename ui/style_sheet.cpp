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
};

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
    void end() { sheet_ += " }\n"; }

    void button(const ButtonStyle& style) {
        const std::string base = style.name.empty() ? std::string("QPushButton") : named("QPushButton", style.name);
        rule(base)
            .set("background-color", style.background)
            .set("color", style.foreground)
            .font(style.font)
            .padding(style.padding)
            .set("border", "none")
            .end();
        rule(base + ":pressed").set("background-color", style.pressed_background).end();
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

}  // namespace

ThemeFonts theme_fonts(bool segoe_ui_installed) {
    return ThemeFonts{.family = segoe_ui_installed ? "Segoe UI" : "Noto Sans"};
}

std::string build_style_sheet(const Palette& p, const ThemeFonts& fonts) {
    SheetWriter w(fonts);
    const std::string window = "QWidget#" + std::string(WINDOW_OBJECT_NAME);

    w.rule(window + ", QFrame").set("background-color", p.bg).end();

    w.rule("QLabel").set("background-color", p.bg).set("color", p.text).font(REGULAR_10).end();
    w.rule("QRadioButton").set("background-color", p.bg).set("color", p.text).font(REGULAR_10).end();
    w.rule(SheetWriter::named("QLabel", "Header")).font(BLACK_36).end();
    w.rule(SheetWriter::named("QLabel", "State")).set("color", p.accent).font(BLACK_24).end();
    w.rule(SheetWriter::named("QLabel", "Calibration")).set("color", CALIBRATION_TEXT_COLOUR).font(SEMIBOLD_16).end();

    w.button({"", p.panel_alt, p.text, REGULAR_10, {10, 6}, p.panel, "", p.accent});
    w.button({"Primary", p.panel_alt, p.text, SEMIBOLD_10, {12, 7}, PRIMARY_HOVER, p.text, p.accent_alt});
    w.button({"Calibrate", p.accent, WHITE, BLACK_11, {14, 8}, CALIBRATE_HOVER, WHITE, p.accent_alt});
    w.button({"Arm", ARM_BACKGROUND, WHITE, BLACK_11, {14, 8}, ARM_HOVER, WHITE, p.accent_alt});
    w.button({"Utility", p.panel_alt, p.text, SEMIBOLD_10, {12, 7}, UTILITY_HOVER, p.text, p.accent_alt});
    w.button({"Toggle", p.panel_alt, p.text, SEMIBOLD_10, {12, 7}, p.panel, "", p.accent});

    // Every combo box of the window is read-only, so its read-only values are its plain ones.
    w.rule("QComboBox")
        .set("background-color", p.panel)
        .set("color", p.text)
        .set("selection-background-color", p.panel)
        .set("selection-color", p.text)
        .set("border", "1px solid " + p.panel_alt)
        .padding({8, 4})
        .end();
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
        .set("selection-background-color", p.accent)
        .set("selection-color", WHITE)
        .set("outline", "none")
        .end();

    w.rule("QLineEdit")
        .set("background-color", p.panel)
        .set("color", p.text)
        .set("border", "1px solid " + p.panel_alt)
        .set("padding", "2px 4px")
        .end();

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

    w.rule("QSlider").set("background-color", p.bg).end();
    w.rule("QSlider::groove:horizontal").set("background-color", p.panel_alt).set("height", "6px").end();
    w.rule("QSlider::handle:horizontal")
        .set("background-color", p.text)
        .set("width", "12px")
        .set("margin", "-5px 0px")
        .end();

    return w.take();
}

}  // namespace hushkeel
