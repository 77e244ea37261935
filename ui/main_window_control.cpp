// The window's side of the audio: the settings push, routing and engine
// control, and the calibration workflow.
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <exception>
#include <future>
#include <stdexcept>
#include <thread>

#include "audio/audio_server.h"
#include "audio/device_catalogue.h"
#include "audio/test_tone.h"
#include "ui/bound_widgets.h"
#include "ui/main_window.h"
#include "ui/routing.h"
#include "ui/settings_snapshot.h"
#include "ui/spectrum_panel.h"
#include "ui/workflow.h"

namespace hushkeel {

namespace {

constexpr std::string_view START_FAILED_TITLE = "Could not start audio";
constexpr std::string_view ROUTE_FAILED_TITLE = "Could not change audio route";
constexpr std::string_view TEST_TONE_FAILED_TITLE = "Could not play test tone";

// How long a refresh or a start waits for a test tone that is playing while
// the engine is stopped: the tone lasts 0.7 s.
constexpr std::chrono::milliseconds TEST_TONE_WAIT{700};

// How often the window looks whether the stream stopped by itself.
constexpr int ENGINE_WATCH_MS = 100;
// How often the window looks, while all playback is protected, whether the
// output still is there: a stream whose output went away plays on into
// nothing (PipeWire's JACK layer drops the links and keeps the stream).
constexpr int PROTECTED_OUTPUT_WATCH_MS = 1000;

// How long the window waits for a cable it made to be listed as a device,
// and how often it looks: the server lists a new sink within moments.
constexpr std::chrono::milliseconds CABLE_LISTED_WAIT{3000};
constexpr std::chrono::milliseconds CABLE_LISTED_POLL{100};

// What stopped the audio while all playback was protected, as the help line names it.
constexpr std::string_view DEVICES_REFRESHED_EVENT = "Devices refreshed";
constexpr std::string_view ROUTE_CHANGED_EVENT = "Route changed";
constexpr std::string_view ROUTE_FAILED_EVENT = "The new route did not start";
constexpr std::string_view START_FAILED_EVENT = "The audio did not start";
constexpr std::string_view STOPPED_BY_ITSELF_EVENT = "The audio stopped by itself";
constexpr std::string_view RESTART_FAILED_EVENT = "The audio did not start again on \"Hushkeel Cable\"";
constexpr std::string_view STILL_PROTECTING = "Hushkeel still protects all playback.";
constexpr std::string_view SERVER_ANSWERS_EVENT = "The audio server answers again";

std::string combo_text(const QComboBox* combo) { return combo->currentText().toStdString(); }

// What a dialog says about a failure: an entry's failure names the entry.
std::string failure_message(const std::exception& error) {
    if (const auto* entry = dynamic_cast<const SettingsEntryError*>(&error)) {
        return entry_failed_message(entry->entry(), entry->what());
    }
    return error.what();
}

void offer(QComboBox* combo, const std::vector<std::string>& labels, const std::string& text) {
    combo->clear();
    for (const std::string& label : labels) {
        combo->addItem(QString::fromStdString(label));
    }
    combo->setCurrentIndex(combo->findText(QString::fromStdString(text)));
}

std::vector<RouteDevice> read_route_devices() {
    const std::vector<DeviceInfo> devices = list_audio_devices(true);
    require_audio_server();
    std::vector<std::string> hostapi_names;
    for (const DeviceInfo& device : devices) {
        hostapi_names.push_back(hostapi_name(device));
    }
    return route_devices(devices, hostapi_names, platform_profile());
}

}  // namespace

void HushkeelApp::set_up_audio_control() {
    calibration_timer_.setSingleShot(true);
    connect(&calibration_timer_, &QTimer::timeout, this, &HushkeelApp::calibration_tick);
    auto* watch = new QTimer(this);
    connect(watch, &QTimer::timeout, this, &HushkeelApp::watch_engine);
    watch->start(ENGINE_WATCH_MS);
    auto* output_watch = new QTimer(this);
    connect(output_watch, &QTimer::timeout, this, &HushkeelApp::watch_protected_output);
    output_watch->start(PROTECTED_OUTPUT_WATCH_MS);
    connect(input_combo_, &QComboBox::currentTextChanged, this, &HushkeelApp::sync_test_button);
    device_source_ = read_route_devices;
    error_dialog_ = [this](const std::string& title, const std::string& message) {
        make_error_dialog(title, message)->exec();
    };
}

void HushkeelApp::set_error_dialog(ErrorDialog dialog) { error_dialog_ = std::move(dialog); }

void HushkeelApp::set_device_source(DeviceSource source) { device_source_ = std::move(source); }

void HushkeelApp::set_calibration_tick_ms(int tick_ms) { calibration_tick_ms_ = tick_ms; }

bool HushkeelApp::audio_running() const { return engine_.running(); }

bool HushkeelApp::calibration_tick_pending() const { return calibration_timer_.isActive(); }

std::unique_ptr<QMessageBox> HushkeelApp::make_error_dialog(const std::string& title, const std::string& message) {
    auto dialog = std::make_unique<QMessageBox>(QMessageBox::Critical, QString::fromStdString(title),
                                                QString::fromStdString(message), QMessageBox::Ok, this);
    dialog->setObjectName(QStringLiteral("error_dialog"));
    return dialog;
}

void HushkeelApp::note_entry_failure(const std::exception& error) {
    if (dynamic_cast<const SettingsEntryError*>(&error) != nullptr) {
        entry_failure_help_ = texts_.settings_help_text.get();
    }
}

void HushkeelApp::show_error(std::string_view title, const std::exception& error) {
    error_dialog_(std::string(title), failure_message(error));
}

// Settings snapshot and push.

GateSettings HushkeelApp::settings() const { return settings_snapshot(controls_); }

void HushkeelApp::settings_changed() {
    if (engine_.running()) {
        push_settings();
    }
}

bool HushkeelApp::push_settings() {
    try {
        const GateSettings snapshot = settings();
        engine_.update_settings(snapshot);
        pushed_armed_ = snapshot.auto_leak_kill_enabled;
        push_failed_ = false;
        return true;
    } catch (const SettingsEntryError& error) {
        show_push_failure(push_failed_help(error.entry(), error.what()));
        entry_failure_help_ = texts_.settings_help_text.get();
    } catch (const std::exception& error) {
        show_push_failure(settings_failed_help(error.what()));
    }
    push_failed_ = true;
    return false;
}

std::string HushkeelApp::present_help() const {
    switch (workflow_state(engine_.running(), controls_.auto_leak_kill_enabled.get(), calibration_timer_.isActive())) {
    case WorkflowState::stopped:
        return std::string(INITIAL_HELP_TEXT);
    case WorkflowState::running_unarmed:
        return std::string(RUNNING_UNARMED_HELP_TEXT);
    case WorkflowState::calibrating:
        return countdown_help_;
    case WorkflowState::armed:
        return armed_help_;
    }
    return {};
}

// An entry's failure stays in the help line only while the entry is wrong:
// once every entry holds a whole number again, the help line describes the
// workflow's present state.
void HushkeelApp::entries_changed() {
    if (entry_failure_help_.empty()) {
        return;
    }
    try {
        static_cast<void>(settings());
    } catch (const std::exception&) {
        return;
    }
    if (texts_.settings_help_text.get() == entry_failure_help_) {
        texts_.settings_help_text.set(present_help());
    }
    entry_failure_help_.clear();
}

// A push that failed on a broken entry is made once the entry's edit is
// finished, so that the change it held back reaches the running engine; a
// half-typed number never does.
void HushkeelApp::entry_edited() {
    if (push_failed_ && engine_.running()) {
        push_settings();
    }
}

// The engine keeps what it received last. The arm flag and the calibration
// label follow it, so that the window shows the gate that actually runs.
void HushkeelApp::show_push_failure(const std::string& help) {
    if (controls_.auto_leak_kill_enabled.get() != pushed_armed_) {
        controls_.auto_leak_kill_enabled.set(pushed_armed_);
        if (!calibration_timer_.isActive()) {
            texts_.calibration_text.set(std::string(pushed_armed_ ? GATE_ARMED_TEXT : READY_TEXT));
        }
    }
    texts_.settings_help_text.set(help);
}

void HushkeelApp::cancel_calibration_timer() {
    calibration_timer_.stop();
    calibration_remaining_seconds_ = 0;
    countdown_note_.clear();
    texts_.calibration_text.set(std::string(READY_TEXT));
}

void HushkeelApp::reset_runtime_memory() {
    meter_queue_.clear();
    heard_ = {};
    cut_log_.reset();
    if (spectrum_panel_ != nullptr) {
        spectrum_panel_->reset_stats();
    }
}

// Routing and engine control.

void HushkeelApp::wait_for_test_tone() {
    if (test_tone_done_.valid()) {
        test_tone_done_.wait_for(TEST_TONE_WAIT);
    }
}

void HushkeelApp::stop_engine_quietly() noexcept {
    engine_started_ = false;
    try {
        engine_.stop();
    } catch (const std::exception&) {
        // The stream is forgotten even when closing it failed; the next start
        // begins afresh.
    }
}

// What the window shows once the audio has stopped: no meter is coming, so
// no readout, state word or marker of the last one stays.
void HushkeelApp::show_stopped() {
    texts_.gate_text.set(std::string(STOPPED_TEXT));
    texts_.meter_text.set(std::string(INITIAL_METER_TEXT));
    if (spectrum_panel_ != nullptr) {
        spectrum_panel_->show_stopped();
    }
}

void HushkeelApp::stop_engine_disarmed() {
    cancel_calibration_timer();
    stop_engine_quietly();
    reset_runtime_memory();
    controls_.auto_leak_kill_enabled.set(false);
}

void HushkeelApp::refresh_devices() {
    try {
        reload_devices();
        // The devices are read again: a failure to read them is no longer so.
        if (!device_failure_help_.empty() && texts_.settings_help_text.get() == device_failure_help_) {
            texts_.settings_help_text.set(present_help());
        }
        device_failure_help_.clear();
    } catch (const AudioServerMissing& missing) {
        device_failure_help_ = missing.what();
        texts_.settings_help_text.set(device_failure_help_);
    } catch (const std::exception& error) {
        device_failure_help_ = device_list_failed_help(error.what());
        texts_.settings_help_text.set(device_failure_help_);
    }
    keep_protected_playback_passing(DEVICES_REFRESHED_EVENT);
}

void HushkeelApp::reload_devices() {
    const bool was_running = engine_.running();
    const std::string previous_input = combo_text(input_combo_);
    const std::string previous_output = combo_text(output_combo_);
    if (was_running) {
        stop_engine_disarmed();
    }
    // Also a stream that stopped by itself is closed before the library is
    // re-initialised under it.
    stop_engine_quietly();
    wait_for_test_tone();
    std::vector<RouteDevice> devices;
    std::exception_ptr failure;
    try {
        devices = device_source_();
    } catch (const std::exception&) {
        // Nothing can be routed until a refresh reads the list again.
        failure = std::current_exception();
    }
    routes_ = build_route_maps(devices);
    offer(input_combo_, routes_.input_names, choose_input(routes_, previous_input, previous_output));
    sync_outputs_for_input(previous_output);
    remember_route();
    sync_virtual_cable();
    if (combo_text(input_combo_).empty() && virtual_cable_supported() && offers_virtual_cable(routes_)) {
        texts_.settings_help_text.set(std::string(CABLE_NEEDED_HELP));
    }
    if (was_running) {
        texts_.calibration_text.set(std::string(READY_TEXT));
        show_stopped();
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void HushkeelApp::sync_virtual_cable() {
    cable_note_->setVisible(!virtual_cable_supported() &&
                            std::none_of(routes_.input_names.begin(), routes_.input_names.end(), [](const std::string& label) {
                                return looks_like_cable(label_without_index(label));
                            }));
    if (!virtual_cable_supported()) {
        return;
    }
    const auto cable_listed = std::any_of(routes_.input_names.begin(), routes_.input_names.end(),
                                          [](const std::string& label) { return label_names_virtual_cable(label); });
    if (!cable_ && cable_listed) {
        try {
            cable_ = VirtualCable::adopt();
        } catch (const std::exception&) {
            // Without pactl or its server the cable cannot be removed at the
            // end; it is still used.
        }
    }
    const bool devices_offered = !routes_.input_names.empty() || !routes_.output_map.empty();
    cable_button_->setVisible(offers_virtual_cable(routes_));
    protect_button_->setVisible(devices_offered || protection_);
    protect_button_->setText(to_qstring(protection_ ? STOP_PROTECTING_TEXT : PROTECT_ALL_TEXT));
    cable_actions_->setVisible(!cable_button_->isHidden() || !protect_button_->isHidden());
}

void HushkeelApp::sync_test_button() { test_button_->setText(to_qstring(test_button_text(combo_text(input_combo_)))); }

void HushkeelApp::pick_virtual_cable() {
    const auto deadline = std::chrono::steady_clock::now() + CABLE_LISTED_WAIT;
    std::string cable_label;
    while (true) {
        reload_devices();
        const auto found = std::find_if(routes_.input_names.begin(), routes_.input_names.end(),
                                        [](const std::string& label) { return label_names_virtual_cable(label); });
        if (found != routes_.input_names.end()) {
            cable_label = *found;
            break;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            throw std::runtime_error(
                "The virtual cable was made, but the audio server does not list it yet: click Refresh Devices in a "
                "moment.");
        }
        std::this_thread::sleep_for(CABLE_LISTED_POLL);
    }
    input_combo_->setCurrentIndex(input_combo_->findText(QString::fromStdString(cable_label)));
    sync_outputs_for_input({});
    remember_route();
}

void HushkeelApp::create_virtual_cable() {
    try {
        if (!cable_) {
            cable_ = VirtualCable::make();
        }
        pick_virtual_cable();
        texts_.settings_help_text.set(std::string(CABLE_READY_HELP));
    } catch (const std::exception& error) {
        show_error(CABLE_FAILED_TITLE, error);
    }
}

void HushkeelApp::protect_all_playback() {
    if (protection_) {
        return;
    }
    try {
        if (!cable_) {
            cable_ = VirtualCable::make();
        }
        // Once the cable is listed, the server's session knows it as a place
        // to move streams to.
        pick_virtual_cable();
        protection_ = PlaybackProtection::start(VIRTUAL_CABLE_SINK, [this](const std::string& previous_output) {
            // The user's own speakers or headphones, where the desktop played
            // before: the server lists them under that name.
            const std::string output = output_named(routes_, previous_output);
            listed_output_ = previous_output;
            if (!output.empty()) {
                output_combo_->setCurrentIndex(output_combo_->findText(QString::fromStdString(output)));
                remember_route();
            }
            start_calibrating_now();
        });
        restarted_unheard_ = false;
        // A countdown that did not begin has said why in the help line.
        if (calibration_timer_.isActive()) {
            countdown_note_ = unmoved_streams_note(protection_->unmoved_streams());
            show_countdown_help(protecting_help(protection_->previous_output(), protection_->unmoved_streams(),
                                                calibration_remaining_seconds_));
        }
    } catch (const std::exception& error) {
        // Nothing was taken from the desktop: the audio started for it stops.
        stop();
        show_error(PROTECT_FAILED_TITLE, error);
    }
    sync_virtual_cable();
}

void HushkeelApp::toggle_protection() {
    if (protection_) {
        stop_protecting_all_playback();
    } else {
        protect_all_playback();
    }
}

bool HushkeelApp::give_protection_back() {
    if (!protection_->restore()) {
        return false;
    }
    protection_.reset();
    countdown_note_.clear();
    sync_virtual_cable();
    return true;
}

void HushkeelApp::stop_protecting_all_playback() {
    if (!protection_) {
        return;
    }
    const std::string output = protection_->previous_output();
    texts_.settings_help_text.set(give_protection_back() ? stopped_protecting_help(output)
                                                         : protection_kept_help(STILL_PROTECTING, output));
}

void HushkeelApp::start_calibrating_now() {
    const RouteIndices route = route_indices(routes_, combo_text(input_combo_), combo_text(output_combo_));
    cancel_calibration_timer();
    controls_.auto_leak_kill_enabled.set(false);
    reset_runtime_memory();
    start_engine(route);
    texts_.gate_text.set(std::string(PLAYING_TEXT));
    start_calibration();
}

void HushkeelApp::keep_protected_playback_passing(std::string_view event, bool may_restart) {
    if (!protection_ || engine_.running()) {
        return;
    }
    try {
        if (!may_restart) {
            throw std::runtime_error("it stopped again before it played");
        }
        // Read anew: a stream that stopped by itself is closed first, and the
        // devices may have come, gone or been numbered anew.
        reload_devices();
        const auto cable = std::find_if(routes_.input_names.begin(), routes_.input_names.end(),
                                        [](const std::string& label) { return label_names_virtual_cable(label); });
        if (cable == routes_.input_names.end()) {
            throw std::runtime_error("the audio server no longer lists \"" + std::string(VIRTUAL_CABLE_NAME) +
                                     "\"");
        }
        input_combo_->setCurrentIndex(input_combo_->findText(QString::fromStdString(*cable)));
        const std::string previous_output = output_named(routes_, protection_->previous_output());
        sync_outputs_for_input(previous_output);
        // The output picked, else the one the desktop played to before, else
        // the one the window would preselect.
        std::exception_ptr failure;
        for (const std::string& output : {combo_text(output_combo_), previous_output,
                                          outputs_for_input(routes_, *cable, {}, {}).text}) {
            try {
                const RouteIndices route = route_indices(routes_, *cable, output);
                output_combo_->setCurrentIndex(output_combo_->findText(QString::fromStdString(output)));
                remember_route();
                reset_runtime_memory();
                start_engine(route);
                restarted_unheard_ = true;
                texts_.calibration_text.set(std::string(READY_TEXT));
                texts_.gate_text.set(std::string(PLAYING_TEXT));
                texts_.settings_help_text.set(protection_restarted_help(event, device_name_of_label(output)));
                return;
            } catch (const std::exception&) {
                stop_engine_quietly();
                failure = std::current_exception();
            }
        }
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        const std::string output = protection_->previous_output();
        if (!give_protection_back()) {
            texts_.settings_help_text.set(protection_kept_help(
                protection_event(RESTART_FAILED_EVENT, failure_message(error)) + ".", output));
            return;
        }
        // Streams left in a cable nothing plays (those of a default output
        // that went away too) play again once the server moves them out of it.
        cable_.reset();
        texts_.settings_help_text.set(protection_given_back_help(failure_message(error), output));
    }
}

void HushkeelApp::recover_protection() {
    if (!virtual_cable_supported()) {
        return;
    }
    try {
        if (const std::optional<std::string> output = PlaybackProtection::recover(VIRTUAL_CABLE_SINK)) {
            texts_.settings_help_text.set(recovered_help(*output));
        }
    } catch (const std::exception& error) {
        texts_.settings_help_text.set(error.what());
    }
}

void HushkeelApp::sync_outputs_for_input(const std::string& preferred_previous_output) {
    const OutputChoice choice =
        outputs_for_input(routes_, combo_text(input_combo_), combo_text(output_combo_), preferred_previous_output);
    offer(output_combo_, choice.offered, choice.text);
}

void HushkeelApp::remember_route() {
    route_input_ = combo_text(input_combo_);
    route_output_ = combo_text(output_combo_);
}

// Picking the device already in use changes nothing: only a new device
// restarts the audio and discards the calibration.
void HushkeelApp::input_route_changed() {
    if (combo_text(input_combo_) == route_input_) {
        return;
    }
    sync_outputs_for_input({});
    remember_route();
    restart_after_route_change();
}

void HushkeelApp::output_route_changed() {
    if (combo_text(output_combo_) == route_output_) {
        return;
    }
    remember_route();
    restart_after_route_change();
}

void HushkeelApp::restart_after_route_change() {
    cancel_calibration_timer();
    controls_.auto_leak_kill_enabled.set(false);
    // Hushkeel passes on only what it records: with another input the
    // desktop's default output, the cable, would be heard no more.
    std::string route_help(protection_ ? "" : ROUTE_CHANGED_HELP_TEXT);
    if (protection_ && !label_names_virtual_cable(combo_text(input_combo_))) {
        const std::string previous = protection_->previous_output();
        route_help = give_protection_back()
                         ? protection_left_help(device_name_of_label(combo_text(input_combo_)), previous)
                         : protection_kept_help(STILL_PROTECTING, previous);
        texts_.settings_help_text.set(route_help);
    }
    if (!engine_.running()) {
        texts_.calibration_text.set(std::string(READY_TEXT));
        keep_protected_playback_passing(ROUTE_CHANGED_EVENT);
        return;
    }
    try {
        const std::string input = combo_text(input_combo_);
        const std::string output = combo_text(output_combo_);
        (void)route_indices(routes_, input, output);
        engine_started_ = false;
        engine_.stop();
        // Only now: re-initialising the library closes every open stream. It
        // may also number the devices anew, so the picked ones are found
        // again by name and host API in the list it reads.
        routes_ = build_route_maps(device_source_());
        const Route route = find_route_again(routes_, input, output);
        offer(input_combo_, routes_.input_names, route.input_label);
        sync_outputs_for_input(route.output_label);
        reset_runtime_memory();
        start_engine(route.indices);
        texts_.calibration_text.set(std::string(READY_TEXT));
        texts_.gate_text.set(std::string(PLAYING_TEXT));
        if (route_help.empty()) {
            route_help = protection_restarted_help(ROUTE_CHANGED_EVENT, device_name_of_label(route.output_label));
        }
        texts_.settings_help_text.set(route_help);
    } catch (const std::exception& error) {
        stop_engine_quietly();
        reset_runtime_memory();
        show_stopped();
        texts_.settings_help_text.set(route_failed_help(failure_message(error)));
        note_entry_failure(error);
        // The desktop plays again before the dialog waits for a click.
        keep_protected_playback_passing(protection_event(ROUTE_FAILED_EVENT, failure_message(error)));
        show_error(ROUTE_FAILED_TITLE, error);
    }
}

void HushkeelApp::start_engine(const RouteIndices& route) {
    const GateSettings snapshot = settings();
    engine_.start(route.input, route.output, snapshot);
    pushed_armed_ = snapshot.auto_leak_kill_enabled;
    push_failed_ = false;
    engine_started_ = true;
}

void HushkeelApp::start() {
    try {
        reload_devices();
        const RouteIndices route = route_indices(routes_, combo_text(input_combo_), combo_text(output_combo_));
        cancel_calibration_timer();
        reset_runtime_memory();
        start_engine(route);
        texts_.gate_text.set(std::string(PLAYING_TEXT));
    } catch (const std::exception& error) {
        texts_.settings_help_text.set(start_failed_help(failure_message(error)));
        note_entry_failure(error);
        // The desktop plays again before the dialog waits for a click.
        keep_protected_playback_passing(protection_event(START_FAILED_EVENT, failure_message(error)));
        show_error(START_FAILED_TITLE, error);
    }
}

void HushkeelApp::stop() {
    cancel_calibration_timer();
    stop_engine_quietly();
    reset_runtime_memory();
    show_stopped();
}

// The desktop gets its default output back while the audio still plays the
// streams in the cable.
void HushkeelApp::on_close() {
    protection_.reset();
    stop();
    cable_.reset();
}

void HushkeelApp::test_output() {
    try {
        const GateSettings snapshot = settings();
        const int device = output_index(routes_, combo_text(output_combo_));
        if (engine_.running()) {
            // The entries take effect at the next start: the tone is made for
            // the stream that plays it, or it would play at the wrong pitch.
            engine_.inject_test_tone(engine_.sample_rate(), engine_.output_channels());
            return;
        }
        const int channels = std::max(1, std::min(snapshot.channels, max_output_channels(device)));
        const int sample_rate = snapshot.sample_rate;
        // The thread owns its tone and touches neither the window nor the
        // engine; a refresh or a start waits for it through this future.
        std::promise<void> done;
        test_tone_done_ = done.get_future().share();
        std::thread([device, sample_rate, channels, done = std::move(done)]() mutable {
            try {
                const std::vector<float> tone = make_test_tone(sample_rate, channels);
                play_blocking(device, sample_rate, channels, tone);
            } catch (const std::exception&) {
                // A playback failure is not shown in the window.
            }
            done.set_value();
        }).detach();
    } catch (const std::exception& error) {
        show_error(TEST_TONE_FAILED_TITLE, error);
    }
}

void HushkeelApp::watch_engine() {
    if (!engine_started_ || engine_.running()) {
        return;
    }
    const std::string reason = engine_.stopped_reason().value_or("the audio stream ended");
    cancel_calibration_timer();
    stop_engine_quietly();
    reset_runtime_memory();
    controls_.auto_leak_kill_enabled.set(false);
    show_stopped();
    texts_.settings_help_text.set(audio_stopped_help(reason));
    // A stream that stops again before a block of it was heard would only stop again.
    keep_protected_playback_passing(protection_event(STOPPED_BY_ITSELF_EVENT, reason), !restarted_unheard_);
}

void HushkeelApp::watch_protected_output() {
    if (!protection_) {
        return;
    }
    // Protection that could be neither played nor given back (the audio
    // server did not answer) is tried again until one of them works.
    if (!engine_.running()) {
        keep_protected_playback_passing(SERVER_ANSWERS_EVENT);
        return;
    }
    const std::string output(device_name_of_label(route_output_));
    if (output.empty() || sink_listed(output)) {
        listed_output_ = output;
        return;
    }
    // An output the server never listed under the name the device lists
    // give it cannot be told gone.
    if (output != listed_output_) {
        return;
    }
    cancel_calibration_timer();
    stop_engine_quietly();
    reset_runtime_memory();
    controls_.auto_leak_kill_enabled.set(false);
    show_stopped();
    keep_protected_playback_passing("\"" + output + "\" went away");
}

// Calibration workflow.

bool HushkeelApp::reset_scene_memory() {
    cancel_calibration_timer();
    if (engine_.running()) {
        if (!push_settings()) {
            return false;
        }
        try {
            engine_.reset_memory();
        } catch (const std::exception& error) {
            texts_.settings_help_text.set(settings_failed_help(error.what()));
            return false;
        }
    }
    reset_runtime_memory();
    texts_.gate_text.set(std::string(STOPPED_TEXT));
    texts_.settings_help_text.set(std::string(SCENE_RESET_HELP_TEXT));
    return true;
}

void HushkeelApp::start_one_mode_calibration() {
    cancel_calibration_timer();
    controls_.auto_leak_kill_enabled.set(false);
    controls_.calibration_seconds.set(CALIBRATION_SECONDS);
    apply_one_mode_defaults(controls_);
    recalibrate(START_CALIBRATION_TEXT);
}

void HushkeelApp::restart_calibration() {
    cancel_calibration_timer();
    controls_.auto_leak_kill_enabled.set(false);
    recalibrate(RESTART_CALIBRATION_TEXT);
}

// The steps Start Calibration and Restart Calibration share after their own.
void HushkeelApp::recalibrate(std::string_view help) {
    if (engine_.running() && !push_settings()) {
        return;
    }
    if (!reset_scene_memory()) {
        return;
    }
    texts_.settings_help_text.set(std::string(help));
    start_calibration();
}

void HushkeelApp::start_calibration() {
    if (!engine_.running()) {
        start();
        if (!engine_.running()) {
            return;
        }
    }
    const int seconds = countdown_length(controls_.calibration_seconds.get());
    cancel_calibration_timer();
    controls_.auto_leak_kill_enabled.set(false);
    if (!push_settings()) {
        return;
    }
    countdown_seconds_ = seconds;
    calibration_remaining_seconds_ = seconds;
    // The gate was built or reset for this countdown: what it heard counts from here.
    countdown_start_heard_ = last_tick_heard_ = heard_;
    counting_again_ = false;
    texts_.calibration_text.set(calibrating_text(seconds));
    show_countdown_help(with_input_note(countdown_begin_help(seconds), input_in_use(), PLATFORM_CABLE_ADVICE));
    calibration_timer_.start(calibration_tick_ms_);
}

// A countdown that heard too little counts again and says what to check;
// while nothing arrives, the help line keeps saying so.
void HushkeelApp::calibration_tick() {
    const CountdownTick tick = countdown_tick(engine_.running(), calibration_remaining_seconds_, countdown_seconds_,
                                              heard_enough(countdown_start_heard_, heard_));
    calibration_remaining_seconds_ = tick.remaining_seconds;
    const bool arriving = heard_.heard_frames != last_tick_heard_.heard_frames;
    last_tick_heard_ = heard_;
    switch (tick.action) {
    case CountdownTick::Action::ready:
        texts_.calibration_text.set(std::string(READY_TEXT));
        return;
    case CountdownTick::Action::arm:
        finish_calibration();
        return;
    case CountdownTick::Action::count_again:
        countdown_start_heard_ = heard_;
        counting_again_ = true;
        texts_.calibration_text.set(calibrating_text(tick.remaining_seconds));
        show_countdown_help(nothing_arriving_help(input_in_use(), PLATFORM_CABLE_ADVICE));
        calibration_timer_.start(calibration_tick_ms_);
        return;
    case CountdownTick::Action::continue_:
        texts_.calibration_text.set(calibrating_text(tick.remaining_seconds));
        show_countdown_help(counting_again_ && !arriving
                                ? nothing_arriving_help(input_in_use(), PLATFORM_CABLE_ADVICE)
                                : with_input_note(countdown_tick_help(tick.remaining_seconds), input_in_use(),
                                                  PLATFORM_CABLE_ADVICE) +
                                      countdown_note_);
        calibration_timer_.start(calibration_tick_ms_);
        return;
    }
}

void HushkeelApp::show_countdown_help(std::string help) {
    countdown_help_ = std::move(help);
    texts_.settings_help_text.set(countdown_help_);
}

InputInUse HushkeelApp::input_in_use() const {
    const std::string name(device_name_of_label(route_input_));
    return {name, looks_like_cable(name), protection_.has_value()};
}

void HushkeelApp::finish_calibration() {
    calibration_timer_.stop();
    calibration_remaining_seconds_ = 0;
    if (!engine_.running()) {
        texts_.calibration_text.set(std::string(READY_TEXT));
        return;
    }
    controls_.auto_leak_kill_enabled.set(true);
    if (!push_settings()) {
        return;
    }
    // Cuts count from the arming on.
    cut_log_.reset();
    texts_.calibration_text.set(std::string(GATE_ARMED_TEXT));
    // Said from what the gate heard, counted in the audio itself.
    armed_help_ = armed_help(heard_, engine_.sample_rate(), input_in_use(), PLATFORM_CABLE_ADVICE);
    texts_.settings_help_text.set(armed_help_);
}

}  // namespace hushkeel
