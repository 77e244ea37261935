/*
 * Builds the window from code and joins it to the audio engine. The build functions make the
 * widgets and bind them to observable values: controls_ holds what the user sets, texts_ what the
 * labels show. A moved slider leads to a handler that calls settings_changed; in the other
 * direction poll_meters reads the engine and the meter queue on a timer and writes texts_ and the
 * spectrum panel. The constructor registers observers, builds the widgets, then sets up audio and
 * starts polling. Object names tie the builders to set_tab_order, which finds many widgets by
 * them.
 */
#include "ui/main_window.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QTimer>
#include <QVBoxLayout>

#include "ui/bound_widgets.h"
#include "ui/brand_image.h"
#include "ui/formats.h"
#include "ui/readouts.h"
#include "ui/spectrum_panel.h"
#include "ui/tooltip.h"
#include "ui/window_layout.h"

namespace hushkeel {
namespace {

// Wait between the end of one poll and the start of the next, so there are at most about 20 polls
// a second.
constexpr int METER_POLL_MS = 50;

// Layout of the two columns and the help line under them.
constexpr int WINDOW_PADDING_PX = 12;
// Used between the sections of a column and also between the columns and the help line.
constexpr int SECTION_GAP_PX = 10;
constexpr int COLUMN_GAP_PX = 14;
// Room for the workflow buttons side by side and the routing choices.
constexpr int CONTROLS_COLUMN_WIDTH_PX = 520;
// Width of the empty grid column that parts the two halves of Advanced Tuning.
constexpr int ADVANCED_COLUMN_GAP_PX = 16;
// The readout line and the help line keep these heights whatever they say.
constexpr int READOUT_LINES = 3;
constexpr int HELP_LINES = 2;
// Value labels, in average characters: "-45.5 dB" and "12000.0".
constexpr int VALUE_CHARS = 10;
constexpr int ADVANCED_VALUE_CHARS = 8;

QFrame* plain_frame(QWidget* parent) {
    auto* frame = new QFrame(parent);
    frame->setFrameShape(QFrame::NoFrame);
    return frame;
}

// A row frame with its widgets side by side; `top_px` is its margin above.
QHBoxLayout* row_layout(QFrame* frame, int top_px = 0) {
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(0, top_px, 0, 0);
    layout->setSpacing(0);
    return layout;
}

// An empty style leaves the label without a named style. An empty text is used for labels that get
// a picture or a bound text afterwards.
QLabel* label(std::string_view text, QWidget* parent, std::string_view style = {}) {
    auto* widget = new QLabel(to_qstring(text), parent);
    if (!style.empty()) {
        set_named_style(widget, style);
    }
    return widget;
}

QPushButton* button(std::string_view text, std::string_view style, QWidget* parent) {
    auto* widget = new ActionButton(to_qstring(text), parent);
    set_named_style(widget, style);
    widget->setCursor(Qt::PointingHandCursor);
    return widget;
}

// The caption doubles as the object name, so changing a caption also changes the name by which the
// frame can be found.
QGroupBox* label_frame(std::string_view caption, QWidget* parent) {
    auto* frame = new QGroupBox(to_qstring(caption), parent);
    frame->setObjectName(to_qstring(caption));
    return frame;
}

// Padding inside a label frame, with room for the caption on its border.
void pad_label_frame(QLayout* layout, int padding_px) {
    constexpr int caption_px = 10;
    // Only the top margin grows: a padding of 12 gives 22 px above and 12 px on the other three
    // sides.
    layout->setContentsMargins(padding_px, padding_px + caption_px, padding_px, padding_px);
}

// A grid inside a label frame, with that padding and spacing; column 1 takes
// the extra width.
QGridLayout* framed_grid(QGroupBox* frame, int padding_px, int horizontal_px, int vertical_px) {
    // A layout made with the frame as its parent installs itself there, so the frame must not have
    // a layout yet.
    auto* grid = new QGridLayout(frame);
    pad_label_frame(grid, padding_px);
    grid->setHorizontalSpacing(horizontal_px);
    grid->setVerticalSpacing(vertical_px);
    grid->setColumnStretch(1, 1);
    return grid;
}

}  // namespace

HushkeelApp::HushkeelApp(const std::filesystem::path& resource_dir)
    : mascot_path_(resource_dir / MASCOT_ASSET), fonts_(installed_theme_fonts()) {
    setObjectName(to_qstring(WINDOW_OBJECT_NAME));
    setWindowTitle(to_qstring(APP_NAME));
    apply_theme();

    // These observers keep the two value labels right when code sets a value, not only when a
    // slider moves it. They rewrite the text and push no settings; that is left to the sliders'
    // handlers.
    controls_.intensity.observe([this](double) { sync_intensity_text(); });
    controls_.hard_kill_threshold_db.observe([this](double) { sync_hard_kill_text(); });
    for (Observable<std::string>* entry : {&controls_.sample_rate, &controls_.block_size, &controls_.channels}) {
        entry->observe([this](const std::string&) { entries_changed(); });
    }

    // The widgets come before the audio steps and the first poll, so whatever those write already
    // has its labels, buttons and lists.
    build_ui();
    fit_screen(QGuiApplication::primaryScreen());
    // The window itself holds the focus at first, so that no control shows a
    // focus ring until the keyboard moves to it.
    setFocus(Qt::OtherFocusReason);
    set_up_audio_control();
    recover_protection();
    refresh_devices();
    // Starts the chain of polls: this shot runs once, and poll_meters arms the next one itself.
    // With the window as receiver, a pending shot is dropped when the window goes.
    QTimer::singleShot(METER_POLL_MS, this, &HushkeelApp::poll_meters);
}

// The desktop gets its default output back while the audio still plays the
// streams in the cable, and the engine stops before the cable it may be
// recording goes.
HushkeelApp::~HushkeelApp() {
    // The order is spelt out here so that it does not rest on the order in which the members are
    // declared; keep these three steps as they stand.
    protection_.reset();
    stop_engine_quietly();
    cable_.reset();
}

void HushkeelApp::fit_screen(const QScreen* screen) {
    // The available geometry leaves out task bars and docks. Without a screen the empty rectangle
    // passes four zeros to window_geometry, which then has to choose a size without knowing the
    // screen.
    const QRect area = screen != nullptr ? screen->availableGeometry() : QRect();
    const WindowGeometry geometry = window_geometry({area.x(), area.y(), area.width(), area.height()});
    resize(geometry.width, geometry.height);
    move(geometry.x, geometry.y);
}

void HushkeelApp::closeEvent(QCloseEvent* event) {
    // on_close runs first, while the window is still open; the base class then accepts the event,
    // so the close goes ahead.
    on_close();
    QWidget::closeEvent(event);
}

void HushkeelApp::apply_theme() {
    // Only the Window role changes in a copy of the current palette. With the background filled
    // from it, the window has its theme colour even while no style sheet is set.
    QPalette colours = QWidget::palette();
    colours.setColor(QPalette::Window, QColor(QString::fromStdString(palette_.bg)));
    setPalette(colours);
    setAutoFillBackground(true);
    // The constructor calls this before build_ui has chosen a style. Such a call stops at the
    // palette, and build_ui calls again once style_ is set, which is when the sheet is made.
    if (style_ == nullptr) {
        return;
    }
    // One sheet carries every style, state map and the drop-down lists' colours.
    setStyleSheet(QString::fromStdString(build_style_sheet(palette_, fonts_)));
    // The panel is given its palette when it is made, so a later change of theme has to hand it
    // the new one. During build_ui this runs before build_spectrum, hence the null check.
    if (spectrum_panel_ != nullptr) {
        spectrum_panel_->set_theme(palette_);
    }
    sync_theme_button();
}

void HushkeelApp::toggle_theme() {
    // Reads light_mode but does not flip it: the flag must already have its new value when this is
    // called, as toggle_theme_button sees to.
    palette_ = controls_.light_mode.get() ? light_palette_ : dark_palette_;
    apply_theme();
    sync_theme_button();
}

void HushkeelApp::toggle_theme_button() {
    // The flag is flipped before toggle_theme, which picks the palette from it; in the other order
    // the click would apply the theme already shown.
    controls_.light_mode.set(!controls_.light_mode.get());
    toggle_theme();
}

void HushkeelApp::sync_theme_button() {
    // The theme is first applied before build_header has made the button, so there may be nothing
    // to label yet.
    if (theme_button_ != nullptr) {
        theme_button_->setText(to_qstring(theme_button_text(controls_.light_mode.get())));
    }
}

void HushkeelApp::load_brand_assets() {
    // Missing images are no error: both members are emptied, the window icon stays as it was, and
    // build_header leaves out the picture and its gap.
    std::optional<BrandImages> images = load_brand_images(mascot_path_);
    if (!images) {
        mascot_image_.reset();
        mascot_icon_.reset();
        return;
    }
    // The icon is made from the image before the image is moved into mascot_image_ below; after
    // the move nothing can be relied on in it.
    const QIcon icon(QPixmap::fromImage(images->image));
    setWindowIcon(icon);
    QApplication::setWindowIcon(icon);
    mascot_image_ = std::move(images->image);
    mascot_icon_ = std::move(images->icon);
}

void HushkeelApp::attach_help(QWidget* widget, std::string_view text) {
    // The tool tip is handed the address of settings_help_text, the same text that build_ui binds
    // to the help line at the bottom of the window.
    new ToolTip(widget, to_qstring(text), &texts_.settings_help_text);
}

void HushkeelApp::build_ui() {
    // Fusion is drawn by Qt itself and not by the platform. It is set before the sheet is applied,
    // and style_ is taken from it so that apply_theme goes past its null check.
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    style_ = QApplication::style();
    setFont(QFont(QString::fromStdString(fonts_.family), 10));
    // Has to come before build_header, which decides by mascot_icon_ whether the header gets a
    // picture.
    load_brand_assets();
    apply_theme();

    // Two columns above a help line across the whole window: the controls at
    // the left in a column of fixed width, the spectrum at the right taking
    // the rest, with Advanced Tuning under it while shown.
    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(WINDOW_PADDING_PX, WINDOW_PADDING_PX, WINDOW_PADDING_PX, WINDOW_PADDING_PX);
    root->setSpacing(SECTION_GAP_PX);
    auto* columns = new QHBoxLayout;
    columns->setSpacing(COLUMN_GAP_PX);
    root->addLayout(columns, 1);

    QFrame* controls = plain_frame(this);
    controls->setObjectName(QStringLiteral("controls_column"));
    controls->setFixedWidth(CONTROLS_COLUMN_WIDTH_PX);
    auto* left = new QVBoxLayout(controls);
    left->setContentsMargins(0, 0, 0, 0);
    left->setSpacing(SECTION_GAP_PX);
    left->addWidget(build_header(controls));
    left->addWidget(build_routing(controls));
    left->addWidget(build_meters(controls));
    left->addWidget(build_everyday(controls));
    // Takes up the height left over, so the sections stay together at the top of the column
    // instead of spreading out.
    left->addStretch(1);
    columns->addWidget(controls, 0);

    auto* right = new QVBoxLayout;
    right->setSpacing(SECTION_GAP_PX);
    // The spectrum has the only stretch in this column: it gives up height when Advanced Tuning is
    // shown and gets it back when that is hidden.
    right->addWidget(build_spectrum(this), 1);
    right->addWidget(build_advanced(this), 0);
    columns->addLayout(right, 1);

    auto* help_line = new LinesLabel(HELP_LINES, this);
    help_line->setObjectName(QStringLiteral("help_line"));
    bind_text(help_line, texts_.settings_help_text);
    root->addWidget(help_line, 0);

    // Needs both the frame from build_advanced and the button from build_everyday, as it hides the
    // one and labels the other.
    toggle_advanced(false);
    // Comes last because it looks widgets up by object name, and a widget that does not exist yet
    // would not be found.
    set_tab_order();
}

QWidget* HushkeelApp::build_header(QWidget* parent) {
    QFrame* header = plain_frame(parent);
    QHBoxLayout* header_row = row_layout(header);
    if (mascot_icon_) {
        // A label without text serves as the holder of the picture; it exists only when the brand
        // images could be loaded.
        QLabel* icon = label({}, header);
        icon->setObjectName(QStringLiteral("header_icon"));
        icon->setPixmap(QPixmap::fromImage(*mascot_icon_));
        header_row->addWidget(icon);
        header_row->addSpacing(8);
    }
    QLabel* title = label(APP_NAME, header, "Header");
    title->setObjectName(QStringLiteral("title"));
    header_row->addWidget(title);
    // The stretch pushes the theme button to the right edge, and the spacing after it keeps at
    // least 12 px free beside the title when the row is tight.
    header_row->addStretch(1);
    header_row->addSpacing(12);
    theme_button_ = button(theme_button_text(false), "Toggle", header);
    theme_button_->setObjectName(QStringLiteral("theme_button"));
    connect(theme_button_, &QPushButton::clicked, this, &HushkeelApp::toggle_theme_button);
    attach_help(theme_button_, THEME_HELP);
    header_row->addWidget(theme_button_, 0, Qt::AlignVCenter);
    return header;
}

QWidget* HushkeelApp::build_routing(QWidget* parent) {
    QGroupBox* routing = label_frame("Routing", parent);
    // Grid rows: 0 the heading with its buttons, 1 the input, 2 the cable actions, 3 the output, 4
    // the cable note. Column 0 holds the captions and column 1 the lists.
    QGridLayout* grid = framed_grid(routing, 12, 10, 6);
    QFrame* header = plain_frame(routing);
    QHBoxLayout* header_row = row_layout(header);
    header_row->setContentsMargins(0, 0, 0, 2);
    header_row->addWidget(label("Input and output", header));
    header_row->addStretch(1);
    QPushButton* refresh = button("Refresh Devices", "Utility", header);
    refresh->setObjectName(QStringLiteral("refresh_button"));
    connect(refresh, &QPushButton::clicked, this, &HushkeelApp::refresh_devices);
    header_row->addWidget(refresh);
    header_row->addSpacing(8);
    test_button_ = button(test_button_text({}), "Utility", header);
    test_button_->setObjectName(QStringLiteral("test_button"));
    connect(test_button_, &QPushButton::clicked, this, &HushkeelApp::test_output);
    header_row->addWidget(test_button_);
    grid->addWidget(header, 0, 0, 1, 2);
    // The loop runs over the addresses of the two members, so that it can store each new box in
    // its member and set both up alike.
    for (QComboBox** combo : {&input_combo_, &output_combo_}) {
        *combo = new ChoiceBox(routing);
        // Asks for 58 characters but shrinks with its column.
        (*combo)->setMinimumContentsLength(58);
        (*combo)->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        (*combo)->setMinimumWidth(120);
    }
    input_combo_->setObjectName(QStringLiteral("input_combo"));
    output_combo_->setObjectName(QStringLiteral("output_combo"));
    // activated is sent only when the user picks an entry, even the same one again. Code that
    // fills or selects in these lists therefore does not set off a route change, as it would with
    // currentIndexChanged.
    connect(input_combo_, &QComboBox::activated, this, &HushkeelApp::input_route_changed);
    connect(output_combo_, &QComboBox::activated, this, &HushkeelApp::output_route_changed);
    grid->addWidget(label("Input", routing), 1, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(input_combo_, 1, 1);
    // Under the input they make, shown only while the program offers them
    // (Linux); a hidden row takes no room.
    cable_actions_ = plain_frame(routing);
    cable_actions_->setObjectName(QStringLiteral("cable_actions"));
    QHBoxLayout* actions_row = row_layout(cable_actions_);
    cable_button_ = button(CREATE_CABLE_TEXT, "Utility", cable_actions_);
    cable_button_->setObjectName(QStringLiteral("cable_button"));
    connect(cable_button_, &QPushButton::clicked, this, &HushkeelApp::create_virtual_cable);
    attach_help(cable_button_, CREATE_CABLE_HELP);
    actions_row->addWidget(cable_button_);
    actions_row->addSpacing(8);
    protect_button_ = button(PROTECT_ALL_TEXT, "Utility", cable_actions_);
    protect_button_->setObjectName(QStringLiteral("protect_button"));
    connect(protect_button_, &QPushButton::clicked, this, &HushkeelApp::toggle_protection);
    attach_help(protect_button_, PROTECT_ALL_HELP);
    actions_row->addWidget(protect_button_);
    actions_row->addStretch(1);
    // Starts hidden and is shown as a whole, so the two buttons appear and go together with their
    // row.
    cable_actions_->setVisible(false);
    grid->addWidget(cable_actions_, 2, 1);
    // Where no cable is made for the user (Windows): the one it needs, while no input looks like one.
    cable_note_ = label(CABLE_NOTE_TEXT, routing);
    cable_note_->setObjectName(QStringLiteral("cable_note"));
    cable_note_->setVisible(false);
    attach_help(cable_note_, CABLE_NOTE_HELP);
    // The grid places by row number, not by the order of these calls: the note goes to row 4,
    // below the output in row 3, though it is added first.
    grid->addWidget(cable_note_, 4, 0, 1, 2);
    grid->addWidget(label("Output", routing), 3, 0, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(output_combo_, 3, 1);
    return routing;
}

QWidget* HushkeelApp::build_meters(QWidget* parent) {
    QFrame* meters = plain_frame(parent);
    auto* rows = new QVBoxLayout(meters);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(2);
    QFrame* labels = plain_frame(meters);
    QHBoxLayout* labels_row = row_layout(labels);
    // The labels of this section start empty and are bound to texts_; state, latency, dropouts and
    // readout are written by poll_meters.
    QLabel* state = label({}, labels, "State");
    state->setObjectName(QStringLiteral("state_label"));
    bind_text(state, texts_.gate_text);
    // The stream's latency over its dropouts, in the height of the state
    // word, so that the row keeps to the controls' column.
    QFrame* stream = plain_frame(labels);
    auto* stream_lines = new QVBoxLayout(stream);
    stream_lines->setContentsMargins(0, 0, 0, 0);
    stream_lines->setSpacing(0);
    QLabel* latency = label({}, stream);
    latency->setObjectName(QStringLiteral("latency_label"));
    bind_text(latency, texts_.latency_text);
    QLabel* dropouts = label({}, stream);
    dropouts->setObjectName(QStringLiteral("dropouts_label"));
    bind_text(dropouts, texts_.dropouts_text);
    stream_lines->addWidget(latency);
    stream_lines->addWidget(dropouts);
    QLabel* calibration = label({}, labels, "Calibration");
    calibration->setObjectName(QStringLiteral("calibration_label"));
    bind_text(calibration, texts_.calibration_text);
    labels_row->addWidget(state);
    labels_row->addSpacing(20);
    labels_row->addWidget(stream, 0, Qt::AlignVCenter);
    labels_row->addSpacing(20);
    labels_row->addWidget(calibration, 0, Qt::AlignVCenter);
    labels_row->addStretch(1);
    rows->addWidget(labels);
    auto* readout = new LinesLabel(READOUT_LINES, meters);
    readout->setObjectName(QStringLiteral("readout_label"));
    // Set before the text is bound, so that the readout is wrapped between fields from its first
    // text on.
    readout->set_breaks_between_fields(true);
    bind_text(readout, texts_.meter_text);
    rows->addWidget(readout);
    return meters;
}

QWidget* HushkeelApp::build_everyday(QWidget* parent) {
    QGroupBox* everyday = label_frame("Everyday Controls", parent);
    // Three columns: caption, slider, value. The rows that are not sliders span all three, and
    // column 1 takes the extra width, so the sliders grow with the section.
    QGridLayout* grid = framed_grid(everyday, 10, 10, 8);

    QFrame* workflow = plain_frame(everyday);
    QHBoxLayout* workflow_row = row_layout(workflow);
    workflow_row->setContentsMargins(0, 0, 0, 4);
    workflow_row->addWidget(label("Gate", workflow));
    // One row of the button table below. The name becomes the object name, and set_tab_order looks
    // for the same string, so the two must be changed together.
    struct WorkflowButton {
        std::string_view text;
        std::string_view style;
        const char* name;
        void (HushkeelApp::*handler)();
        std::string_view help;
    };
    const WorkflowButton workflow_buttons[] = {
        {"Start Calibration", "Calibrate", "start_button", &HushkeelApp::start_one_mode_calibration,
         START_CALIBRATION_HELP},
        {"Arm Now", "Arm", "arm_button", &HushkeelApp::finish_calibration, ARM_NOW_HELP},
        {"Restart Calibration", "Primary", "restart_button", &HushkeelApp::restart_calibration,
         RESTART_CALIBRATION_HELP},
    };
    for (const WorkflowButton& entry : workflow_buttons) {
        QPushButton* widget = button(entry.text, entry.style, workflow);
        widget->setObjectName(QString::fromLatin1(entry.name));
        // The handler is a pointer to a member function, so buttons with different actions can
        // share this one loop.
        connect(widget, &QPushButton::clicked, this, entry.handler);
        attach_help(widget, entry.help);
        workflow_row->addSpacing(8);
        workflow_row->addWidget(widget);
    }
    workflow_row->addStretch(1);
    grid->addWidget(workflow, 0, 0, 1, 3);

    // The two slider rows share the grid's columns, so their sliders start
    // and end at the same x and their values stand in one column.
    struct EverydaySlider {
        std::string_view text;
        Observable<double>& variable;
        double from;
        double to;
        int decimals;
        Observable<std::string>& value_text;
        void (HushkeelApp::*handler)();
        std::string_view help;
        const char* name;
    };
    // Both handlers refresh the value text and push the settings; the hard cap has one of its own
    // because it also redraws the spectrum.
    const EverydaySlider everyday_sliders[] = {
        {"Intensity", controls_.intensity, INTENSITY_FROM, INTENSITY_TO, INTENSITY_DECIMALS, texts_.intensity_text,
         &HushkeelApp::intensity_changed, INTENSITY_HELP, "intensity"},
        {"Hard cap dB", controls_.hard_kill_threshold_db, HARD_CAP_FROM_DB, HARD_CAP_TO_DB, HARD_CAP_DECIMALS,
         texts_.hard_kill_threshold_text, &HushkeelApp::hard_kill_threshold_changed, HARD_CAP_HELP, "hard_cap"},
    };
    // The protection rule, pushed like a slider: it takes effect at the next
    // block and keeps the calibration.
    QFrame* protection = plain_frame(everyday);
    QHBoxLayout* protection_row = row_layout(protection);
    protection_row->setContentsMargins(0, 0, 0, 4);
    protection_row->addWidget(label(PROTECTION_TEXT, protection));
    // A button group is exclusive by default, so checking one rule unchecks the other.
    auto* protection_group = new QButtonGroup(protection);
    // One radio button and the rule it stands for. Its name is repeated in set_tab_order and has
    // to match there.
    struct ProtectionChoice {
        std::string_view text;
        LimiterRule rule;
        const char* name;
        std::string_view help;
    };
    const ProtectionChoice protection_choices[] = {
        {CLASSIC_PROTECTION_TEXT, LimiterRule::classic, "classic_protection", CLASSIC_PROTECTION_HELP},
        {ADAPTIVE_PROTECTION_TEXT, LimiterRule::adaptive, "adaptive_protection", ADAPTIVE_PROTECTION_HELP},
    };
    for (const ProtectionChoice& choice : protection_choices) {
        auto* widget = new QRadioButton(to_qstring(choice.text), protection);
        widget->setObjectName(QString::fromLatin1(choice.name));
        protection_group->addButton(widget);
        // Copied for the lambdas below, which outlive this function; a reference to choice would
        // point into the local table after it is gone.
        const LimiterRule rule = choice.rule;
        // clicked comes from the user and not from setChecked, so the observer that checks the
        // button cannot lead back into this handler.
        connect(widget, &QRadioButton::clicked, this, [this, rule] {
            controls_.limiter_rule.set(rule);
            settings_changed();
        });
        // Tab enters the choice at the checked rule, as Qt has it only once
        // a choice had the focus; the arrow keys move within it.
        const auto show = [widget, rule](LimiterRule now) {
            // Qt ignores setChecked(false) on the checked button of an exclusive group. When the
            // rule moves from classic to adaptive, the classic button is cleared by the adaptive
            // one being checked.
            widget->setChecked(now == rule);
            widget->setFocusPolicy(now == rule ? Qt::StrongFocus : Qt::ClickFocus);
        };
        // Called once by hand for the rule set at the start; the observer then follows later
        // changes, whether they come from a click or from code.
        show(controls_.limiter_rule.get());
        controls_.limiter_rule.observe(show);
        attach_help(widget, choice.help);
        protection_row->addSpacing(12);
        protection_row->addWidget(widget);
    }
    protection_row->addStretch(1);
    grid->addWidget(protection, 1, 0, 1, 3);

    // Rows 0 and 1 hold the workflow buttons and the protection choice, so the two sliders get
    // rows 2 and 3 and the options below them row 4.
    int row = 2;
    for (const EverydaySlider& entry : everyday_sliders) {
        QLabel* name = label(entry.text, everyday);
        name->setObjectName(QString::fromLatin1(entry.name) + QStringLiteral("_label"));
        auto* slider = new ContinuousSlider(entry.variable, entry.from, entry.to, entry.decimals, everyday);
        // The entry name gets three endings: "intensity" gives intensity_label, intensity_slider
        // and intensity_value. set_tab_order relies on the slider's.
        slider->setObjectName(QString::fromLatin1(entry.name) + QStringLiteral("_slider"));
        connect(slider, &ContinuousSlider::moved, this, entry.handler);
        QLabel* value = label({}, everyday);
        value->setObjectName(QString::fromLatin1(entry.name) + QStringLiteral("_value"));
        bind_text(value, entry.value_text);
        set_width_in_characters(value, VALUE_CHARS, fonts_, 10);
        value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        grid->addWidget(name, row, 0, Qt::AlignLeft | Qt::AlignVCenter);
        grid->addWidget(slider, row, 1);
        grid->addWidget(value, row, 2, Qt::AlignRight | Qt::AlignVCenter);
        // Caption, slider and value get the same help, so it does not matter which part of the row
        // the pointer is on.
        for (QWidget* widget : {static_cast<QWidget*>(name), static_cast<QWidget*>(slider),
                                static_cast<QWidget*>(value)}) {
            attach_help(widget, entry.help);
        }
        ++row;
    }

    everyday_options_ = plain_frame(everyday);
    everyday_options_->setObjectName(QStringLiteral("everyday_options"));
    QHBoxLayout* options_row = row_layout(everyday_options_);
    options_row->setContentsMargins(0, 4, 0, 0);
    options_row->addStretch(1);
    advanced_button_ = button(SHOW_ADVANCED_TEXT, "Utility", everyday_options_);
    advanced_button_->setObjectName(QStringLiteral("advanced_button"));
    // The lambda drops the checked flag of clicked. Connected directly, that flag, false for a
    // plain button, would become the argument of toggle_advanced, and the click would hide the
    // frame each time instead of switching it.
    connect(advanced_button_, &QPushButton::clicked, this, [this] { toggle_advanced(); });
    options_row->addWidget(advanced_button_);
    grid->addWidget(everyday_options_, row, 0, 1, 3);
    return everyday;
}

QWidget* HushkeelApp::build_spectrum(QWidget* parent) {
    QGroupBox* spectrum = label_frame("Spectrum", parent);
    auto* layout = new QVBoxLayout(spectrum);
    pad_label_frame(layout, 8);
    // The panel works through two callbacks: one lets it fetch the current settings as a
    // SpectrumControls value, the other hands back a point picked in the plot. It thus needs no
    // access to controls_ itself.
    spectrum_panel_ = new SpectrumPanel(
        palette_, [this] { return spectrum_controls(); },
        [this](const SpectrumPick& pick) { set_target_from_spectrum(pick.freq_hz, pick.threshold_db, pick.baseline_db); },
        spectrum);
    layout->addWidget(spectrum_panel_);
    // What the limiter cut since arming, under the plot that shows its locks.
    QLabel* cuts = label({}, spectrum);
    cuts->setObjectName(QStringLiteral("cuts_label"));
    bind_text(cuts, texts_.cuts_text);
    layout->addWidget(cuts);
    return spectrum;
}

// Advanced Tuning lies under the spectrum, its eight slider rows in two
// columns of four (the gate's timing and depth, then the manual target),
// with the technical entries below both.
QWidget* HushkeelApp::build_advanced(QWidget* parent) {
    advanced_frame_ = label_frame("Advanced Tuning", parent);
    QGridLayout* grid = framed_grid(advanced_frame_, 10, 8, 6);
    // Caption, slider and value, as add_slider lays them out from the column it is given.
    constexpr int COLUMNS_PER_SIDE = 3;
    // Half the list, so 4 for eight sliders. The number of sliders has to be even: with nine, this
    // would still be 4 and the last one would start a third side.
    constexpr int ROWS_PER_SIDE = static_cast<int>(ADVANCED_SLIDERS.size()) / 2;
    // Column 5 is the slider of the right side. framed_grid already stretches column 1, the left
    // one, so both sides share the extra width evenly.
    grid->setColumnStretch(COLUMNS_PER_SIDE + 2, 1);
    grid->setColumnMinimumWidth(COLUMNS_PER_SIDE, ADVANCED_COLUMN_GAP_PX);
    int index = 0;
    for (const SliderRow& slider_row : ADVANCED_SLIDERS) {
        // Index 5 gives side 5 / 4 = 1 and row 5 % 4 = 1, starting at column 1 * 4 = 4; column 3
        // is left free as the gap.
        const int side = index / ROWS_PER_SIDE;
        add_slider(grid, slider_row, index % ROWS_PER_SIDE, side * (COLUMNS_PER_SIDE + 1));
        ++index;
    }
    QFrame* technical = plain_frame(advanced_frame_);
    QHBoxLayout* technical_row = row_layout(technical, 6);
    auto add_entry = [&](std::string_view caption, Observable<std::string>& variable, const char* name) {
        technical_row->addWidget(label(caption, technical));
        technical_row->addSpacing(8);
        auto* entry = new QLineEdit(technical);
        entry->setObjectName(QString::fromLatin1(name));
        set_width_in_characters(entry, 8, fonts_, 10);
        bind_entry(entry, variable);
        // editingFinished comes with Enter or when the field loses the focus, not with each key,
        // so a half-typed number does not reach entry_edited this way.
        connect(entry, &QLineEdit::editingFinished, this, &HushkeelApp::entry_edited);
        technical_row->addWidget(entry);
        technical_row->addSpacing(20);
    };
    add_entry("Sample rate", controls_.sample_rate, "sample_rate_entry");
    add_entry("Block size", controls_.block_size, "block_size_entry");
    technical_row->addWidget(label("Channels", technical));
    technical_row->addSpacing(8);
    auto* channels = new ChoiceBox(technical);
    channels->setObjectName(QStringLiteral("channels_combo"));
    channels->addItems({QStringLiteral("1"), QStringLiteral("2")});
    set_width_in_characters(channels, 8, fonts_, 10);
    // No signal is connected for this box: the constructor observes channels, so a new value there
    // leads to entries_changed.
    bind_choice(channels, controls_.channels);
    technical_row->addWidget(channels);
    technical_row->addStretch(1);
    // Row 4, just below the sliders, across 2 * 3 + 1 = 7 columns: both sides and the gap.
    grid->addWidget(technical, ROWS_PER_SIDE, 0, 1, 2 * COLUMNS_PER_SIDE + 1);
    return advanced_frame_;
}

void HushkeelApp::add_slider(QGridLayout* grid, const SliderRow& row_of, int row, int column) {
    // The grid sits on the Advanced Tuning frame, so the new widgets become children of that frame
    // and are hidden with it.
    QWidget* parent = grid->parentWidget();
    const std::string_view text = row_of.label;
    const std::string_view help_text = row_of.help;
    // The row holds a pointer to a member, which picks this slider's observable out of controls_;
    // the list of sliders itself can thus stay constant and know no window.
    Observable<double>& variable = controls_.*row_of.variable;
    QLabel* name = label(text, parent);
    name->setObjectName(to_qstring(text) + QStringLiteral(" label"));
    auto* slider = new ContinuousSlider(variable, row_of.from, row_of.to, row_of.decimals, parent);
    // The name is the visible caption plus " slider", and set_tab_order builds the same string
    // from the same list. The ending has to be changed in both places.
    slider->setObjectName(to_qstring(text) + QStringLiteral(" slider"));
    connect(slider, &ContinuousSlider::moved, this, &HushkeelApp::settings_changed);
    QLabel* value = label({}, parent);
    value->setObjectName(to_qstring(text) + QStringLiteral(" value"));
    // The value label is bound to the number itself, unlike the everyday sliders, whose texts are
    // kept in texts_.
    bind_decimal(value, variable, row_of.decimals);
    set_width_in_characters(value, ADVANCED_VALUE_CHARS, fonts_, 10);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(name, row, column, Qt::AlignLeft | Qt::AlignVCenter);
    grid->addWidget(slider, row, column + 1);
    grid->addWidget(value, row, column + 2, Qt::AlignRight | Qt::AlignVCenter);
    if (!help_text.empty()) {
        for (QWidget* widget :
             {static_cast<QWidget*>(name), static_cast<QWidget*>(slider), static_cast<QWidget*>(value)}) {
            attach_help(widget, help_text);
        }
    }
}

// Tab follows the layout: the header, routing, the everyday controls from
// top to bottom, then Advanced Tuning column by column and its entries.
void HushkeelApp::set_tab_order() {
    // Both protection buttons are in the chain although only the checked one takes Tab. The order
    // thus stays right whichever rule is chosen, without being set again.
    QList<QWidget*> order = {theme_button_,
                             findChild<QWidget*>(QStringLiteral("refresh_button")),
                             findChild<QWidget*>(QStringLiteral("test_button")),
                             input_combo_,
                             cable_button_,
                             protect_button_,
                             output_combo_,
                             findChild<QWidget*>(QStringLiteral("start_button")),
                             findChild<QWidget*>(QStringLiteral("arm_button")),
                             findChild<QWidget*>(QStringLiteral("restart_button")),
                             findChild<QWidget*>(QStringLiteral("classic_protection")),
                             findChild<QWidget*>(QStringLiteral("adaptive_protection")),
                             findChild<QWidget*>(QStringLiteral("intensity_slider")),
                             findChild<QWidget*>(QStringLiteral("hard_cap_slider"))};
    // Picks up whatever in the options row can be reached by Tab, here the Advanced button, so a
    // control added to that row needs no entry in the list above.
    for (QWidget* widget : everyday_options_->findChildren<QWidget*>()) {
        if (widget->focusPolicy() & Qt::TabFocus) {
            order.append(widget);
        }
    }
    for (const SliderRow& row : ADVANCED_SLIDERS) {
        order.append(findChild<QWidget*>(to_qstring(row.label) + QStringLiteral(" slider")));
    }
    for (const char* name : {"sample_rate_entry", "block_size_entry", "channels_combo"}) {
        order.append(findChild<QWidget*>(QString::fromLatin1(name)));
    }
    // Qt sets the order pair by pair, so each widget is linked to the one before it; the first has
    // none and the loop starts at 1.
    for (qsizetype i = 1; i < order.size(); ++i) {
        setTabOrder(order[i - 1], order[i]);
    }
}

void HushkeelApp::toggle_advanced(std::optional<bool> show) {
    if (advanced_frame_ == nullptr) {
        return;
    }
    // Without an argument the stored state is flipped; with one, that value is used whatever the
    // state was, as build_ui does with false to start hidden.
    const bool visible = show.value_or(!controls_.advanced_visible.get());
    controls_.advanced_visible.set(visible);
    advanced_frame_->setVisible(visible);
    // The button names what the next click does, not the present state.
    advanced_button_->setText(to_qstring(visible ? HIDE_ADVANCED_TEXT : SHOW_ADVANCED_TEXT));
}

void HushkeelApp::sync_intensity_text() {
    // The label is rounded, the setting is not: at 80.5 the label says "80" while controls_ keeps
    // 80.5.
    texts_.intensity_text.set(format_whole(controls_.intensity.get()));
}

// Runs when the user moves the slider. Code that only sets the intensity updates the label through
// the observer but has to call settings_changed itself.
void HushkeelApp::intensity_changed() {
    sync_intensity_text();
    settings_changed();
}

void HushkeelApp::sync_hard_kill_text() {
    texts_.hard_kill_threshold_text.set(format_hard_cap(controls_.hard_kill_threshold_db.get()));
}

void HushkeelApp::hard_kill_threshold_changed() {
    sync_hard_kill_text();
    settings_changed();
    if (spectrum_panel_ != nullptr) {
        // Redrawn at once, so that the plot follows the slider even when no meter arrives, for
        // example while the engine is not running.
        spectrum_panel_->draw();
    }
}

// Only the newest queued meter is shown: at most one meter per poll reaches
// the readouts and the spectrum view, whatever the block rate.
void HushkeelApp::poll_meters() {
    // Latency and dropouts are read from the engine directly and so are refreshed at each poll,
    // with or without a new meter.
    texts_.latency_text.set(latency_readout(engine_.latency_ms()));
    texts_.dropouts_text.set(dropouts_readout(engine_.dropouts()));
    // One time for the whole poll: the cuts added and the text made from them are measured against
    // the same moment.
    const auto now = CutLog::Clock::now();
    // The callback adds each meter it is handed to the cut log, while the readouts below use only
    // polled_meter_.
    const std::size_t taken =
        meter_queue_.drain_newest(polled_meter_, [&](const GateMeter& meter) { cut_log_.add(meter, now); });
    // With the automatic cuts switched off the line is emptied, but the log above is still fed, so
    // its text is up to date when they are switched on again.
    texts_.cuts_text.set(controls_.auto_leak_kill_enabled.get() ? cut_log_.text(now) : std::string());
    // When the queue was empty, the state word, the readout and the spectrum keep what they showed
    // last.
    if (taken > 0) {
        restarted_unheard_ = false;
        // Keeps the two frame counts of the newest meter apart from polled_meter_, and only once a
        // meter has arrived.
        heard_ = {polled_meter_.learned_frames, polled_meter_.heard_frames};
        texts_.gate_text.set(std::string(state_label_text(polled_meter_)));
        texts_.meter_text.set(readout_line(polled_meter_, controls_.target_over_baseline_db.get(),
                                           controls_.auto_leak_kill_enabled.get()));
        if (spectrum_panel_ != nullptr) {
            spectrum_panel_->update_meter(polled_meter_);
        }
    }
    // Armed at the end, so a slow poll delays the next one instead of letting them pile up. Each
    // path must reach this line: an early return above would stop the readouts for good.
    QTimer::singleShot(METER_POLL_MS, this, &HushkeelApp::poll_meters);
}

SpectrumControls HushkeelApp::spectrum_controls() const {
    // A copy of the values at this moment, which the panel can read without following later
    // changes. The named fields have to stay in the order in which SpectrumControls declares them,
    // or this does not compile.
    return {
        .hard_kill_threshold_db = controls_.hard_kill_threshold_db.get(),
        .target_detector_enabled = controls_.target_detector_enabled.get(),
        .target_freq_hz = controls_.target_freq_hz.get(),
        .target_band_width_hz = controls_.target_band_width_hz.get(),
        .target_band_threshold_db = controls_.target_band_threshold_db.get(),
        .target_over_baseline_db = controls_.target_over_baseline_db.get(),
        .target_relative_enabled = controls_.target_relative_enabled.get(),
        .auto_leak_kill_enabled = controls_.auto_leak_kill_enabled.get(),
    };
}

// Turns a point picked in the spectrum into the manual target. Both the detector and its relative
// mode are switched on, so a pick takes effect even when the target was off before.
void HushkeelApp::set_target_from_spectrum(double freq_hz, double threshold_db, std::optional<double> baseline_db) {
    const TargetSetting target = target_from_spectrum({freq_hz, threshold_db, baseline_db});
    controls_.target_detector_enabled.set(true);
    controls_.target_relative_enabled.set(true);
    controls_.target_freq_hz.set(target.target_freq_hz);
    controls_.target_band_threshold_db.set(target.target_band_threshold_db);
    // When the pick yields no value over the baseline, the one set before stays in force.
    if (target.target_over_baseline_db) {
        controls_.target_over_baseline_db.set(*target.target_over_baseline_db);
    }
    // Called once after all the values are set, so that the settings are not pushed from here with
    // a new frequency and an old threshold.
    settings_changed();
}

}  // namespace hushkeel
