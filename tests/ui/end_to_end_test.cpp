// The whole program path: the window on the test server's devices calibrates
// on normal audio played into the cable, arms, and then clamps a loud
// sustained tone, which shows in its meters while the audio keeps running.
#include <QDir>
#include <QRadioButton>
#include <algorithm>
#include <cmath>
#include <numbers>
#include <ranges>

#include "audio/server_playback.h"
#include "ui/workflow_fixture.h"

namespace hushkeel {
namespace {

using namespace std::chrono_literals;

// A loud, sustained, high-pitched tone: a scream stand-in at 1500 Hz.
testing::Audio loud_tone(double seconds) {
    testing::Audio audio{testing::SERVER_RATE, 2, {}};
    const auto frames = static_cast<std::size_t>(seconds * testing::SERVER_RATE);
    for (std::size_t n = 0; n < frames; ++n) {
        const auto sample =
            static_cast<float>(0.5 * std::sin(2 * std::numbers::pi * 1500.0 * static_cast<double>(n) / testing::SERVER_RATE));
        audio.samples.push_back(sample);
        audio.samples.push_back(sample);
    }
    return audio;
}

class EndToEnd : public testing::WorkflowWindowTest {
protected:
    std::filesystem::path resource_dir() const override { return HUSHKEEL_SOURCE_DIR; }

    void play(const testing::Audio& audio) { player_.play(audio); }

    void save_screenshot(const QString& name) {
        QApplication::processEvents();
        QDir().mkpath(HUSHKEEL_SCREENSHOT_DIR);
        EXPECT_TRUE(window_->grab().toImage().save(QStringLiteral(HUSHKEEL_SCREENSHOT_DIR "/") + name, "PNG"));
    }

    std::filesystem::path directory_ = testing::scratch_directory("end_to_end");
    testing::CablePlayer player_{directory_};
};

// The depth of the last cut a cuts line names ("Cut 3 times, last 2.1 kHz -28 dB, 4 s ago").
double last_cut_db(const std::string& line) {
    const auto db = line.rfind(" dB,");
    const auto start = line.rfind(' ', db - 1);
    return db == std::string::npos || start == std::string::npos ? 0.0 : std::stod(line.substr(start + 1, db - start - 1));
}

TEST_F(EndToEnd, CalibratesOnNormalAudioArmsAndClampsALoudSustainedTone) {
    play(testing::normal_audio(6.0));
    click("start_button");
    ASSERT_TRUE(dialogs_.empty()) << dialogs_.front();
    ASSERT_TRUE(window_->audio_running());
    // The meters show the playback arriving through the cable while it learns.
    ASSERT_TRUE(run_until([&] { return state() == PLAYING_TEXT && calibration() != "Calibrating 30s"; }, 5s));
    // Before arming no cut is counted, nor said.
    EXPECT_EQ(label("cuts_label"), "");
    ASSERT_TRUE(run_until([&] { return calibration() == GATE_ARMED_TEXT; }, 10s));
    ASSERT_TRUE(armed());
    // The fast countdown of the test heard under a second, or a little more
    // where every block takes longer (a sanitized build on a busy machine):
    // the help line names a short calibration with what was heard.
    const std::string armed_help = help();
    EXPECT_TRUE(std::ranges::any_of(std::views::iota(0, SHORT_CALIBRATION_SECONDS), [&](int heard_seconds) {
        return armed_help == short_calibration_help(heard_seconds);
    })) << armed_help;
    ASSERT_TRUE(window_->audio_running());
    // Armed on normal audio: nothing is cut.
    run_for(500ms);
    EXPECT_EQ(window_->texts().meter_text.get().find("HARD KILL"), std::string::npos)
        << window_->texts().meter_text.get();
    // Nothing is cut audibly. Under Wine the MME layer drops and repeats a
    // block now and then, and the gate may trim such a glitch by a decibel
    // or two: the line then counts it, shallow.
    const std::string before_tone = label("cuts_label");
    EXPECT_TRUE(before_tone == "No cuts yet" || last_cut_db(before_tone) > -3.0) << before_tone;
    save_screenshot("window-armed.png");
    player_.stop();

    play(loud_tone(4.0));
    std::string readout;
    const bool clamped = run_until(
        [&] {
            readout = window_->texts().meter_text.get();
            return readout.find("Lock HARD CAP") != std::string::npos && readout.find("HARD KILL") != std::string::npos;
        },
        5s);
    EXPECT_TRUE(clamped) << readout;
    EXPECT_TRUE(window_->audio_running()) << help();
    EXPECT_EQ(calibration(), GATE_ARMED_TEXT);
    EXPECT_TRUE(dialogs_.empty());
    // The cut line counts the cut and names its band and depth; once the
    // tone has ended, how long ago.
    EXPECT_TRUE(label("cuts_label").starts_with("Cut ")) << label("cuts_label");
    EXPECT_NE(label("cuts_label"), before_tone);
    player_.stop();
    EXPECT_TRUE(run_until([&] { return label("cuts_label").ends_with(" s ago"); }, 6s)) << label("cuts_label");
    save_screenshot("window-cut.png");
}

// Protection switched while armed is pushed like a slider: the audio goes on
// with the same gate, so the calibration stays. (A restarted engine, or a new
// gate, would be armed without a calibration and cut nothing.) Each rule then
// clamps the loud tone.
TEST_F(EndToEnd, SwitchingProtectionWhileArmedKeepsTheAudioAndTheCalibration) {
    play(testing::normal_audio(6.0));
    click("start_button");
    ASSERT_TRUE(dialogs_.empty()) << dialogs_.front();
    ASSERT_TRUE(run_until([&] { return calibration() == GATE_ARMED_TEXT; }, 10s));
    player_.stop();

    const auto readout = [&] { return window_->texts().meter_text.get(); };
    for (const char* choice : {"classic_protection", "adaptive_protection", "classic_protection"}) {
        SCOPED_TRACE(choice);
        ASSERT_TRUE(run_until([&] { return readout().find("Lock none") != std::string::npos; }, 5s)) << readout();
        child<QRadioButton>(choice)->click();
        play(loud_tone(3.0));
        EXPECT_TRUE(run_until([&] { return readout().find("Lock HARD CAP") != std::string::npos; }, 5s)) << readout();
        player_.stop();
        EXPECT_TRUE(window_->audio_running());
        EXPECT_TRUE(armed());
        EXPECT_EQ(calibration(), GATE_ARMED_TEXT);
    }
    EXPECT_TRUE(dialogs_.empty());
    player_.stop();
}

}  // namespace
}  // namespace hushkeel
