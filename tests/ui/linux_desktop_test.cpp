// The window on a Linux desktop's audio server without a virtual cable (the
// test server started without "CABLE Output"): it offers to make one, routes
// a player's audio through it to the speakers, and removes it when it
// closes; and it keeps the picked devices by name when a player starting up
// shifts the server's device numbers.
#include <QComboBox>
#include <QPushButton>
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <ranges>
#include <sstream>
#include <thread>
#include <utility>

#include "desktop/command.h"
#include "audio/device_catalogue.h"
#include "audio/server_support.h"
#include "audio/signal_alignment.h"
#include "desktop/virtual_cable.h"
#include "ui/control_variables.h"
#include "ui/routing.h"
#include "ui/workflow_fixture.h"

namespace hushkeel {
namespace {

using namespace std::chrono_literals;

const std::string SPEAKERS_LEFT = std::string(testing::SPEAKERS_NODE) + ":monitor_FL";
const std::string CABLE_LEFT = std::string(VIRTUAL_CABLE_SINK) + ":monitor_FL";

CommandResult pactl(const std::vector<std::string>& arguments) {
    std::vector<std::string> command{"pactl"};
    command.insert(command.end(), arguments.begin(), arguments.end());
    return run_command(command, 5s);
}

// How many sinks of the virtual cable's name the server has.
int cable_sinks() {
    const CommandResult sinks = pactl({"list", "short", "sinks"});
    EXPECT_EQ(sinks.status, 0) << sinks.err;
    int count = 0;
    std::istringstream lines(sinks.out);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index;
        std::string name;
        std::getline(fields, index, '\t');
        std::getline(fields, name, '\t');
        count += name == VIRTUAL_CABLE_SINK ? 1 : 0;
    }
    return count;
}

// The server's default output.
std::string default_sink() {
    const CommandResult answer = pactl({"get-default-sink"});
    EXPECT_EQ(answer.status, 0) << answer.err;
    return answer.out.substr(0, answer.out.find('\n'));
}

void set_default_sink(const std::string& sink) {
    const CommandResult set = pactl({"set-default-sink", sink});
    ASSERT_EQ(set.status, 0) << set.err;
}

// The sink each playback stream plays to, by the stream's index.
std::map<std::string, std::string> sinks_of_streams() {
    std::map<std::string, std::string> sink_names;
    std::istringstream sinks(pactl({"list", "short", "sinks"}).out);
    for (std::string line; std::getline(sinks, line);) {
        std::istringstream fields(line);
        std::string index;
        std::string name;
        std::getline(fields, index, '\t');
        std::getline(fields, name, '\t');
        sink_names[index] = name;
    }
    std::map<std::string, std::string> streams;
    std::istringstream inputs(pactl({"list", "short", "sink-inputs"}).out);
    for (std::string line; std::getline(inputs, line);) {
        std::istringstream fields(line);
        std::string index;
        std::string sink;
        std::getline(fields, index, '\t');
        std::getline(fields, sink, '\t');
        streams[index] = sink_names[sink];
    }
    return streams;
}

std::string read_file(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The cable a crashed run leaves behind: made in the server and never removed.
void leave_a_cable_behind() {
    const CommandResult made = pactl({"load-module", "module-null-sink", "sink_name=hushkeel_cable",
                                      "sink_properties='device.description=\"Hushkeel Cable\"'"});
    ASSERT_EQ(made.status, 0) << made.err;
}

// A sink of the test's own, as USB headphones are, removed when it goes out
// of scope or by remove().
class PluggedSink {
public:
    PluggedSink(const std::string& name, const std::string& description) {
        const CommandResult made = pactl({"load-module", "module-null-sink", "sink_name=" + name,
                                          "sink_properties='device.description=\"" + description + "\"'"});
        EXPECT_EQ(made.status, 0) << made.err;
        module_ = made.out.substr(0, made.out.find('\n'));
    }
    ~PluggedSink() { remove(); }
    PluggedSink(const PluggedSink&) = delete;
    PluggedSink& operator=(const PluggedSink&) = delete;

    void remove() {
        if (!module_.empty()) {
            EXPECT_EQ(pactl({"unload-module", std::exchange(module_, {})}).status, 0);
        }
    }

private:
    std::string module_;
};

class LinuxDesktop : public testing::WorkflowWindowTest {
protected:
    void SetUp() override {
        // A cable an earlier test left is taken over and removed at once.
        (void)VirtualCable::adopt();
        WorkflowWindowTest::SetUp();
        // A calibration that lasts: the audio passes unchanged while the test listens.
        window_->set_calibration_tick_ms(CALIBRATION_TICK_MS);
    }

    // Closes the window and opens a new one, as a new run of the program.
    void reopen() {
        WorkflowWindowTest::TearDown();
        WorkflowWindowTest::SetUp();
        window_->set_calibration_tick_ms(CALIBRATION_TICK_MS);
    }

    QPushButton* cable_button() { return child<QPushButton>("cable_button"); }
    std::string input() { return child<QComboBox>("input_combo")->currentText().toStdString(); }
    std::string output() { return child<QComboBox>("output_combo")->currentText().toStdString(); }
    std::vector<std::string> inputs() {
        std::vector<std::string> labels;
        auto* combo = child<QComboBox>("input_combo");
        for (int i = 0; i < combo->count(); ++i) {
            labels.push_back(combo->itemText(i).toStdString());
        }
        return labels;
    }

    void TearDown() override {
        WorkflowWindowTest::TearDown();
        // What a failed test may have left: the runtime folder, the default, the record.
        setenv("XDG_RUNTIME_DIR", runtime_dir_.c_str(), 1);
        unsetenv("PULSE_SERVER");
        set_default_sink(std::string(testing::SPEAKERS_NODE));
        std::filesystem::remove(record());
        (void)VirtualCable::adopt();
    }

    // A player that plays silence into a sink of its choice, as a browser
    // whose user picked the speakers.
    testing::BackgroundProgram player(std::string_view sink) {
        testing::write_wav(directory_ / "silence.wav",
                           testing::Audio{testing::SERVER_RATE, 2, std::vector<float>(30 * testing::SERVER_RATE, 0.0F)});
        return testing::BackgroundProgram(
            {"pw-play", "--target", std::string(sink), (directory_ / "silence.wav").string()});
    }

    // Music played to the desktop's default output, as a player with no
    // output of its own plays: noise, every block unlike every other.
    testing::BackgroundProgram music() {
        constexpr std::size_t frames = 60 * testing::SERVER_RATE;
        testing::write_wav(directory_ / "music.wav",
                           testing::interleave({testing::noise(frames, 3), testing::noise(frames, 4)}));
        return testing::BackgroundProgram({"pw-play", (directory_ / "music.wav").string()});
    }

    // Whether what arrives in the cable comes out of `sink` through Hushkeel:
    // a block recorded at the cable's monitor reappears at the sink's monitor
    // a look-ahead later. Listens in spells of 2 s until it is heard, a few
    // at most, with the window's events going on.
    bool plays_the_cable_to(std::string_view sink) {
        for (int spell = 0; spell < 5; ++spell) {
            testing::Audio probe;
            {
                testing::Probe recording(directory_ / "probe.wav", {CABLE_LEFT, std::string(sink) + ":monitor_FL"});
                run_for(2s);
                recording.stop();
                probe = testing::read_wav(directory_ / "probe.wav");
            }
            if (testing::came_through(probe.channel(0), probe.channel(1), testing::LOOKAHEAD_FRAMES,
                                      testing::LOOKAHEAD_FRAMES + testing::STREAM_LATENCY_MAX)) {
                return true;
            }
        }
        return false;
    }

    std::string protect_button_text() { return child<QPushButton>("protect_button")->text().toStdString(); }

    // The player's stream: the one stream the server plays.
    static std::string the_stream() {
        std::string stream;
        EXPECT_TRUE(run_until([&] { return sinks_of_streams().size() == 1; }, 5s)) << "the player did not start";
        const auto streams = sinks_of_streams();
        return streams.empty() ? std::string() : streams.begin()->first;
    }

    static bool plays_into(const std::string& stream, std::string_view sink) {
        return run_until([&] { return sinks_of_streams()[stream] == sink; }, 3s);
    }

    std::filesystem::path record() const { return std::filesystem::path(runtime_dir_) / "hushkeel-protection"; }

    static bool default_becomes(std::string_view sink) {
        return run_until([&] { return default_sink() == sink; }, 3s);
    }

    const std::string runtime_dir_ = std::getenv("XDG_RUNTIME_DIR");

    std::filesystem::path directory_ =
        testing::scratch_directory(::testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(LinuxDesktop, AVirtualCableMadeOnRequestCarriesAPlayerToTheSpeakersAndGoesAtClose) {
    ASSERT_EQ(cable_sinks(), 0);
    for (const std::string& label : inputs()) {
        ASSERT_FALSE(looks_like_cable(label)) << label;
    }
    ASSERT_FALSE(cable_button()->isHidden()) << "no input looks like a cable, yet no cable is offered";

    cable_button()->click();
    ASSERT_TRUE(dialogs_.empty()) << dialogs_.front();
    EXPECT_EQ(cable_sinks(), 1);
    EXPECT_EQ(label_without_index(input()), "Hushkeel Cable (JACK)");
    EXPECT_EQ(label_without_index(output()), "Speakers (JACK)");
    EXPECT_EQ(help(), CABLE_READY_HELP);
    EXPECT_TRUE(cable_button()->isHidden());

    click("start_button");
    ASSERT_TRUE(dialogs_.empty()) << dialogs_.front();
    ASSERT_TRUE(window_->audio_running());
    run_for(300ms);
    // A player plays into the cable; the speakers get it a look-ahead later, unchanged.
    testing::write_wav(directory_ / "noise.wav",
                       testing::interleave({testing::noise(testing::SERVER_RATE, 1),
                                            testing::noise(testing::SERVER_RATE, 2)}));
    testing::Audio probe;
    {
        testing::Probe recording(directory_ / "probe.wav", {CABLE_LEFT, SPEAKERS_LEFT});
        testing::play_into_sink(VIRTUAL_CABLE_SINK, directory_ / "noise.wav");
        // The look-ahead's tail still has to come out.
        std::this_thread::sleep_for(400ms);
        recording.stop();
        probe = testing::read_wav(directory_ / "probe.wav");
    }
    testing::expect_came_through(probe.channel(0), probe.channel(1), testing::LOOKAHEAD_FRAMES,
                                 testing::LOOKAHEAD_FRAMES + testing::STREAM_LATENCY_MAX);
    EXPECT_TRUE(window_->audio_running());

    window_->close();
    EXPECT_EQ(cable_sinks(), 0) << "the cable outlived the window";
}

// Without a cable, the speakers' own monitor is never preselected for the
// speakers: another sink's monitor may serve, and with nothing else the
// input stays empty and the help line says to make the cable.
TEST_F(LinuxDesktop, NoInputIsPreselectedThatRecordsTheOutput) {
    struct Case {
        const char* what;
        std::vector<std::string> offered;
        std::string input;  // device name; empty: none
        std::string output;
    };
    const std::string speakers(testing::SPEAKERS_DEVICE);
    // All of the server's sinks: one of the others' monitors.
    EXPECT_EQ(device_name_of_label(output()), speakers);
    EXPECT_FALSE(input().empty());
    EXPECT_FALSE(records_the_output(input(), output())) << input();
    for (const Case& c : std::vector<Case>{
             {"only the speakers", {speakers}, "", ""},
             {"a second sink", {speakers, "Headphones"}, "Headphones", speakers},
             {"the cable", {speakers, "Headphones", std::string(VIRTUAL_CABLE_NAME)}, std::string(VIRTUAL_CABLE_NAME),
              speakers},
         }) {
        SCOPED_TRACE(c.what);
        window_->set_device_source(offering_only(c.offered));
        if (c.input == VIRTUAL_CABLE_NAME) {
            cable_button()->click();
            ASSERT_TRUE(dialogs_.empty()) << dialogs_.front();
        } else {
            click("refresh_button");
        }
        EXPECT_EQ(device_name_of_label(input()), c.input);
        EXPECT_EQ(device_name_of_label(output()), c.output);
        if (c.input.empty()) {
            EXPECT_EQ(help(), CABLE_NEEDED_HELP);
            EXPECT_FALSE(cable_button()->isHidden());
            click("start_button");
            ASSERT_EQ(dialogs_.size(), 1U);
            EXPECT_EQ(dialogs_[0].message, "Choose both an input and an output device.");
            dialogs_.clear();
        }
    }
}

// Two outputs and no cable: the other output's recording side is
// preselected, and nothing a player plays arrives there. The help line says
// the input is not a cable while calibrating, and the countdown does not
// arm on its silence but names it and what to check.
TEST_F(LinuxDesktop, ACalibrationOnAnotherOutputsSilenceSaysItIsNoCableAndDoesNotArm) {
    window_->set_device_source(offering_only({std::string(testing::SPEAKERS_DEVICE), "Headphones"}));
    click("refresh_button");
    ASSERT_EQ(device_name_of_label(input()), "Headphones");
    window_->set_calibration_tick_ms(TICK_MS);
    click("start_button");
    ASSERT_TRUE(window_->audio_running()) << (dialogs_.empty() ? "" : dialogs_.front().message);
    const InputInUse headphones{"Headphones", false, false};
    EXPECT_EQ(help(), with_input_note(countdown_begin_help(CALIBRATION_SECONDS), headphones,
                                      CableAdvice::protect_all_playback));
    const std::string nothing_arriving = nothing_arriving_help(headphones, CableAdvice::protect_all_playback);
    EXPECT_NE(nothing_arriving.find("Nothing is arriving from \"Headphones\""), std::string::npos);
    ASSERT_TRUE(run_until([&] { return help() == nothing_arriving; },
                          std::chrono::milliseconds(10 * TICK_MS * CALIBRATION_SECONDS)))
        << help();
    EXPECT_FALSE(armed());
    EXPECT_TRUE(window_->calibration_tick_pending());
    EXPECT_TRUE(calibration().starts_with("Calibrating ")) << calibration();
}

// "Protect all playback" takes the desktop's default output and what plays
// there into the cable, with the user's default as the program's output, and
// gives both back when the window closes.
TEST_F(LinuxDesktop, ProtectingAllPlaybackTakesTheDefaultAndTheStreamsAndGivesThemBack) {
    const std::string speakers(testing::SPEAKERS_NODE);
    for (const std::string& users_default : {speakers, std::string("hushkeel-headphones")}) {
        SCOPED_TRACE(users_default);
        set_default_sink(users_default);
        reopen();
        const testing::BackgroundProgram playing = player(speakers);
        const std::string stream = the_stream();
        ASSERT_TRUE(plays_into(stream, speakers));
        EXPECT_EQ(cable_sinks(), 0);

        ASSERT_FALSE(child<QPushButton>("protect_button")->isHidden());
        click("protect_button");
        ASSERT_TRUE(dialogs_.empty()) << dialogs_.front();
        EXPECT_EQ(cable_sinks(), 1);
        EXPECT_TRUE(default_becomes(VIRTUAL_CABLE_SINK)) << default_sink();
        EXPECT_TRUE(plays_into(stream, VIRTUAL_CABLE_SINK)) << sinks_of_streams()[stream];
        EXPECT_TRUE(std::filesystem::exists(record()));
        EXPECT_EQ(label_without_index(input()), "Hushkeel Cable (JACK)");
        const std::string output_name = users_default == speakers ? "Speakers" : "Headphones";
        EXPECT_EQ(device_name_of_label(output()), output_name);
        EXPECT_EQ(help(), protecting_help(output_name, 0, CALIBRATION_SECONDS));
        EXPECT_EQ(protect_button_text(), STOP_PROTECTING_TEXT);
        EXPECT_EQ(child<QPushButton>("test_button")->text(), "Test Hushkeel Cable");
        // The click started the audio: no Start Calibration is needed.
        ASSERT_TRUE(window_->audio_running());
        run_for(300ms);
        // A player started now, with no output of its own, lands in the cable;
        // the user's output gets it a look-ahead later, once: Hushkeel's own
        // stream plays there, not into the cable.
        testing::write_wav(directory_ / "noise.wav",
                           testing::interleave({testing::noise(testing::SERVER_RATE, 1),
                                                testing::noise(testing::SERVER_RATE, 2)}));
        testing::Audio probe;
        {
            testing::Probe recording(directory_ / "probe.wav", {CABLE_LEFT, users_default + ":monitor_FL"});
            ASSERT_EQ(testing::run_program({"pw-play", (directory_ / "noise.wav").string()}, 20s), 0);
            // The look-ahead's tail still has to come out.
            std::this_thread::sleep_for(400ms);
            recording.stop();
            probe = testing::read_wav(directory_ / "probe.wav");
        }
        testing::expect_came_through(probe.channel(0), probe.channel(1), testing::LOOKAHEAD_FRAMES,
                                     testing::LOOKAHEAD_FRAMES + testing::STREAM_LATENCY_MAX);
        EXPECT_FALSE(testing::came_through(probe.channel(0), probe.channel(0), testing::LOOKAHEAD_FRAMES,
                                           testing::LOOKAHEAD_FRAMES + testing::STREAM_LATENCY_MAX))
            << "Hushkeel plays back into the cable: an echo";

        window_->close();
        EXPECT_TRUE(default_becomes(users_default)) << default_sink();
        EXPECT_TRUE(plays_into(stream, speakers)) << sinks_of_streams()[stream];
        EXPECT_FALSE(std::filesystem::exists(record()));
        EXPECT_EQ(cable_sinks(), 0);
    }
}

// Ctrl-C in the terminal and a plain kill close the program as its window's
// close button does: the default output and the streams come back.
TEST_F(LinuxDesktop, TheProgramGivesThePlaybackBackOnCtrlCAndOnSigterm) {
    const std::string speakers(testing::SPEAKERS_NODE);
    const testing::BackgroundProgram playing = player(speakers);
    const std::string stream = the_stream();
    const testing::BackgroundProgram playing_music = music();
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal);
        testing::BackgroundProgram program({HUSHKEEL_PROGRAM, "--protect-all-playback"});
        ASSERT_TRUE(run_until([] { return default_sink() == VIRTUAL_CABLE_SINK; }, 10s)) << "the program did not protect";
        ASSERT_TRUE(plays_into(stream, VIRTUAL_CABLE_SINK));
        // Started at login with the option, nobody clicks anything: the desktop plays on.
        EXPECT_TRUE(plays_the_cable_to(speakers)) << "the speakers do not play what plays into the cable";
        EXPECT_EQ(program.stop(signal), 0);
        EXPECT_TRUE(default_becomes(speakers)) << default_sink();
        EXPECT_TRUE(plays_into(stream, speakers)) << sinks_of_streams()[stream];
        EXPECT_FALSE(std::filesystem::exists(record()));
        EXPECT_EQ(cable_sinks(), 0);
    }
}

// One click protects: the music playing goes on at once through the cable to
// the speakers, the gate arms once the countdown has run on it, and Stop
// protecting gives the desktop its output back while the window runs on.
TEST_F(LinuxDesktop, ProtectingPlaysAtOnceArmsWithoutAnotherClickAndStopsOnRequest) {
    const std::string speakers(testing::SPEAKERS_NODE);
    const testing::BackgroundProgram playing = music();
    const std::string stream = the_stream();
    ASSERT_TRUE(plays_into(stream, speakers));
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round == 0 ? "first protection" : "protecting again");
        window_->set_calibration_tick_ms(CALIBRATION_TICK_MS);
        ASSERT_EQ(protect_button_text(), PROTECT_ALL_TEXT);
        click("protect_button");
        ASSERT_TRUE(dialogs_.empty()) << dialogs_.front();
        ASSERT_EQ(default_sink(), VIRTUAL_CABLE_SINK);
        ASSERT_TRUE(plays_into(stream, VIRTUAL_CABLE_SINK)) << sinks_of_streams()[stream];
        // The audio runs by the time the streams are in the cable, calibrating.
        EXPECT_TRUE(window_->audio_running());
        EXPECT_TRUE(window_->calibration_tick_pending());
        EXPECT_EQ(calibration(), calibrating_text(CALIBRATION_SECONDS));
        EXPECT_EQ(help(), protecting_help("Speakers", 0, CALIBRATION_SECONDS));
        EXPECT_EQ(protect_button_text(), STOP_PROTECTING_TEXT);
        EXPECT_TRUE(plays_the_cable_to(speakers)) << "the speakers do not play the music";

        // The rest of the countdown, sped up: it arms on what played.
        window_->set_calibration_tick_ms(TICK_MS);
        ASSERT_TRUE(run_until([&] { return calibration() == GATE_ARMED_TEXT; }, 10s)) << help();
        EXPECT_TRUE(armed());
        const std::string armed_help = help();
        EXPECT_TRUE(armed_help == ARMED_HELP_TEXT ||
                    std::ranges::any_of(std::views::iota(0, SHORT_CALIBRATION_SECONDS), [&](int heard_seconds) {
                        return armed_help == short_calibration_help(heard_seconds);
                    }))
            << armed_help;
        EXPECT_TRUE(window_->audio_running());

        click("protect_button");
        ASSERT_TRUE(dialogs_.empty()) << dialogs_.front();
        EXPECT_EQ(default_sink(), speakers);
        EXPECT_TRUE(plays_into(stream, speakers)) << sinks_of_streams()[stream];
        EXPECT_FALSE(std::filesystem::exists(record()));
        EXPECT_EQ(help(), stopped_protecting_help("Speakers"));
        EXPECT_EQ(protect_button_text(), PROTECT_ALL_TEXT);
        EXPECT_TRUE(window_->isVisible());
        EXPECT_TRUE(window_->audio_running()) << "the window stopped with the protection";
    }
}

// While all playback is protected the desktop plays only through Hushkeel: a
// refresh and a new output keep the audio passing, an input other than the
// cable gives the desktop its default output back, and so does a refresh
// after which the cable cannot be played.
TEST_F(LinuxDesktop, WhileProtectingTheDesktopNeverFallsSilent) {
    const std::string speakers(testing::SPEAKERS_NODE);
    const std::string headphones = "hushkeel-headphones";
    const testing::BackgroundProgram playing = music();
    const std::string stream = the_stream();
    const auto protect = [&] {
        click("protect_button");
        ASSERT_TRUE(dialogs_.empty()) << dialogs_.front();
        ASSERT_EQ(default_sink(), VIRTUAL_CABLE_SINK);
        ASSERT_TRUE(window_->audio_running());
    };
    const auto given_back = [&] {
        EXPECT_EQ(default_sink(), speakers);
        EXPECT_TRUE(plays_into(stream, speakers)) << sinks_of_streams()[stream];
        EXPECT_FALSE(std::filesystem::exists(record()));
        EXPECT_EQ(protect_button_text(), PROTECT_ALL_TEXT);
    };
    protect();

    click("refresh_button");
    EXPECT_TRUE(window_->audio_running());
    EXPECT_EQ(help(), protection_restarted_help("Devices refreshed", "Speakers"));
    EXPECT_EQ(default_sink(), VIRTUAL_CABLE_SINK);
    EXPECT_TRUE(plays_the_cable_to(speakers));

    auto* outputs = child<QComboBox>("output_combo");
    int entry = 0;
    while (entry < outputs->count() &&
           device_name_of_label(outputs->itemText(entry).toStdString()) != "Headphones") {
        ++entry;
    }
    ASSERT_LT(entry, outputs->count());
    pick("output_combo", entry);
    ASSERT_TRUE(dialogs_.empty()) << dialogs_.front();
    EXPECT_TRUE(window_->audio_running());
    EXPECT_EQ(help(), protection_restarted_help("Route changed", "Headphones"));
    EXPECT_EQ(default_sink(), VIRTUAL_CABLE_SINK);
    EXPECT_TRUE(plays_the_cable_to(headphones));

    // Hushkeel would no longer hear the cable: it gives the desktop its output back.
    pick_another_input();
    ASSERT_TRUE(dialogs_.empty()) << dialogs_.front();
    EXPECT_EQ(help(), protection_left_help(device_name_of_label(input()), "Speakers"));
    EXPECT_TRUE(window_->audio_running());
    given_back();

    // A refresh that no longer offers the cable: nothing could play it.
    protect();
    window_->set_device_source(offering_only({std::string(testing::SPEAKERS_DEVICE), "Headphones"}));
    click("refresh_button");
    EXPECT_FALSE(window_->audio_running());
    EXPECT_EQ(help(),
              protection_given_back_help("the audio server no longer lists \"Hushkeel Cable\"", "Speakers"));
    given_back();
    EXPECT_EQ(cable_sinks(), 0) << "a cable that nothing plays outlived the protection";
}

// The default output comes back only through the audio server: while it does
// not answer, protection stays and the help line says how to get the output
// back; once it answers, the audio starts again by itself.
TEST_F(LinuxDesktop, ProtectionStaysWhileTheServerCannotGiveTheOutputBack) {
    const std::string speakers(testing::SPEAKERS_NODE);
    const testing::BackgroundProgram playing = music();
    const std::string stream = the_stream();
    click("protect_button");
    ASSERT_TRUE(dialogs_.empty()) << dialogs_.front();
    setenv("PULSE_SERVER", "unix:/nonexistent/native", 1);

    click("protect_button");
    EXPECT_EQ(help(), protection_kept_help("Hushkeel still protects all playback.", "Speakers"));
    EXPECT_EQ(protect_button_text(), STOP_PROTECTING_TEXT);
    EXPECT_TRUE(window_->audio_running());
    // A refresh after which the cable cannot be played, with nobody to give the output back.
    window_->set_device_source(offering_only({std::string(testing::SPEAKERS_DEVICE), "Headphones"}));
    click("refresh_button");
    EXPECT_EQ(help(), protection_kept_help(protection_event("The audio did not start again on \"Hushkeel Cable\"",
                                                            "the audio server no longer lists \"Hushkeel Cable\""
                                                            ".") + ".",
                                           "Speakers"));
    EXPECT_EQ(protect_button_text(), STOP_PROTECTING_TEXT);

    // Once the server answers and the cable is there again, the audio starts again by itself.
    unsetenv("PULSE_SERVER");
    EXPECT_EQ(default_sink(), VIRTUAL_CABLE_SINK);
    EXPECT_TRUE(std::filesystem::exists(record()));
    window_->set_device_source(
        offering_only({std::string(testing::SPEAKERS_DEVICE), "Headphones", std::string(VIRTUAL_CABLE_NAME)}));
    const std::string restarted = protection_restarted_help("The audio server answers again", "Speakers");
    ASSERT_TRUE(run_until([&] { return help() == restarted; }, 10s)) << help();
    EXPECT_TRUE(window_->audio_running());
    EXPECT_TRUE(plays_the_cable_to(speakers));
    click("protect_button");
    EXPECT_EQ(help(), stopped_protecting_help("Speakers"));
    EXPECT_EQ(default_sink(), speakers);
    EXPECT_TRUE(plays_into(stream, speakers)) << sinks_of_streams()[stream];
    EXPECT_FALSE(std::filesystem::exists(record()));
}

// Headphones unplugged while they play the cable: their stream plays on into
// nothing, so the window notices the output gone and plays the cable to
// the speakers instead.
TEST_F(LinuxDesktop, AnOutputThatGoesAwayWhileProtectingIsReplacedByAnother) {
    PluggedSink headphones("usb_headphones", "USB Headphones");
    set_default_sink("usb_headphones");
    reopen();
    const testing::BackgroundProgram playing = music();
    ASSERT_FALSE(the_stream().empty());
    click("protect_button");
    ASSERT_TRUE(dialogs_.empty()) << dialogs_.front();
    ASSERT_EQ(device_name_of_label(output()), "USB Headphones");
    ASSERT_TRUE(window_->audio_running());

    headphones.remove();
    const std::string restarted = protection_restarted_help("\"USB Headphones\" went away", "Speakers");
    ASSERT_TRUE(run_until([&] { return help() == restarted; }, 10s)) << help();
    EXPECT_TRUE(window_->audio_running());
    EXPECT_EQ(default_sink(), VIRTUAL_CABLE_SINK);
    EXPECT_TRUE(plays_the_cable_to(testing::SPEAKERS_NODE)) << "the speakers do not play the music";
}

// A program killed while it protected leaves the cable the default; the next
// start gives the recorded default and the streams back and takes the cable
// over rather than making a second. A start while it still runs leaves all
// that to it.
TEST_F(LinuxDesktop, AfterACrashTheNextStartGivesThePlaybackBack) {
    const std::string headphones = "hushkeel-headphones";
    set_default_sink(headphones);
    const testing::BackgroundProgram playing = player(headphones);
    const std::string stream = the_stream();
    {
        testing::BackgroundProgram program({HUSHKEEL_PROGRAM, "--protect-all-playback"});
        ASSERT_TRUE(run_until([] { return default_sink() == VIRTUAL_CABLE_SINK; }, 10s)) << "the program did not protect";
        ASSERT_TRUE(plays_into(stream, VIRTUAL_CABLE_SINK));
        // A second start while it runs leaves its protection and its cable
        // alone, also when it closes.
        reopen();
        EXPECT_NE(help(), recovered_help("Headphones"));
        EXPECT_TRUE(label_names_virtual_cable(input())) << input();
        const std::string first_record = read_file(record());
        click("protect_button");
        ASSERT_EQ(dialogs_.size(), 1U);
        EXPECT_EQ(dialogs_[0], (testing::Dialog{std::string(PROTECT_FAILED_TITLE),
                                                "Another Hushkeel protects all playback already: use its window, or "
                                                "close it and try again."}));
        EXPECT_EQ(read_file(record()), first_record) << "the first one's record was replaced";
        window_->close();
        EXPECT_EQ(default_sink(), VIRTUAL_CABLE_SINK);
        EXPECT_EQ(sinks_of_streams()[stream], VIRTUAL_CABLE_SINK);
        EXPECT_TRUE(std::filesystem::exists(record()));
        EXPECT_EQ(cable_sinks(), 1) << "the second start removed the first one's cable";
        EXPECT_EQ(program.stop(SIGKILL), 128 + SIGKILL);
    }
    EXPECT_EQ(default_sink(), VIRTUAL_CABLE_SINK);
    EXPECT_TRUE(std::filesystem::exists(record()));

    reopen();
    EXPECT_TRUE(default_becomes(headphones)) << default_sink();
    EXPECT_TRUE(plays_into(stream, headphones)) << sinks_of_streams()[stream];
    EXPECT_FALSE(std::filesystem::exists(record()));
    EXPECT_EQ(help(), recovered_help("Headphones"));
    EXPECT_EQ(cable_sinks(), 1);
    EXPECT_TRUE(label_names_virtual_cable(input())) << input();
    click("protect_button");
    EXPECT_EQ(cable_sinks(), 1) << "a second cable";
    window_->close();
    EXPECT_EQ(cable_sinks(), 0);
    EXPECT_TRUE(default_becomes(headphones)) << default_sink();
}

// Without a private runtime folder the default output could not be given back
// after a crash, so it is not taken.
TEST_F(LinuxDesktop, WithoutARuntimeFolderProtectionIsRefused) {
    const std::string runtime = std::getenv("XDG_RUNTIME_DIR");
    setenv("PULSE_SERVER", ("unix:" + runtime + "/pulse/native").c_str(), 1);
    for (const char* folder : {static_cast<const char*>(nullptr), "relative/folder", "/tmp"}) {
        SCOPED_TRACE(folder == nullptr ? "unset" : folder);
        if (folder == nullptr) {
            unsetenv("XDG_RUNTIME_DIR");
        } else {
            setenv("XDG_RUNTIME_DIR", folder, 1);
        }
        dialogs_.clear();
        click("protect_button");
        ASSERT_EQ(dialogs_.size(), 1U);
        EXPECT_EQ(dialogs_[0].title, PROTECT_FAILED_TITLE);
        EXPECT_NE(dialogs_[0].message.find("XDG_RUNTIME_DIR"), std::string::npos) << dialogs_[0].message;
        EXPECT_EQ(default_sink(), testing::SPEAKERS_NODE);
        EXPECT_FALSE(child<QPushButton>("protect_button")->isHidden());
        EXPECT_FALSE(std::filesystem::exists(record()));
    }
    setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    unsetenv("PULSE_SERVER");
}

TEST_F(LinuxDesktop, ACableLeftByAnEarlierRunIsTakenOverNotMadeTwice) {
    leave_a_cable_behind();
    ASSERT_EQ(cable_sinks(), 1);
    {
        const VirtualCable cable = VirtualCable::make();
        EXPECT_EQ(cable_sinks(), 1);
    }
    EXPECT_EQ(cable_sinks(), 0) << "the cable taken over was not removed";

    leave_a_cable_behind();
    reopen();
    ASSERT_TRUE(run_until([&] { return label_names_virtual_cable(input()); }, 3s)) << input();
    EXPECT_TRUE(cable_button()->isHidden());
    EXPECT_EQ(cable_sinks(), 1);
    window_->close();
    EXPECT_EQ(cable_sinks(), 0);
}

TEST_F(LinuxDesktop, TheProgramTakesOverALeftCableAndRemovesItOnCtrlC) {
    // Every Hushkeel process, this test's window included, has a JACK client of this name.
    const auto hushkeel_clients = [] {
        const std::string nodes = run_command({"pw-cli", "ls", "Node"}, 5s).out;
        const std::string name = "node.name = \"hushkeel-watch\"";
        int count = 0;
        for (std::size_t at = nodes.find(name); at != std::string::npos; at = nodes.find(name, at + 1)) {
            ++count;
        }
        return count;
    };
    const int before = hushkeel_clients();
    leave_a_cable_behind();
    testing::BackgroundProgram program({HUSHKEEL_PROGRAM});
    ASSERT_TRUE(run_until([&] { return hushkeel_clients() > before; }, 10s)) << "the program's window did not come up";
    EXPECT_EQ(program.stop(), 0) << "Ctrl-C did not close the window";
    EXPECT_EQ(cable_sinks(), 0);
}

TEST_F(LinuxDesktop, PicksStayByNameWhenAPlayerShiftsTheDeviceNumbers) {
    const std::string picked_input = input();
    const std::string picked_output = output();
    ASSERT_EQ(label_without_index(picked_output), "Speakers (JACK)");

    // PipeWire's JACK layer lists a player before the server's devices.
    testing::write_wav(directory_ / "silence.wav",
                       testing::Audio{testing::SERVER_RATE, 2, std::vector<float>(20 * testing::SERVER_RATE, 0.0F)});
    testing::BackgroundProgram player(
        {"pw-play", "--target", std::string(testing::SPEAKERS_NODE), (directory_ / "silence.wav").string()});
    ASSERT_TRUE(testing::find_jack_device("pw-play", 5s).has_value());
    click("refresh_button");
    ASSERT_NE(output(), picked_output) << "the player did not shift the numbers";
    EXPECT_TRUE(same_device(output(), picked_output)) << output();
    EXPECT_TRUE(same_device(input(), picked_input)) << input();
    for (const std::string& label : inputs()) {
        EXPECT_EQ(label.find("pw-play"), std::string::npos) << "a player's stream is offered: " << label;
    }

    click("start_button");
    ASSERT_TRUE(dialogs_.empty()) << dialogs_.front();
    EXPECT_TRUE(window_->audio_running());
    EXPECT_TRUE(same_device(output(), picked_output)) << output();
    EXPECT_TRUE(same_device(input(), picked_input)) << input();
}

TEST_F(LinuxDesktop, ADesktopOnPulseAudioAloneIsToldWhatHushkeelNeeds) {
    // PulseAudio's protocol still answers (here pipewire-pulse), PipeWire's and JACK's do not.
    const std::string pulse = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/pulse/native";
    const std::filesystem::path empty = directory_ / "runtime";
    std::filesystem::create_directories(empty);
    setenv("PULSE_SERVER", ("unix:" + pulse).c_str(), 1);
    setenv("XDG_RUNTIME_DIR", empty.c_str(), 1);
    setenv("PIPEWIRE_RUNTIME_DIR", empty.c_str(), 1);
    click("refresh_button");
    EXPECT_EQ(help(),
              "Only PulseAudio answers, and Hushkeel reaches devices through PipeWire or JACK: switch the desktop to "
              "PipeWire (pipewire-pulse) or start a JACK server, then start Hushkeel again.");
    EXPECT_EQ(child<QComboBox>("input_combo")->count(), 0);
    EXPECT_TRUE(cable_button()->isHidden());
}

}  // namespace
}  // namespace hushkeel
