// The program's one window: theme, routing, readouts, controls and the spectrum section.
#pragma once

#include <QGridLayout>
#include <QGroupBox>
#include <QImage>
#include <QWidget>
#include <filesystem>
#include <optional>
#include <string_view>

#include "app/resources.h"
#include "audio/meter_queue.h"
#include "dsp/constants.h"
#include "dsp/meter.h"
#include "ui/control_variables.h"
#include "ui/palette.h"
#include "ui/style_sheet.h"

class QComboBox;
class QPushButton;
class QStyle;

namespace hushkeel {

class SpectrumPanel;
struct SpectrumControls;

class HushkeelApp : public QWidget {
    Q_OBJECT
public:
    // The brand image is optional: without a readable PNG at `mascot_path` the
    // window keeps the toolkit's default icon and shows no header icon.
    explicit HushkeelApp(std::filesystem::path mascot_path = resource_path(MASCOT_ASSET));
    ~HushkeelApp() override;

    [[nodiscard]] const ControlVariables& controls() const noexcept { return controls_; }
    [[nodiscard]] const TextVariables& texts() const noexcept { return texts_; }
    [[nodiscard]] const Palette& palette_in_force() const noexcept { return palette_; }
    [[nodiscard]] bool has_brand_image() const noexcept { return mascot_image_.has_value(); }
    // The meters' way in from the audio callback.
    [[nodiscard]] MeterQueue& meter_queue() noexcept { return meter_queue_; }
    [[nodiscard]] SpectrumPanel* spectrum_panel() const noexcept { return spectrum_panel_; }

    // A click on the spectrum: turns the manual target and its relative mode
    // on, sets frequency and threshold and, given the baseline there, the
    // margin over it; then pushes the settings.
    void set_target_from_spectrum(double freq_hz, double threshold_db, std::optional<double> baseline_db);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // Theme.
    void apply_theme();
    void toggle_theme();
    void toggle_theme_button();
    void sync_theme_button();

    // Construction.
    void load_brand_assets();
    void build_ui();
    void attach_help(QWidget* widget, std::string_view text);
    void add_slider(QGridLayout* grid, std::string_view label, Observable<double>& variable, double from, double to,
                    int row, std::string_view help_text);
    void toggle_advanced(std::optional<bool> show = std::nullopt);

    // Routing and engine control.
    void refresh_devices();
    void test_output();
    void input_route_changed();
    void output_route_changed();
    void on_close();

    // Calibration workflow.
    void start_one_mode_calibration();
    void finish_calibration();
    void restart_calibration();

    // Meter readouts and the spectrum view.
    void poll_meters();
    [[nodiscard]] SpectrumControls spectrum_controls() const;

    // Settings push and the two value labels.
    void settings_changed();
    void sync_intensity_text();
    void intensity_changed();
    void sync_hard_kill_text();
    void hard_kill_threshold_changed();

    // Room for 64 ms of meters at 256 frames and 48 kHz.
    static constexpr std::size_t METER_QUEUE_SIZE = 12;

    std::filesystem::path mascot_path_;
    Palette dark_palette_ = hushkeel::dark_palette();
    Palette light_palette_ = hushkeel::light_palette();
    Palette palette_ = dark_palette_;
    ThemeFonts fonts_;
    ControlVariables controls_;
    TextVariables texts_;
    MeterQueue meter_queue_{METER_QUEUE_SIZE};
    // The newest meter of the last poll; kept so its storage is reused.
    GateMeter polled_meter_;
    SpectrumPanel* spectrum_panel_ = nullptr;

    QStyle* style_ = nullptr;
    std::optional<QImage> mascot_image_;
    std::optional<QImage> mascot_icon_;
    QPushButton* theme_button_ = nullptr;
    QComboBox* input_combo_ = nullptr;
    QComboBox* output_combo_ = nullptr;
    QPushButton* advanced_button_ = nullptr;
    QGroupBox* advanced_frame_ = nullptr;
    // Holds the Advanced Tuning frame's place in the everyday controls grid.
    QWidget* advanced_place_ = nullptr;
};

}  // namespace hushkeel
