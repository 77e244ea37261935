// The program's one window: theme, routing, readouts, controls and the spectrum section.
#pragma once

#include <QGridLayout>
#include <QGroupBox>
#include <QImage>
#include <QWidget>
#include <QTimer>
#include <chrono>
#include <filesystem>
#include <exception>
#include <functional>
#include <memory>
#include <future>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/meter_queue.h"
#include "desktop/playback_protection.h"
#include "desktop/virtual_cable.h"
#include "dsp/constants.h"
#include "dsp/meter.h"
#include "ui/control_variables.h"
#include "ui/palette.h"
#include "ui/readouts.h"
#include "ui/routing.h"
#include "ui/style_sheet.h"
#include "ui/workflow.h"

class QComboBox;
class QLabel;
class QMessageBox;
class QFrame;
class QScreen;
class QPushButton;
class QStyle;

namespace hushkeel {

class SpectrumPanel;
struct SpectrumControls;

class HushkeelApp : public QWidget {
    Q_OBJECT
public:
    // The window loads its resources from under `resource_dir`, which its
    // creator finds. The brand image there is optional: without a readable PNG
    // the window keeps the toolkit's default icon and shows no header icon.
    explicit HushkeelApp(const std::filesystem::path& resource_dir);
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

    // Shows a modal error dialog with a fixed title and the failure's message;
    // tests replace it to read both without a dialog waiting for a click.
    using ErrorDialog = std::function<void(const std::string& title, const std::string& message)>;
    void set_error_dialog(ErrorDialog dialog);
    // The error dialog in the window's look, not yet shown.
    [[nodiscard]] std::unique_ptr<QMessageBox> make_error_dialog(const std::string& title, const std::string& message);
    // Where a device refresh reads the devices from: the audio library, or
    // a fixed list in tests that need devices no server offers.
    using DeviceSource = std::function<std::vector<RouteDevice>()>;
    void set_device_source(DeviceSource source);
    // The countdown ticks every 1000 ms; tests shorten the tick.
    void set_calibration_tick_ms(int tick_ms);

    // Gives the window its default size and place on a screen with that
    // available area: the frame fits it, whatever the window manager adds.
    void fit_screen(const QScreen* screen);

    // "Protect all playback": makes the virtual cable the desktop's default
    // output, moves what plays into it, picks the user's default output as
    // the program's output and starts the audio on that route, calibrating
    // at once; stopping protection or closing the window gives them back (Linux).
    void protect_all_playback();

    [[nodiscard]] bool audio_running() const;
    [[nodiscard]] bool calibration_tick_pending() const;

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
    QWidget* build_header(QWidget* parent);
    QWidget* build_routing(QWidget* parent);
    QWidget* build_meters(QWidget* parent);
    QWidget* build_everyday(QWidget* parent);
    QWidget* build_spectrum(QWidget* parent);
    QWidget* build_advanced(QWidget* parent);
    void set_tab_order();
    void attach_help(QWidget* widget, std::string_view text);
    // One slider row whose label stands in `column` of the grid, the slider
    // and the value in the two columns after it.
    void add_slider(QGridLayout* grid, const SliderRow& slider_row, int row, int column);
    void toggle_advanced(std::optional<bool> show = std::nullopt);

    // Routing and engine control.
    void set_up_audio_control();
    void refresh_devices();
    // The refresh itself; raises a device list that cannot be read after
    // emptying the choices.
    void reload_devices();
    void sync_outputs_for_input(const std::string& preferred_previous_output);
    void input_route_changed();
    void output_route_changed();
    void restart_after_route_change();
    void start();
    void start_engine(const RouteIndices& route);
    void stop();
    void stop_engine_quietly() noexcept;
    void stop_engine_disarmed();
    void test_output();
    // Makes (or takes over) the virtual cable, lists it and picks it as the input.
    void create_virtual_cable();
    // Reads the devices until the virtual cable is listed, then picks it as the input.
    void pick_virtual_cable();
    // Gives back what an earlier run that protected all playback left changed.
    void recover_protection();
    // The protect button: protects all playback, or stops protecting it.
    void toggle_protection();
    // Gives the desktop its default output and the moved streams back; the
    // audio goes on, for players routed into the cable by hand. Protection
    // stays while the audio server does not answer, and the help line says so.
    void stop_protecting_all_playback();
    // Ends protection once what it took is given back; false, protection
    // kept, while the audio server does not answer.
    bool give_protection_back();
    // Starts the audio on the route picked and the calibration's countdown;
    // throws when the audio does not start.
    void start_calibrating_now();
    // While all playback is protected the desktop plays only through the
    // audio: once it stopped (`event` says why), it starts again on the cable
    // to the output picked or the user's default output; where it cannot, or
    // may not (a stream that stopped again before it was heard), the desktop
    // gets its default output back. The help line says which.
    void keep_protected_playback_passing(std::string_view event, bool may_restart = true);
    // Names the test tone's button after what it tests.
    void sync_test_button();
    // Takes over a cable an earlier run left behind, and shows the cable
    // button only while the program offers to make one.
    void sync_virtual_cable();
    void wait_for_test_tone();
    void on_close();
    // Notices a stream that stopped by itself.
    void watch_engine();
    // Notices, while all playback is protected, an output that went away
    // under a stream that plays on into nothing, and audio that neither
    // started again nor gave the default output back.
    void watch_protected_output();
    void show_error(std::string_view title, const std::exception& error);
    // Remembers a failure that names an entry, so that mending the entry clears it.
    void note_entry_failure(const std::exception& error);
    // The readouts and the spectrum of a window whose audio has stopped.
    void show_stopped();
    // The route in use: a pick of the same device changes nothing.
    void remember_route();

    // Calibration workflow.
    void start_one_mode_calibration();
    void restart_calibration();
    void recalibrate(std::string_view help);
    bool reset_scene_memory();
    void start_calibration();
    void calibration_tick();
    void finish_calibration();
    // The input in use as the help line names it.
    [[nodiscard]] InputInUse input_in_use() const;
    // Writes a countdown's help line, which present_help gives again.
    void show_countdown_help(std::string help);

    // Meter readouts and the spectrum view.
    void poll_meters();
    [[nodiscard]] SpectrumControls spectrum_controls() const;

    // Settings snapshot and push, and the two value labels.
    [[nodiscard]] GateSettings settings() const;
    void settings_changed();
    // Hands a snapshot to the running engine; false, with the failure in the
    // help line, when it cannot be built.
    bool push_settings();
    // The help line's text for the workflow's present state, shown again once
    // a failure that named an entry is mended.
    [[nodiscard]] std::string present_help() const;
    void entries_changed();
    void entry_edited();
    void show_push_failure(const std::string& help);
    void cancel_calibration_timer();
    void reset_runtime_memory();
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
    // The limiter's cuts since the gate was last armed.
    CutLog cut_log_;
    SpectrumPanel* spectrum_panel_ = nullptr;

    QStyle* style_ = nullptr;
    std::optional<QImage> mascot_image_;
    std::optional<QImage> mascot_icon_;
    QPushButton* theme_button_ = nullptr;
    QComboBox* input_combo_ = nullptr;
    QComboBox* output_combo_ = nullptr;
    QPushButton* cable_button_ = nullptr;
    QPushButton* protect_button_ = nullptr;
    // The row of the cable actions under the input, or of the note on the cable needed.
    QFrame* cable_actions_ = nullptr;
    QLabel* cable_note_ = nullptr;
    QPushButton* test_button_ = nullptr;
    QPushButton* advanced_button_ = nullptr;
    QGroupBox* advanced_frame_ = nullptr;
    // The everyday controls' last row: the advanced button and other choices.
    QFrame* everyday_options_ = nullptr;

    AudioEngine engine_{meter_queue_};
    // The virtual cable this run made or took over; removed at the end.
    std::optional<VirtualCable> cable_;
    // While all playback is protected; gives it back before the cable goes.
    std::optional<PlaybackProtection> protection_;
    // Whether the audio was started again while protecting and no meter has
    // come from it since.
    bool restarted_unheard_ = false;
    // The protected audio's output when the server last listed it.
    std::string listed_output_;
    RouteMaps routes_;
    DeviceSource device_source_;
    ErrorDialog error_dialog_;
    // Single-shot: its one pending tick is the countdown's handle.
    QTimer calibration_timer_;
    int calibration_tick_ms_ = CALIBRATION_TICK_MS;
    int calibration_remaining_seconds_ = 0;
    // What the countdown's help line says after its seconds, while it runs.
    std::string countdown_note_;
    // The length of the countdown that runs.
    int countdown_seconds_ = CALIBRATION_SECONDS;
    // What the running gate heard, from its newest meter, and when the
    // countdown began and ticked last.
    HeardAudio heard_;
    HeardAudio countdown_start_heard_;
    HeardAudio last_tick_heard_;
    // Whether the countdown counts again because it heard too little.
    bool counting_again_ = false;
    // The help line's text at the countdown's last tick.
    std::string countdown_help_;
    // Whether the engine was started and not stopped by the window since.
    bool engine_started_ = false;
    // The arm flag of the settings the engine received last.
    bool pushed_armed_ = false;
    // Whether the last settings push failed, so the engine runs on older settings.
    bool push_failed_ = false;
    // The help line's text when the gate was last armed.
    std::string armed_help_{ARMED_HELP_TEXT};
    // The help line's text for an entry that holds no number, while it does.
    std::string entry_failure_help_;
    // The help line's text for a device list that could not be read, until one is.
    std::string device_failure_help_;
    std::string route_input_;
    std::string route_output_;
    // Ends when the test tone played while stopped has finished.
    std::shared_future<void> test_tone_done_;
};

}  // namespace hushkeel
