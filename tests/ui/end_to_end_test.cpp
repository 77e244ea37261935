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

// The normal audio is about -29 dB RMS, the tone -9 dB: blocks over this
// carry one of them.
constexpr double AUDIBLE_RMS_DB = -40.0;
// Normal audio comes out no more than a few decibels down. A busy machine
// chops it (a player that misses its turn leaves gaps, and under Wine the
// MME layer drops and repeats blocks), and the gate may trim the clicks
// that makes: no listener hears that.
constexpr double NORMAL_MAX_CUT_DB = 3.0;
// The tone comes out at least this far down.
constexpr double DEEP_CUT_DB = 20.0;
// Blocks of 256 frames at 48 kHz: half a second of them, and a whole one.
constexpr int HALF_SECOND_BLOCKS = 94;
constexpr int SECOND_BLOCKS = 188;

double power(double db) { return std::pow(10.0, db / 10.0); }

// What the listener heard while one clip played, from every block the window
// took from the audio. Levels are compared over the whole clip, not block by
// block: a block comes out a look-ahead after it went in, and a gap a busy
// machine left in the input is heard a look-ahead later too. (A busy machine
// may also drop meters the window was too late to take, never change one.)
struct Heard {
    // Whether what comes out once the clip no longer reaches the gate counts
    // too: the delayed audio still holds its last look-ahead.
    bool through_the_end = true;
    int audible_blocks = 0;
    // Blocks in a row, to the last one, in which no clip reached the gate.
    int silent_run = 0;
    double energy_in = 0.0;
    double energy_out = 0.0;

    void add(const GateMeter& meter) {
        const bool audible = meter.rms_db > AUDIBLE_RMS_DB;
        audible_blocks += audible ? 1 : 0;
        silent_run = audible ? 0 : silent_run + 1;
        energy_in += power(meter.rms_db);
        if (audible || through_the_end) {
            energy_out += power(meter.output_rms_db);
        }
    }
    // How much louder (or, negative, quieter) the clip came out than it went in.
    [[nodiscard]] double gain_db() const { return 10.0 * std::log10(energy_out / energy_in); }
};

class EndToEnd : public testing::WorkflowWindowTest {
protected:
    std::filesystem::path resource_dir() const override { return HUSHKEEL_SOURCE_DIR; }

    void SetUp() override {
        testing::WorkflowWindowTest::SetUp();
        window_->set_meter_watcher([this](const GateMeter& meter) {
            last_output_db_ = meter.output_rms_db;
            if (heard_ != nullptr) {
                heard_->add(meter);
            }
        });
    }

    void play(const testing::Audio& audio) { player_.play(audio); }

    // Ends the clip and waits until its last block has reached the listener.
    void stop_and_wait_for_silence() {
        player_.stop();
        EXPECT_TRUE(run_until([&] { return last_output_db_ < AUDIBLE_RMS_DB; }, 20s)) << last_output_db_;
    }

    void save_screenshot(const QString& name) {
        QApplication::processEvents();
        QDir().mkpath(HUSHKEEL_SCREENSHOT_DIR);
        EXPECT_TRUE(window_->grab().toImage().save(QStringLiteral(HUSHKEEL_SCREENSHOT_DIR "/") + name, "PNG"));
    }

    std::filesystem::path directory_ = testing::scratch_directory("end_to_end");
    testing::CablePlayer player_{directory_};
    // Where the meters the window takes are noted: nowhere, or what is heard
    // while a clip plays.
    Heard* heard_ = nullptr;
    double last_output_db_ = SILENCE_DB;
    // Every text of the cut line since the test began to watch it.
    std::vector<std::string> cut_lines_;
};

// The depth of the last cut a cuts line names ("Cut 3 times, last 2.1 kHz -28 dB, 4 s ago").
double last_cut_db(const std::string& line) {
    const auto db = line.rfind(" dB,");
    const auto start = line.rfind(' ', db - 1);
    return db == std::string::npos || start == std::string::npos ? 0.0 : std::stod(line.substr(start + 1, db - start - 1));
}

struct Rule {
    const char* button;
    // Whether the rule cuts a sound through its end: the classic rule stops
    // cutting once the tone has left its detector, and the look-ahead's last
    // 80 ms of it come out nearly whole (the tails of docs/benchmarks.md's
    // steady tones).
    bool cuts_through_the_end;
};

const Rule CLASSIC{"classic_protection", false};
const Rule ADAPTIVE{"adaptive_protection", true};

void PrintTo(const Rule& rule, std::ostream* out) { *out << rule.button; }

// Each protection rule, chosen before the start.
class EndToEndUnderEachRule : public EndToEnd, public ::testing::WithParamInterface<Rule> {};

// What a listener hears, whatever glitches a busy machine adds to the audio:
// normal audio passes, the loud tone is cut deeply while it plays, and the
// window says so.
TEST_P(EndToEndUnderEachRule, CalibratesOnNormalAudioArmsAndClampsALoudSustainedTone) {
    child<QRadioButton>(GetParam().button)->click();
    // Longer than any calibration takes; ended below.
    play(testing::normal_audio(30.0));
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

    // Armed on normal audio: half a second of it comes out as it went in.
    Heard normal;
    heard_ = &normal;
    ASSERT_TRUE(run_until([&] { return normal.audible_blocks >= HALF_SECOND_BLOCKS; }, 20s))
        << normal.audible_blocks << " blocks of normal audio heard";
    heard_ = nullptr;
    EXPECT_GT(normal.gain_db(), -NORMAL_MAX_CUT_DB) << "normal audio was cut";
    save_screenshot("window-armed.png");
    stop_and_wait_for_silence();

    // The tone, until a second of silence has followed it.
    Heard tone{.through_the_end = GetParam().cuts_through_the_end};
    window_->texts().cuts_text.observe([this](const std::string& line) { cut_lines_.push_back(line); });
    bool clamp_shown = false;
    heard_ = &tone;
    play(loud_tone(3.0));
    const bool heard = run_until(
        [&] {
            const std::string readout = window_->texts().meter_text.get();
            clamp_shown = clamp_shown || (readout.find("Lock HARD CAP") != std::string::npos &&
                                          readout.find("HARD KILL") != std::string::npos);
            return tone.audible_blocks >= HALF_SECOND_BLOCKS && tone.silent_run >= SECOND_BLOCKS;
        },
        30s);
    heard_ = nullptr;
    ASSERT_TRUE(heard) << tone.audible_blocks << " blocks of the tone heard";
    EXPECT_LT(tone.gain_db(), -DEEP_CUT_DB) << "the tone reached the listener";
    EXPECT_TRUE(clamp_shown) << "the readout never showed the clamp";
    EXPECT_TRUE(window_->audio_running()) << help();
    EXPECT_EQ(calibration(), GATE_ARMED_TEXT);
    EXPECT_TRUE(dialogs_.empty());
    // The cut line counted the tone's cut and named its depth while it
    // lasted; once it has ended, how long ago.
    EXPECT_TRUE(std::ranges::any_of(cut_lines_, [](const std::string& line) {
        return line.starts_with("Cut ") && line.find(" 1.5 kHz ") != std::string::npos && line.ends_with(", now") &&
               last_cut_db(line) < -DEEP_CUT_DB;
    })) << label("cuts_label");
    EXPECT_TRUE(run_until([&] { return label("cuts_label").ends_with(" s ago"); }, 6s)) << label("cuts_label");
    save_screenshot("window-cut.png");
    player_.stop();
}

INSTANTIATE_TEST_SUITE_P(Rules, EndToEndUnderEachRule,
                         ::testing::Values(CLASSIC, ADAPTIVE),
                         [](const ::testing::TestParamInfo<Rule>& rule) {
                             const std::string button = rule.param.button;
                             return button.substr(0, button.find('_'));
                         });

// Protection switched while armed is pushed like a slider: the audio goes on
// with the same gate, so the calibration stays. (A restarted engine, or a new
// gate, would be armed without a calibration and cut nothing.) Each rule then
// clamps the loud tone, which comes out deeply cut.
TEST_F(EndToEnd, SwitchingProtectionWhileArmedKeepsTheAudioAndTheCalibration) {
    play(testing::normal_audio(6.0));
    click("start_button");
    ASSERT_TRUE(dialogs_.empty()) << dialogs_.front();
    ASSERT_TRUE(run_until([&] { return calibration() == GATE_ARMED_TEXT; }, 10s));
    player_.stop();

    const auto readout = [&] { return window_->texts().meter_text.get(); };
    // From the default rule to the other one and back, whichever is the default.
    const Rule& other = child<QRadioButton>(CLASSIC.button)->isChecked() ? ADAPTIVE : CLASSIC;
    const Rule& default_rule = &other == &ADAPTIVE ? CLASSIC : ADAPTIVE;
    for (const Rule& rule : {other, default_rule, other}) {
        SCOPED_TRACE(rule.button);
        ASSERT_TRUE(run_until([&] { return readout().find("Lock none") != std::string::npos; }, 5s)) << readout();
        child<QRadioButton>(rule.button)->click();
        Heard tone{.through_the_end = rule.cuts_through_the_end};
        heard_ = &tone;
        play(loud_tone(3.0));
        bool clamp_shown = false;
        const bool heard = run_until(
            [&] {
                clamp_shown = clamp_shown || readout().find("Lock HARD CAP") != std::string::npos;
                return tone.audible_blocks >= HALF_SECOND_BLOCKS && tone.silent_run >= SECOND_BLOCKS;
            },
            30s);
        heard_ = nullptr;
        ASSERT_TRUE(heard) << tone.audible_blocks << " blocks of the tone heard";
        EXPECT_LT(tone.gain_db(), -DEEP_CUT_DB) << "the tone reached the listener";
        EXPECT_TRUE(clamp_shown) << readout();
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
