// The calibration workflow, routing and the settings push of the window,
// driving the real audio engine on the test audio server.
#include <QComboBox>
#include <QLabel>
#include <cmath>
#include <numbers>
#include <optional>

#include "audio/portaudio.h"

#include "audio/server_playback.h"
#include "ui/workflow_fixture.h"
#include "ui/readouts.h"
#include "ui/routing.h"
#include "ui/spectrum_panel.h"

namespace hushkeel {
namespace {

using namespace std::chrono_literals;
using testing::Dialog;

class WorkflowWindow : public testing::WorkflowWindowTest {
protected:
    void start_calibration_and_wait_for_countdown() {
        click("start_button");
        ASSERT_TRUE(window_->audio_running()) << (dialogs_.empty() ? "" : dialogs_.front().message);
        ASSERT_TRUE(window_->calibration_tick_pending());
    }

    void arm_now() {
        click("arm_button");
        ASSERT_EQ(calibration(), GATE_ARMED_TEXT);
    }

    // The server's cable, preselected, as the help line names it.
    InputInUse cable_in_use() const {
        return {std::string(device_name_of_label(child<QComboBox>("input_combo")->currentText().toStdString())),
                true, false};
    }

    // Seconds of input the running gate has heard, from the newest meter the window polled.
    long long heard_seconds() const {
        const std::optional<GateMeter>& meter = window_->spectrum_panel()->model().last_meter();
        return meter ? meter->heard_frames / testing::SERVER_RATE : 0;
    }

    // Plays into the cable as a media player would. The player is made for
    // the tests that play: under Wine it plays silence into the cable for
    // its whole life.
    void play(const testing::Audio& audio) {
        if (!player_) {
            player_.emplace(testing::scratch_directory("workflow_window"));
        }
        player_->play(audio);
    }

    std::optional<testing::CablePlayer> player_;

    // The most the stream's own buffering may add. The test server's graph
    // runs with two 256-frame quanta. MME buffers what the engine asks for,
    // its devices' high default latencies, rounded up to whole buffers.
    int most_stream_latency_ms() const {
#ifdef _WIN32
        const auto device = [this](const char* combo) {
            return portaudio_device(std::stoi(child<QComboBox>(combo)->currentText().toStdString()));
        };
        const double buffers_ms = 1000.0 * (device("input_combo").defaultHighInputLatency +
                                            device("output_combo").defaultHighOutputLatency);
        return static_cast<int>(std::ceil(buffers_ms)) + 2 * BLOCK_MS;
#else
        return 22;
#endif
    }

    static constexpr auto COUNTDOWN = std::chrono::milliseconds(TICK_MS * CALIBRATION_SECONDS);
    // A 256-frame block at 48 kHz, rounded up.
    static constexpr int BLOCK_MS = 6;
};

TEST_F(WorkflowWindow, PreselectsTheServersCableAndSpeakers) {
    const std::string input = child<QComboBox>("input_combo")->currentText().toStdString();
    const std::string output = child<QComboBox>("output_combo")->currentText().toStdString();
    EXPECT_NE(input.find(testing::CABLE_DEVICE), std::string::npos) << input;
    EXPECT_NE(output.find(testing::SPEAKERS_DEVICE), std::string::npos) << output;
    // With a cable there, nothing says one is needed.
    EXPECT_TRUE(child<QLabel>("cable_note")->isHidden());
}

// The speakers' own monitor recording for the speakers would echo every
// sound a look-ahead later, without end: the start and a route change refuse
// it, naming both devices.
TEST_F(WorkflowWindow, ARouteThatRecordsItsOwnOutputIsRefused) {
    const int speakers_monitor = input_entry(true);
    ASSERT_GE(speakers_monitor, 0) << "no input records the speakers";
    const std::string output = child<QComboBox>("output_combo")->currentText().toStdString();
    ASSERT_NE(output.find(testing::SPEAKERS_DEVICE), std::string::npos) << output;
    pick("input_combo", speakers_monitor);
    const std::string input = child<QComboBox>("input_combo")->currentText().toStdString();
    ASSERT_EQ(child<QComboBox>("output_combo")->currentText().toStdString(), output) << "the picked output changed";

    click("start_button");
    ASSERT_EQ(dialogs_.size(), 1U);
    EXPECT_EQ(dialogs_[0], (Dialog{"Could not start audio", records_own_output_message(input, output)}));
    EXPECT_FALSE(window_->audio_running());
    EXPECT_EQ(state(), STOPPED_TEXT);
    EXPECT_EQ(help(), start_failed_help(dialogs_[0].message));

    pick("input_combo", child<QComboBox>("input_combo")->findText(QString::fromUtf8(testing::CABLE_DEVICE.data()),
                                                                   Qt::MatchContains));
    click("start_button");
    ASSERT_TRUE(window_->audio_running()) << dialogs_.back();
    // The start read the devices anew, which may have numbered them anew.
    pick("input_combo", input_entry(true));
    ASSERT_EQ(dialogs_.size(), 2U);
    EXPECT_EQ(dialogs_[1], (Dialog{"Could not change audio route",
                                   records_own_output_message(child<QComboBox>("input_combo")->currentText().toStdString(),
                                                              child<QComboBox>("output_combo")->currentText().toStdString())}));
    EXPECT_FALSE(window_->audio_running());
    EXPECT_EQ(state(), STOPPED_TEXT);
}

TEST_F(WorkflowWindow, StartCalibrationFromStoppedCountsThirtyTicksThenArms) {
    play(testing::normal_audio(10.0));
    drag("Hold ms slider", 300.0);
    click("start_button");
    ASSERT_TRUE(dialogs_.empty()) << dialogs_.front();
    EXPECT_TRUE(window_->audio_running());
    EXPECT_EQ(state(), PLAYING_TEXT);
    EXPECT_EQ(calibration(), "Calibrating 30s");
    EXPECT_EQ(help(), countdown_begin_help(30));
    EXPECT_FALSE(armed());
    // The one-mode defaults replace the window's initial values and the moved slider.
    EXPECT_EQ(label("Hold ms value"), "600.0");
    EXPECT_EQ(label("Release ms value"), "60.0");

    // Every label, and every help line with the label it was written beside,
    // as the window writes them: a poll could miss a tick while a busy
    // machine holds the test's thread.
    struct Shown {
        std::vector<std::string> labels;
        std::vector<std::pair<std::string, std::string>> helps;
    };
    const auto shown = std::make_shared<Shown>(Shown{{calibration()}, {}});
    const TextVariables& texts = window_->texts();
    texts.calibration_text.observe([shown](const std::string& text) { shown->labels.push_back(text); });
    texts.settings_help_text.observe([shown, &texts](const std::string& text) {
        shown->helps.emplace_back(texts.calibration_text.get(), text);
    });
    ASSERT_TRUE(run_until([&] { return calibration() == GATE_ARMED_TEXT; }, COUNTDOWN * 10));
    // Thirty ticks, then the arming; a player slow to start on a busy
    // machine may leave the first countdown too little heard, and it counts
    // its thirty again.
    const std::vector<std::string>& labels = shown->labels;
    ASSERT_EQ(labels.size() % 30, 1U) << labels.size();
    for (std::size_t i = 0; i + 1 < labels.size(); ++i) {
        ASSERT_EQ(labels[i], calibrating_text(30 - static_cast<int>(i % 30))) << i;
    }
    EXPECT_EQ(labels.back(), GATE_ARMED_TEXT);
    // Each tick's help comes with its label.
    std::vector<std::pair<std::string, std::string>> tick_helps;
    for (int left = 29; left >= 1; --left) {
        tick_helps.emplace_back(calibrating_text(left), countdown_tick_help(left));
    }
    std::vector<std::pair<std::string, std::string>> helps_during_ticks;
    std::copy_if(shown->helps.begin(), shown->helps.end(), std::back_inserter(helps_during_ticks),
                 [](const auto& written) { return written.first != GATE_ARMED_TEXT; });
    helps_during_ticks.resize(std::min(helps_during_ticks.size(), tick_helps.size()));
    EXPECT_EQ(helps_during_ticks, tick_helps);
    EXPECT_TRUE(armed());
    // Thirty fast ticks are less than a second of audio, or a few seconds on
    // a machine busy enough to hold the ticks back.
    EXPECT_EQ(help(), short_calibration_help(static_cast<int>(heard_seconds())));
    EXPECT_LT(heard_seconds(), SHORT_CALIBRATION_SECONDS);
    EXPECT_FALSE(window_->calibration_tick_pending());
    EXPECT_TRUE(window_->audio_running());
}

// Nothing plays into the cable: the countdown ends without arming, counts
// again and says what to check, naming the input; once normal audio
// arrives, it arms.
TEST_F(WorkflowWindow, CalibrationOnSilenceDoesNotArmAndNamesTheInput) {
    start_calibration_and_wait_for_countdown();
    const auto labels = std::make_shared<std::vector<std::string>>();
    window_->texts().calibration_text.observe([labels](const std::string& text) { labels->push_back(text); });
    ASSERT_TRUE(run_until([&] { return labels->size() >= 30; }, COUNTDOWN * 10));
    EXPECT_EQ((*labels)[28], "Calibrating 1s");
    EXPECT_EQ((*labels)[29], "Calibrating 30s") << "the countdown did not count again";
    EXPECT_FALSE(armed());
    EXPECT_TRUE(window_->calibration_tick_pending());
    EXPECT_EQ(help(), nothing_arriving_help(cable_in_use(), PLATFORM_CABLE_ADVICE));
    EXPECT_EQ(heard_seconds(), 0);
    // Still nothing after a further countdown: still not armed, still said.
    ASSERT_TRUE(run_until([&] { return labels->size() >= 60; }, COUNTDOWN * 10));
    EXPECT_EQ((*labels)[59], "Calibrating 30s");
    EXPECT_FALSE(armed());
    EXPECT_EQ(help(), nothing_arriving_help(cable_in_use(), PLATFORM_CABLE_ADVICE));

    play(testing::normal_audio(10.0));
    ASSERT_TRUE(run_until([&] { return armed(); }, COUNTDOWN * 20)) << help();
    EXPECT_EQ(calibration(), GATE_ARMED_TEXT);
    EXPECT_EQ(help(), short_calibration_help(static_cast<int>(heard_seconds())));
}

TEST_F(WorkflowWindow, ArmNowWhileStoppedOnlySaysReady) {
    const std::string help_before = help();
    click("arm_button");
    EXPECT_EQ(calibration(), READY_TEXT);
    EXPECT_EQ(state(), STOPPED_TEXT);
    EXPECT_EQ(help(), help_before);
    EXPECT_FALSE(armed());
    EXPECT_FALSE(window_->audio_running());
    EXPECT_TRUE(dialogs_.empty());
}

TEST_F(WorkflowWindow, ArmNowDuringCountdownArmsAtOnceAndRestartCountsFromThirty) {
    start_calibration_and_wait_for_countdown();
    ASSERT_TRUE(run_until([&] { return calibration() == "Calibrating 28s"; }, COUNTDOWN));
    arm_now();
    EXPECT_TRUE(armed());
    // Nothing played into the cable: the help line says the gate heard
    // almost nothing, never that it clamps spikes over a baseline.
    EXPECT_EQ(help(), unheard_calibration_help(cable_in_use(), PLATFORM_CABLE_ADVICE));
    EXPECT_FALSE(window_->calibration_tick_pending());
    run_for(std::chrono::milliseconds(TICK_MS * 4));
    EXPECT_EQ(calibration(), GATE_ARMED_TEXT);

    click("restart_button");
    EXPECT_EQ(calibration(), "Calibrating 30s");
    EXPECT_FALSE(armed());
    EXPECT_TRUE(window_->calibration_tick_pending());
    EXPECT_TRUE(window_->audio_running());
    // Scene memory was reset: the state label waits for the next meter.
    ASSERT_TRUE(run_until([&] { return calibration() == "Calibrating 29s"; }, COUNTDOWN));

    // Arm Now again in Armed only rewrites the texts.
    arm_now();
    arm_now();
    EXPECT_TRUE(armed());
}

// Arming on a few seconds of audio warns how little was heard, counted in
// the audio; after ten seconds heard it does not.
TEST_F(WorkflowWindow, ArmingAfterAShortCalibrationSaysHowLittleWasHeard) {
    // The countdown's own length: a fast one would arm, and stop learning,
    // before the seconds this test waits for were heard.
    window_->set_calibration_tick_ms(CALIBRATION_TICK_MS);
    play(testing::normal_audio(20.0));
    start_calibration_and_wait_for_countdown();
    ASSERT_TRUE(run_until([&] { return heard_seconds() >= 2; }, 10s));
    arm_now();
    EXPECT_LT(heard_seconds(), SHORT_CALIBRATION_SECONDS);
    EXPECT_EQ(help(), short_calibration_help(static_cast<int>(heard_seconds())));
    click("restart_button");
    ASSERT_TRUE(run_until([&] { return heard_seconds() >= SHORT_CALIBRATION_SECONDS; }, 20s));
    arm_now();
    EXPECT_EQ(help(), ARMED_HELP_TEXT);
}

TEST_F(WorkflowWindow, RestartKeepsAMovedSliderAndStartResetsIt) {
    start_calibration_and_wait_for_countdown();
    drag("Hold ms slider", 300.0);
    drag("Target frequency Hz slider", 4000.0);
    drag("intensity_slider", 55.0);
    click("restart_button");
    EXPECT_EQ(window_->controls().hold_ms.get(), 300.0);
    EXPECT_EQ(window_->controls().target_freq_hz.get(), 4000.0);
    EXPECT_EQ(label("intensity_value"), "55");
    EXPECT_EQ(calibration(), "Calibrating 30s");

    arm_now();
    click("start_button");
    EXPECT_EQ(window_->controls().hold_ms.get(), 600.0);
    EXPECT_EQ(window_->controls().target_freq_hz.get(), 1500.0);
    EXPECT_FALSE(window_->controls().target_detector_enabled.get());
    EXPECT_EQ(label("intensity_value"), "80");
    EXPECT_EQ(label("hard_cap_value"), "-45.5 dB");
    EXPECT_EQ(calibration(), "Calibrating 30s");
    EXPECT_FALSE(armed());
    EXPECT_TRUE(window_->audio_running());
    EXPECT_TRUE(dialogs_.empty());
}

TEST_F(WorkflowWindow, RefreshDuringCountdownStopsEverything) {
    start_calibration_and_wait_for_countdown();
    const std::string input = child<QComboBox>("input_combo")->currentText().toStdString();
    click("refresh_button");
    EXPECT_FALSE(window_->audio_running());
    EXPECT_FALSE(window_->calibration_tick_pending());
    EXPECT_EQ(calibration(), READY_TEXT);
    EXPECT_EQ(state(), STOPPED_TEXT);
    EXPECT_FALSE(armed());
    // The picked route survives the refresh.
    EXPECT_EQ(child<QComboBox>("input_combo")->currentText().toStdString(), input);
    run_for(std::chrono::milliseconds(TICK_MS * 4));
    EXPECT_EQ(calibration(), READY_TEXT);
}

// Stopped, the window shows no readout, state word or marker of the last
// meter (it used to keep "HARD KILL" and the lock on a stopped window).
TEST_F(WorkflowWindow, RefreshWhileArmedStopsDisarmsAndShowsTheStoppedState) {
    start_calibration_and_wait_for_countdown();
    arm_now();
    ASSERT_TRUE(run_until([&] { return window_->spectrum_panel()->model().last_meter().has_value(); }, 2s));
    ASSERT_NE(window_->texts().meter_text.get(), INITIAL_METER_TEXT);
    click("refresh_button");
    EXPECT_FALSE(window_->audio_running());
    EXPECT_FALSE(armed());
    EXPECT_EQ(calibration(), READY_TEXT);
    EXPECT_EQ(state(), STOPPED_TEXT);
    EXPECT_EQ(window_->texts().meter_text.get(), INITIAL_METER_TEXT);
    EXPECT_FALSE(window_->spectrum_panel()->model().last_meter());
    EXPECT_EQ(window_->spectrum_panel()->info_text().toStdString(), SPECTRUM_STOPPED_TEXT);
    run_for(200ms);
    EXPECT_EQ(window_->texts().meter_text.get(), INITIAL_METER_TEXT);
}

TEST_F(WorkflowWindow, RouteChangeDuringCountdownRestartsUnarmedWithoutCountdown) {
    start_calibration_and_wait_for_countdown();
    pick_another("output_combo");
    ASSERT_TRUE(dialogs_.empty()) << dialogs_.front();
    EXPECT_TRUE(window_->audio_running());
    EXPECT_FALSE(window_->calibration_tick_pending());
    EXPECT_FALSE(armed());
    EXPECT_EQ(calibration(), READY_TEXT);
    EXPECT_EQ(state(), PLAYING_TEXT);
    // The help line no longer counts down.
    EXPECT_EQ(help(), ROUTE_CHANGED_HELP_TEXT);
    run_for(std::chrono::milliseconds(TICK_MS * 4));
    EXPECT_EQ(calibration(), READY_TEXT);
    EXPECT_EQ(help(), ROUTE_CHANGED_HELP_TEXT);

    arm_now();
    pick_another_input();
    EXPECT_TRUE(window_->audio_running());
    EXPECT_FALSE(armed());
    EXPECT_EQ(calibration(), READY_TEXT);
}

TEST_F(WorkflowWindow, LatencyAndDropoutsShowBesideTheStateWhileTheAudioRuns) {
    const auto latency = [this] { return label("latency_label"); };
    const auto dropouts = [this] { return label("dropouts_label"); };
    EXPECT_EQ(latency(), "");
    EXPECT_EQ(dropouts(), "Dropouts 0");
    click("start_button");
    ASSERT_TRUE(dialogs_.empty()) << dialogs_.front();
    ASSERT_TRUE(run_until([&] { return !latency().empty(); }, std::chrono::milliseconds(2000)));
    // The default look-ahead, the stream's own latency, no limiter yet.
    const int latency_ms = std::stoi(latency().substr(std::string("Latency ").size()));
    EXPECT_GE(latency_ms, 125);
    EXPECT_LE(latency_ms, 120 + most_stream_latency_ms());
    EXPECT_EQ(latency(), "Latency " + std::to_string(latency_ms) + " ms");
    EXPECT_EQ(dropouts().rfind("Dropouts ", 0), 0U);
    window_->close();
    run_for(std::chrono::milliseconds(100));
    EXPECT_EQ(latency(), "");
}

// Picking the devices in use again (the entry already shown) changes
// nothing: the audio, the countdown and the calibration go on.
TEST_F(WorkflowWindow, RePickingTheDevicesInUseChangesNothing) {
    start_calibration_and_wait_for_countdown();
    ASSERT_TRUE(run_until([&] { return calibration() == "Calibrating 29s"; }, COUNTDOWN));
    pick("input_combo", child<QComboBox>("input_combo")->currentIndex());
    pick("output_combo", child<QComboBox>("output_combo")->currentIndex());
    EXPECT_TRUE(window_->calibration_tick_pending());
    EXPECT_NE(calibration(), READY_TEXT);
    EXPECT_TRUE(window_->audio_running());
    EXPECT_TRUE(dialogs_.empty());
    play(testing::normal_audio(10.0));
    ASSERT_TRUE(run_until([&] { return calibration() == GATE_ARMED_TEXT; }, COUNTDOWN * 20));
}

TEST_F(WorkflowWindow, RouteChangeWhileStoppedStartsNothing) {
    pick_another("output_combo");
    EXPECT_FALSE(window_->audio_running());
    EXPECT_EQ(calibration(), READY_TEXT);
    EXPECT_EQ(state(), STOPPED_TEXT);
    EXPECT_TRUE(dialogs_.empty());
}

// The test server's graph runs at 48 kHz only; MME converts any rate its
// devices' format allows, so there only the gate's highest rate is refused.
#ifdef _WIN32
constexpr const char* REFUSED_SAMPLE_RATE = "1000000";
#else
constexpr const char* REFUSED_SAMPLE_RATE = "12345";
#endif

TEST_F(WorkflowWindow, FailedStartsShowTheStartDialogAndLeaveTheWindowStopped) {
    struct Case {
        const char* what;
        const char* entry;
        const char* text;
        std::string message;  // empty: the audio library's own message
        bool unreadable;      // the entry holds no number: mending it clears the failure
    };
    for (const Case& c : std::vector<Case>{
             {"empty block size", "block_size_entry", "",
              "The Block size entry holds no whole number (\"\" is not a number).", true},
             {"block size longer than a stream may use", "block_size_entry", "16385",
              "Block size must be between 1 and 16384 frames", false},
             {"sample rate the devices refuse", "sample_rate_entry", REFUSED_SAMPLE_RATE, "", false},
         }) {
        SCOPED_TRACE(c.what);
        dialogs_.clear();
        type_into(c.entry, c.text);
        click("start_button");
        ASSERT_EQ(dialogs_.size(), 1U);
        EXPECT_EQ(dialogs_[0].title, "Could not start audio");
        if (!c.message.empty()) {
            EXPECT_EQ(dialogs_[0].message, c.message);
        } else {
            EXPECT_FALSE(dialogs_[0].message.empty());
        }
        EXPECT_FALSE(window_->audio_running());
        EXPECT_FALSE(window_->calibration_tick_pending());
        EXPECT_EQ(calibration(), READY_TEXT);
        EXPECT_EQ(state(), STOPPED_TEXT);
        // The help line says the start failed, not that calibration runs.
        EXPECT_EQ(help(), start_failed_help(dialogs_[0].message));
        // The one-mode defaults stay applied.
        EXPECT_EQ(label("Hold ms value"), "600.0");

        click("restart_button");
        ASSERT_EQ(dialogs_.size(), 2U);
        EXPECT_EQ(help(), start_failed_help(dialogs_[1].message));
        type_into(c.entry, c.entry == std::string("block_size_entry") ? "256" : "48000");
        if (c.unreadable) {
            EXPECT_EQ(help(), INITIAL_HELP_TEXT) << "the mended entry's failure is gone";
        } else {
            EXPECT_EQ(help(), start_failed_help(dialogs_[1].message)) << "the failure was not the entry's";
        }
    }
    // With the entries mended the same window starts.
    click("start_button");
    EXPECT_TRUE(window_->audio_running());
}

TEST_F(WorkflowWindow, DecimalSampleRateIsCutTowardZero) {
    type_into("sample_rate_entry", "48000.9");
    click("start_button");
    EXPECT_TRUE(dialogs_.empty()) << dialogs_.front();
    EXPECT_TRUE(window_->audio_running());
}

TEST_F(WorkflowWindow, FailedRouteChangeStopsWithTheRouteDialog) {
    start_calibration_and_wait_for_countdown();
    type_into("block_size_entry", "");
    pick_another("output_combo");
    ASSERT_EQ(dialogs_.size(), 1U);
    EXPECT_EQ(dialogs_[0], (Dialog{"Could not change audio route",
                                  "The Block size entry holds no whole number (\"\" is not a number)."}));
    EXPECT_FALSE(window_->audio_running());
    EXPECT_FALSE(window_->calibration_tick_pending());
    EXPECT_EQ(calibration(), READY_TEXT);
    EXPECT_EQ(state(), STOPPED_TEXT);
    EXPECT_FALSE(armed());
    EXPECT_EQ(help(), route_failed_help(dialogs_[0].message));
    type_into("block_size_entry", "256");
    EXPECT_EQ(help(), INITIAL_HELP_TEXT);
}

TEST_F(WorkflowWindow, RoutesTheDeviceListCannotOfferFailEveryAction) {
    struct Case {
        const char* what;
        std::vector<RouteDevice> devices;
        std::vector<Dialog> dialogs;  // start, then test tone
    };
    const Dialog no_route{"Could not start audio", "Choose both an input and an output device."};
    const Dialog no_output{"Could not play test tone", "Choose an output device first."};
    for (const Case& c : std::vector<Case>{
             {"no input device", {{"0: Speakers (MME)", 0, false, true}}, {no_route, no_output}},
             {"no output on the input's host API",
              {{"0: CABLE Output (MME)", 0, true, false}, {"1: Speakers (WASAPI)", 1, false, true}},
              {no_route, no_output}},
         }) {
        SCOPED_TRACE(c.what);
        dialogs_.clear();
        window_->set_device_source([devices = c.devices] { return devices; });
        click("refresh_button");
        EXPECT_EQ(child<QComboBox>("output_combo")->count(), 0);
        EXPECT_EQ(child<QComboBox>("output_combo")->currentText(), "");
        click("start_button");
        click("test_button");
        EXPECT_EQ(dialogs_, c.dialogs);
        EXPECT_FALSE(window_->audio_running());
    }
}

// A drag writes the nearest step of the value's precision, and the value
// label shows exactly that.
TEST_F(WorkflowWindow, DraggedValuesHaveThePrecisionTheirLabelsShow) {
    struct Case {
        const char* slider;
        double value;
        const char* label;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{
             {"intensity_slider", 80.4, "intensity_value", "80"},
             {"intensity_slider", 81.6, "intensity_value", "82"},
             {"hard_cap_slider", -70.0, "hard_cap_value", "-70.0 dB"},
             {"hard_cap_slider", -20.0, "hard_cap_value", "-20.0 dB"},
             {"hard_cap_slider", -45.46, "hard_cap_value", "-45.5 dB"},
             {"Look-ahead ms slider", 125.375, "Look-ahead ms value", "125.4"},
             {"Target frequency Hz slider", 1234.4, "Target frequency Hz value", "1234"},
         }) {
        drag(c.slider, c.value);
        EXPECT_EQ(label(c.label), c.text) << c.value;
    }
    EXPECT_EQ(window_->controls().lookahead_ms.get(), 125.4);
    EXPECT_EQ(window_->controls().target_freq_hz.get(), 1234.0);
    EXPECT_EQ(window_->controls().intensity.get(), 82.0);
}

TEST_F(WorkflowWindow, SliderMoveWhileStoppedPushesNothing) {
    type_into("block_size_entry", "abc");
    const std::string help_before = help();
    drag("intensity_slider", 40.0);
    drag("Look-ahead ms slider", 150.0);
    // A push would have read the broken entry and said so.
    EXPECT_EQ(help(), help_before);
    EXPECT_TRUE(dialogs_.empty());
}

TEST_F(WorkflowWindow, FailedPushWhileRunningNamesTheEntryAndKeepsTheGateAsItRuns) {
    start_calibration_and_wait_for_countdown();
    arm_now();
    type_into("block_size_entry", "abc");
    const std::string failure = push_failed_help("Block size", "\"abc\" is not a number");

    drag("intensity_slider", 40.0);
    EXPECT_EQ(help(), failure);
    EXPECT_TRUE(window_->audio_running());
    EXPECT_TRUE(armed());
    EXPECT_EQ(calibration(), GATE_ARMED_TEXT);

    // Start Calibration disarms in the window first; the engine stays armed,
    // so the window shows it armed again.
    click("start_button");
    EXPECT_EQ(help(), failure);
    EXPECT_TRUE(armed());
    EXPECT_EQ(calibration(), GATE_ARMED_TEXT);
    EXPECT_FALSE(window_->calibration_tick_pending());
    EXPECT_TRUE(window_->audio_running());
    EXPECT_TRUE(dialogs_.empty());

    // Mended, the entry's failure leaves the help line.
    type_into("block_size_entry", "256");
    EXPECT_EQ(help(), unheard_calibration_help(cable_in_use(), PLATFORM_CABLE_ADVICE));
    EXPECT_TRUE(armed());
    click("restart_button");
    EXPECT_EQ(calibration(), "Calibrating 30s");
    EXPECT_FALSE(armed());
}

TEST_F(WorkflowWindow, FailedArmLeavesTheWindowUnarmedLikeTheEngine) {
    start_calibration_and_wait_for_countdown();
    type_into("sample_rate_entry", "fast");
    click("arm_button");
    EXPECT_EQ(help(), push_failed_help("Sample rate", "\"fast\" is not a number"));
    EXPECT_FALSE(armed());
    EXPECT_EQ(calibration(), READY_TEXT);
    EXPECT_FALSE(window_->calibration_tick_pending());
    EXPECT_TRUE(window_->audio_running());
    type_into("sample_rate_entry", "48000");
    EXPECT_EQ(help(), RUNNING_UNARMED_HELP_TEXT);
}

TEST_F(WorkflowWindow, TestToneWhileStoppedThenStartWaitsForIt) {
    click("test_button");
    click("start_button");
    EXPECT_TRUE(dialogs_.empty()) << dialogs_.front();
    EXPECT_TRUE(window_->audio_running());
    // While running the tone is mixed into the stream.
    click("test_button");
    EXPECT_TRUE(dialogs_.empty());
    EXPECT_TRUE(window_->audio_running());
}

#ifndef _WIN32
// Power of one frequency in a recording (the Goertzel recurrence).
double power_at(const std::vector<float>& x, double freq_hz) {
    const double w = 2.0 * std::numbers::pi * freq_hz / testing::SERVER_RATE;
    double s1 = 0.0;
    double s2 = 0.0;
    for (const float sample : x) {
        const double s0 = sample + 2.0 * std::cos(w) * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    return s1 * s1 + s2 * s2 - 2.0 * std::cos(w) * s1 * s2;
}

// The Sample rate entry takes effect at the next start: a tone made for it
// would play 880 Hz x 48000 / 44100 = 958 Hz on the running 48 kHz stream.
TEST_F(WorkflowWindow, TestToneWhileRunningIsMadeForTheStreamNotThePendingSampleRate) {
    click("start_button");
    ASSERT_TRUE(window_->audio_running()) << (dialogs_.empty() ? "" : dialogs_.front().message);
    ASSERT_NE(child<QComboBox>("output_combo")->currentText().indexOf("Speakers"), -1);
    type_into("sample_rate_entry", "44100");
    const std::filesystem::path directory = testing::scratch_directory("tone_at_the_stream_rate");
    {
        testing::Probe probe(directory / "speakers.wav", {std::string(testing::SPEAKERS_NODE) + ":monitor_FL"});
        run_for(200ms);
        click("test_button");
        EXPECT_TRUE(dialogs_.empty()) << dialogs_.front();
        run_for(1200ms);
        probe.stop();
    }
    const std::vector<float> heard = testing::read_wav(directory / "speakers.wav").channel(0);
    const double at_stream_rate = power_at(heard, 880.0);
    EXPECT_GT(at_stream_rate, 1.0) << "the tone never reached the speakers";
    EXPECT_GT(at_stream_rate, 100.0 * power_at(heard, 880.0 * 48000.0 / 44100.0));
}
#endif

TEST_F(WorkflowWindow, StreamThatStopsByItselfLeavesTheWindowStopped) {
    start_calibration_and_wait_for_countdown();
    arm_now();
    {
        const testing::ServerPause pause;
        ASSERT_TRUE(run_until([&] { return help().starts_with("Audio stopped by itself ("); }, 5s)) << help();
        EXPECT_NE(help().find("no audio arrived"), std::string::npos) << help();
        EXPECT_FALSE(window_->audio_running());
        EXPECT_FALSE(armed());
        EXPECT_EQ(calibration(), READY_TEXT);
        EXPECT_EQ(state(), STOPPED_TEXT);
        EXPECT_FALSE(window_->calibration_tick_pending());
        EXPECT_EQ(window_->texts().meter_text.get(), INITIAL_METER_TEXT);
        EXPECT_FALSE(window_->spectrum_panel()->model().last_meter());
    }
    // With the server running again, Start Calibration closes the dead
    // stream and starts a new one.
    click("start_button");
    EXPECT_TRUE(dialogs_.empty()) << dialogs_.front();
    EXPECT_TRUE(window_->audio_running());
    EXPECT_EQ(calibration(), "Calibrating 30s");
}

}  // namespace
}  // namespace hushkeel
