#include "ui/main_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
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

constexpr int METER_POLL_MS = 50;
constexpr int HELP_WRAP_PX = 620;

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

QLabel* label(std::string_view text, QWidget* parent, std::string_view style = {}) {
    auto* widget = new QLabel(to_qstring(text), parent);
    if (!style.empty()) {
        set_named_style(widget, style);
    }
    return widget;
}

QPushButton* button(std::string_view text, std::string_view style, QWidget* parent) {
    auto* widget = new QPushButton(to_qstring(text), parent);
    set_named_style(widget, style);
    widget->setCursor(Qt::PointingHandCursor);
    return widget;
}

QGroupBox* label_frame(std::string_view caption, QWidget* parent) {
    auto* frame = new QGroupBox(to_qstring(caption), parent);
    frame->setObjectName(to_qstring(caption));
    return frame;
}

// Padding inside a label frame, with room for the caption on its border.
void pad_label_frame(QLayout* layout, int padding_px) {
    constexpr int caption_px = 10;
    layout->setContentsMargins(padding_px, padding_px + caption_px, padding_px, padding_px);
}

}  // namespace

HushkeelApp::HushkeelApp(const std::filesystem::path& resource_dir)
    : mascot_path_(resource_dir / MASCOT_ASSET), fonts_(installed_theme_fonts()) {
    setObjectName(to_qstring(WINDOW_OBJECT_NAME));
    setWindowTitle(to_qstring(APP_NAME));
    apply_theme();

    const QScreen* screen = QGuiApplication::primaryScreen();
    const WindowGeometry geometry = window_geometry(screen != nullptr ? screen->geometry().height() : 0);
    setMinimumSize(geometry.min_width, geometry.min_height);
    resize(geometry.width, geometry.height);
    move(geometry.x, geometry.y);

    controls_.intensity.observe([this](double) { sync_intensity_text(); });
    controls_.hard_kill_threshold_db.observe([this](double) { sync_hard_kill_text(); });

    build_ui();
    set_up_audio_control();
    refresh_devices();
    QTimer::singleShot(METER_POLL_MS, this, &HushkeelApp::poll_meters);
}

HushkeelApp::~HushkeelApp() = default;

void HushkeelApp::closeEvent(QCloseEvent* event) {
    on_close();
    QWidget::closeEvent(event);
}

void HushkeelApp::apply_theme() {
    QPalette colours = QWidget::palette();
    colours.setColor(QPalette::Window, QColor(QString::fromStdString(palette_.bg)));
    setPalette(colours);
    setAutoFillBackground(true);
    if (style_ == nullptr) {
        return;
    }
    // One sheet carries every style, state map and the drop-down lists' colours.
    setStyleSheet(QString::fromStdString(build_style_sheet(palette_, fonts_)));
    if (spectrum_panel_ != nullptr) {
        spectrum_panel_->set_theme(palette_);
    }
    sync_theme_button();
}

void HushkeelApp::toggle_theme() {
    palette_ = controls_.light_mode.get() ? light_palette_ : dark_palette_;
    apply_theme();
    sync_theme_button();
}

void HushkeelApp::toggle_theme_button() {
    controls_.light_mode.set(!controls_.light_mode.get());
    toggle_theme();
}

void HushkeelApp::sync_theme_button() {
    if (theme_button_ != nullptr) {
        theme_button_->setText(to_qstring(theme_button_text(controls_.light_mode.get())));
    }
}

void HushkeelApp::load_brand_assets() {
    std::optional<BrandImages> images = load_brand_images(mascot_path_);
    if (!images) {
        mascot_image_.reset();
        mascot_icon_.reset();
        return;
    }
    const QIcon icon(QPixmap::fromImage(images->image));
    setWindowIcon(icon);
    QApplication::setWindowIcon(icon);
    mascot_image_ = std::move(images->image);
    mascot_icon_ = std::move(images->icon);
}

void HushkeelApp::attach_help(QWidget* widget, std::string_view text) {
    new ToolTip(widget, to_qstring(text), &texts_.settings_help_text);
}

void HushkeelApp::build_ui() {
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    style_ = QApplication::style();
    setFont(QFont(QString::fromStdString(fonts_.family), 10));
    load_brand_assets();
    apply_theme();

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(18, 18, 18, 18);
    root->setSpacing(0);

    // Header.
    QFrame* header = plain_frame(this);
    QHBoxLayout* header_row = row_layout(header);
    if (mascot_icon_) {
        QLabel* icon = label({}, header);
        icon->setObjectName(QStringLiteral("header_icon"));
        icon->setPixmap(QPixmap::fromImage(*mascot_icon_));
        header_row->addWidget(icon);
        header_row->addSpacing(8);
    }
    QLabel* title = label(APP_NAME, header, "Header");
    title->setObjectName(QStringLiteral("title"));
    header_row->addWidget(title);
    header_row->addStretch(1);
    header_row->addSpacing(12);
    theme_button_ = button(theme_button_text(false), "Toggle", header);
    theme_button_->setObjectName(QStringLiteral("theme_button"));
    connect(theme_button_, &QPushButton::clicked, this, &HushkeelApp::toggle_theme_button);
    attach_help(theme_button_, THEME_HELP);
    header_row->addWidget(theme_button_);
    root->addWidget(header);

    // Routing.
    root->addSpacing(16);
    QGroupBox* routing = label_frame("Routing", this);
    auto* routing_grid = new QGridLayout(routing);
    pad_label_frame(routing_grid, 12);
    routing_grid->setHorizontalSpacing(12);
    routing_grid->setVerticalSpacing(4);
    routing_grid->setColumnStretch(0, 1);
    routing_grid->setColumnStretch(1, 1);
    QFrame* routing_header = plain_frame(routing);
    QHBoxLayout* routing_header_row = row_layout(routing_header);
    routing_header_row->setContentsMargins(0, 0, 0, 8);
    routing_header_row->addWidget(label("Input and output", routing_header));
    routing_header_row->addStretch(1);
    QPushButton* refresh = button("Refresh Devices", "Utility", routing_header);
    refresh->setObjectName(QStringLiteral("refresh_button"));
    connect(refresh, &QPushButton::clicked, this, &HushkeelApp::refresh_devices);
    routing_header_row->addWidget(refresh);
    routing_header_row->addSpacing(8);
    QPushButton* test = button("Test VB-CABLE Output", "Utility", routing_header);
    test->setObjectName(QStringLiteral("test_button"));
    connect(test, &QPushButton::clicked, this, &HushkeelApp::test_output);
    routing_header_row->addWidget(test);
    routing_grid->addWidget(routing_header, 0, 0, 1, 3);
    routing_grid->addWidget(label("Input", routing), 1, 0, Qt::AlignLeft);
    routing_grid->addWidget(label("Output", routing), 1, 1, Qt::AlignLeft);
    for (QComboBox** combo : {&input_combo_, &output_combo_}) {
        *combo = new ChoiceBox(routing);
        // Asks for 58 characters but shrinks with the window, as both share its width.
        (*combo)->setMinimumContentsLength(58);
        (*combo)->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
        (*combo)->setMinimumWidth(120);
    }
    input_combo_->setObjectName(QStringLiteral("input_combo"));
    output_combo_->setObjectName(QStringLiteral("output_combo"));
    connect(input_combo_, &QComboBox::activated, this, &HushkeelApp::input_route_changed);
    connect(output_combo_, &QComboBox::activated, this, &HushkeelApp::output_route_changed);
    routing_grid->addWidget(input_combo_, 2, 0);
    routing_grid->addWidget(output_combo_, 2, 1);
    root->addWidget(routing);
    root->addSpacing(10);

    // Meters.
    root->addSpacing(8);
    QFrame* meters = plain_frame(this);
    QHBoxLayout* meters_row = row_layout(meters);
    QLabel* state = label({}, meters, "State");
    state->setObjectName(QStringLiteral("state_label"));
    bind_text(state, texts_.gate_text);
    QLabel* calibration = label({}, meters, "Calibration");
    calibration->setObjectName(QStringLiteral("calibration_label"));
    bind_text(calibration, texts_.calibration_text);
    QLabel* readout = label({}, meters);
    readout->setObjectName(QStringLiteral("readout_label"));
    bind_text(readout, texts_.meter_text);
    meters_row->addWidget(state);
    meters_row->addSpacing(20);
    meters_row->addWidget(calibration);
    meters_row->addSpacing(20);
    meters_row->addWidget(readout);
    meters_row->addStretch(1);
    root->addWidget(meters);
    root->addSpacing(8);

    // Everyday controls.
    root->addSpacing(8);
    QGroupBox* everyday = label_frame("Everyday Controls", this);
    auto* everyday_grid = new QGridLayout(everyday);
    pad_label_frame(everyday_grid, 10);
    everyday_grid->setSpacing(0);
    everyday_grid->setColumnStretch(0, 1);

    QFrame* workflow = plain_frame(everyday);
    QHBoxLayout* workflow_row = row_layout(workflow);
    workflow_row->addWidget(label("Gate", workflow));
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
        connect(widget, &QPushButton::clicked, this, entry.handler);
        attach_help(widget, entry.help);
        workflow_row->addSpacing(8);
        workflow_row->addWidget(widget);
    }
    workflow_row->addStretch(1);
    advanced_button_ = button(SHOW_ADVANCED_TEXT, "Utility", workflow);
    advanced_button_->setObjectName(QStringLiteral("advanced_button"));
    connect(advanced_button_, &QPushButton::clicked, this, [this] { toggle_advanced(); });
    workflow_row->addWidget(advanced_button_);
    everyday_grid->addWidget(workflow, 0, 0);

    struct EverydaySlider {
        std::string_view text;
        Observable<double>& variable;
        double from;
        double to;
        Observable<std::string>& value_text;
        int value_chars;
        int top_px;
        void (HushkeelApp::*handler)();
        std::string_view help;
        const char* name;
    };
    const EverydaySlider everyday_sliders[] = {
        {"Intensity", controls_.intensity, INTENSITY_FROM, INTENSITY_TO, texts_.intensity_text, 8, 10,
         &HushkeelApp::intensity_changed, INTENSITY_HELP, "intensity"},
        {"Hard cap dB", controls_.hard_kill_threshold_db, HARD_CAP_FROM_DB, HARD_CAP_TO_DB,
         texts_.hard_kill_threshold_text, 10, 8, &HushkeelApp::hard_kill_threshold_changed, HARD_CAP_HELP,
         "hard_cap"},
    };
    int everyday_row = 1;
    for (const EverydaySlider& entry : everyday_sliders) {
        QFrame* frame = plain_frame(everyday);
        QHBoxLayout* row = row_layout(frame, entry.top_px);
        QLabel* name = label(entry.text, frame);
        auto* slider = new ContinuousSlider(entry.variable, entry.from, entry.to, frame);
        slider->setObjectName(QString::fromLatin1(entry.name) + QStringLiteral("_slider"));
        connect(slider, &ContinuousSlider::moved, this, entry.handler);
        QLabel* value = label({}, frame);
        value->setObjectName(QString::fromLatin1(entry.name) + QStringLiteral("_value"));
        bind_text(value, entry.value_text);
        set_width_in_characters(value, entry.value_chars, fonts_, 10);
        row->addWidget(name);
        row->addSpacing(10);
        row->addWidget(slider, 1);
        row->addSpacing(10);
        row->addWidget(value);
        for (QWidget* widget : {static_cast<QWidget*>(name), static_cast<QWidget*>(slider),
                                static_cast<QWidget*>(value)}) {
            attach_help(widget, entry.help);
        }
        everyday_grid->addWidget(frame, everyday_row++, 0);
    }

    QFrame* help_frame = plain_frame(everyday);
    QHBoxLayout* help_row = row_layout(help_frame, 8);
    QLabel* help_line = label({}, help_frame);
    help_line->setObjectName(QStringLiteral("help_line"));
    help_line->setWordWrap(true);
    help_line->setMaximumWidth(HELP_WRAP_PX);
    bind_text(help_line, texts_.settings_help_text);
    help_row->addWidget(help_line, 1);
    help_row->addStretch(0);
    everyday_grid->addWidget(help_frame, 3, 0);

    // Advanced Tuning takes a row of its own below the help line, so that the
    // hover help of its sliders stays readable while it is shown.
    advanced_place_ = plain_frame(everyday);
    auto* advanced_place_layout = new QVBoxLayout(advanced_place_);
    advanced_place_layout->setContentsMargins(0, 10, 0, 0);
    advanced_frame_ = label_frame("Advanced Tuning", advanced_place_);
    advanced_place_layout->addWidget(advanced_frame_);
    auto* advanced_grid = new QGridLayout(advanced_frame_);
    pad_label_frame(advanced_grid, 10);
    advanced_grid->setHorizontalSpacing(10);
    advanced_grid->setVerticalSpacing(10);
    advanced_grid->setColumnStretch(1, 1);
    int row = 0;
    for (const SliderRow& slider_row : ADVANCED_SLIDERS) {
        add_slider(advanced_grid, slider_row.label, controls_.*slider_row.variable, slider_row.from, slider_row.to, row++, slider_row.help);
    }
    QFrame* technical = plain_frame(advanced_frame_);
    QHBoxLayout* technical_row = row_layout(technical, 12);
    auto add_entry = [&](std::string_view caption, Observable<std::string>& variable, const char* name) {
        technical_row->addWidget(label(caption, technical));
        technical_row->addSpacing(8);
        auto* entry = new QLineEdit(technical);
        entry->setObjectName(QString::fromLatin1(name));
        set_width_in_characters(entry, 8, fonts_, 10);
        bind_entry(entry, variable);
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
    bind_choice(channels, controls_.channels);
    technical_row->addWidget(channels);
    technical_row->addStretch(1);
    advanced_grid->addWidget(technical, row, 0, 1, 3);
    everyday_grid->addWidget(advanced_place_, 4, 0);
    toggle_advanced(false);
    root->addWidget(everyday, 0);

    // Spectrum.
    root->addSpacing(10);
    QGroupBox* spectrum = label_frame("Spectrum", this);
    auto* spectrum_layout = new QVBoxLayout(spectrum);
    pad_label_frame(spectrum_layout, 8);
    spectrum_panel_ = new SpectrumPanel(
        palette_, [this] { return spectrum_controls(); },
        [this](const SpectrumPick& pick) { set_target_from_spectrum(pick.freq_hz, pick.threshold_db, pick.baseline_db); },
        spectrum);
    spectrum_layout->addWidget(spectrum_panel_);
    root->addWidget(spectrum, 1);
}

void HushkeelApp::add_slider(QGridLayout* grid, std::string_view text, Observable<double>& variable, double from,
                             double to, int row, std::string_view help_text) {
    QWidget* parent = grid->parentWidget();
    QLabel* name = label(text, parent);
    auto* slider = new ContinuousSlider(variable, from, to, parent);
    slider->setObjectName(to_qstring(text) + QStringLiteral(" slider"));
    connect(slider, &ContinuousSlider::moved, this, &HushkeelApp::settings_changed);
    QLabel* value = label({}, parent);
    value->setObjectName(to_qstring(text) + QStringLiteral(" value"));
    bind_decimal(value, variable);
    set_width_in_characters(value, 10, fonts_, 10);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    grid->addWidget(name, row, 0, Qt::AlignLeft);
    grid->addWidget(slider, row, 1);
    grid->addWidget(value, row, 2, Qt::AlignRight);
    if (!help_text.empty()) {
        for (QWidget* widget :
             {static_cast<QWidget*>(name), static_cast<QWidget*>(slider), static_cast<QWidget*>(value)}) {
            attach_help(widget, help_text);
        }
    }
}

void HushkeelApp::toggle_advanced(std::optional<bool> show) {
    if (advanced_frame_ == nullptr) {
        return;
    }
    const bool visible = show.value_or(!controls_.advanced_visible.get());
    controls_.advanced_visible.set(visible);
    advanced_place_->setVisible(visible);
    advanced_button_->setText(to_qstring(visible ? HIDE_ADVANCED_TEXT : SHOW_ADVANCED_TEXT));
}

void HushkeelApp::sync_intensity_text() {
    texts_.intensity_text.set(format_whole(controls_.intensity.get()));
}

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
        spectrum_panel_->draw();
    }
}

// Only the newest queued meter is shown: at most one meter per poll reaches
// the readouts and the spectrum view, whatever the block rate.
void HushkeelApp::poll_meters() {
    if (meter_queue_.drain_newest(polled_meter_) > 0) {
        texts_.gate_text.set(std::string(state_label_text(polled_meter_)));
        texts_.meter_text.set(readout_line(polled_meter_, controls_.target_over_baseline_db.get(),
                                           controls_.auto_leak_kill_enabled.get()));
        if (spectrum_panel_ != nullptr) {
            spectrum_panel_->update_meter(polled_meter_);
        }
    }
    QTimer::singleShot(METER_POLL_MS, this, &HushkeelApp::poll_meters);
}

SpectrumControls HushkeelApp::spectrum_controls() const {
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

void HushkeelApp::set_target_from_spectrum(double freq_hz, double threshold_db, std::optional<double> baseline_db) {
    const TargetSetting target = target_from_spectrum({freq_hz, threshold_db, baseline_db});
    controls_.target_detector_enabled.set(true);
    controls_.target_relative_enabled.set(true);
    controls_.target_freq_hz.set(target.target_freq_hz);
    controls_.target_band_threshold_db.set(target.target_band_threshold_db);
    if (target.target_over_baseline_db) {
        controls_.target_over_baseline_db.set(*target.target_over_baseline_db);
    }
    settings_changed();
}

}  // namespace hushkeel
