// The device catalogue against the test audio server's two sinks.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <unistd.h>

#include "audio/device_catalogue.h"
#include "audio/portaudio.h"
#include "audio/test_tone.h"
#include "server_support.h"
#include "signal_alignment.h"

namespace hushkeel {
namespace {

using namespace hushkeel::testing;

// Both sinks have the same two channels each way and differ only in name, so the cable's refusal
// as an output can come only from the naming rule.
TEST(DeviceListing, ListsBothSinksWithChannelCountsAndVerdicts) {
    struct Case {
        std::string_view name;
        bool input;
        bool output;
    };
    const std::vector<DeviceInfo> devices = list_audio_devices();
    for (const Case c : {Case{CABLE_DEVICE, true, false}, Case{SPEAKERS_DEVICE, true, true}}) {
        const std::optional<int> index = find_jack_device(c.name);
        // Stops the test before the index is used, since without the sink there is nothing to look
        // up in the list.
        ASSERT_TRUE(index.has_value()) << c.name << " is not listed: is the test audio server running?";
        const DeviceInfo& device = devices.at(static_cast<std::size_t>(*index));
        // A sink records from its monitor and plays into its playback ports.
        EXPECT_EQ(device.max_input_channels, 2) << c.name;
        EXPECT_EQ(device.max_output_channels, 2) << c.name;
        EXPECT_EQ(format_device(*index, device), std::to_string(*index) + ": " + std::string(c.name) + " (JACK)");
        EXPECT_FALSE(device.program_stream) << c.name;
        // Recording a sink hears what playing to it plays.
        EXPECT_TRUE(device.monitors_output) << c.name;
        // Despite its name, this check accepts JACK devices here: it asks for the preferred host
        // API of the platform in use.
        EXPECT_TRUE(is_preferred_mme_backend(device));
        EXPECT_FALSE(is_mapper_or_duplicate_device(*index, device));
        EXPECT_EQ(is_user_input_device(*index, device), c.input) << c.name;
        EXPECT_EQ(is_user_output_device(*index, device), c.output) << c.name;
    }
    // Devices of the other host APIs are listed but never offered.
    for (std::size_t index = 0; index < devices.size(); ++index) {
        if (hostapi_name(devices[index]) != "JACK Audio Connection Kit") {
            EXPECT_TRUE(is_mapper_or_duplicate_device(static_cast<int>(index), devices[index])) << devices[index].name;
            EXPECT_FALSE(is_user_input_device(static_cast<int>(index), devices[index])) << devices[index].name;
        }
    }
}

TEST(DeviceListing, OtherProgramsStreamsAreListedButNeverOffered) {
    const std::filesystem::path directory = scratch_directory("program_streams");
    // The samples are shared by two channels, so this is 10 seconds of sound. The player's stream
    // has to outlast the lookups below, because devices shift when a stream goes.
    write_wav(directory / "silence.wav", Audio{SERVER_RATE, 2, std::vector<float>(20 * SERVER_RATE, 0.0F)});
    // A player and a recorder, as PipeWire's JACK layer lists them: devices
    // named after the program, the player's one coming before the sinks.
    BackgroundProgram player({"pw-play", "--target", std::string(SPEAKERS_NODE), (directory / "silence.wav").string()});
    BackgroundProgram recorder({"pw-record", "--target", std::string(CABLE_NODE), (directory / "recorded.wav").string()});
    // A program started a moment ago has yet to connect to the server, so each lookup may wait up
    // to 5 seconds for its device to appear.
    const std::optional<int> player_index = find_jack_device("pw-play", std::chrono::seconds(5));
    const std::optional<int> recorder_index = find_jack_device("pw-record", std::chrono::seconds(5));
    ASSERT_TRUE(player_index.has_value() && recorder_index.has_value());

    // Passing false keeps the listing last taken; a fresh one could number the devices differently
    // from the indices just found.
    const std::vector<DeviceInfo> devices = list_audio_devices(false);
    for (const int index : {*player_index, *recorder_index}) {
        const DeviceInfo& stream = devices.at(static_cast<std::size_t>(index));
        EXPECT_TRUE(stream.program_stream) << stream.name;
        // The streams do have channels, so the refusals that follow cannot be put down to a device
        // with none.
        EXPECT_GT(stream.max_input_channels + stream.max_output_channels, 0) << stream.name;
        EXPECT_FALSE(is_user_input_device(index, stream)) << stream.name;
        EXPECT_FALSE(is_user_output_device(index, stream)) << stream.name;
    }
    for (const std::string_view sink : {CABLE_DEVICE, SPEAKERS_DEVICE}) {
        // Looked up anew, since a player listed before the sinks moves their indices up. The sinks
        // also serve as the control: they stay on offer while the streams are refused.
        const int index = find_jack_device(sink).value();
        EXPECT_FALSE(devices.at(static_cast<std::size_t>(index)).program_stream) << sink;
        EXPECT_TRUE(is_user_input_device(index, devices.at(static_cast<std::size_t>(index)))) << sink;
    }
}

TEST(DeviceListing, RefreshSeesASinkAddedSinceTheLastOne) {
    const std::size_t before = list_audio_devices().size();
    // With object.linger the node stays after pw-cli has exited, so the sink is still there for
    // the listings below and has to be destroyed by hand.
    ASSERT_EQ(run_program({"pw-cli", "create-node", "adapter",
                           "{ factory.name = support.null-audio-sink node.name = hushkeel-plugged-in "
                           "node.description = Plugged-in media.class = Audio/Sink object.linger = true "
                           "audio.position = [ FL FR ] }"}),
              0);
    // Destroys the sink from a destructor, so it also goes when an assertion below leaves the test
    // early. It is declared after the creation check, so nothing is destroyed if the sink was
    // never made.
    struct Cleanup {
        ~Cleanup() { run_program({"pw-cli", "destroy", "hushkeel-plugged-in"}); }
    } cleanup;
    // Without a refresh the old listing is returned, still lacking the new sink. The lookup that
    // follows can therefore find it only by taking a fresh listing.
    EXPECT_EQ(list_audio_devices(false).size(), before);
    const std::optional<int> plugged_in = find_jack_device("Plugged-in");
    ASSERT_TRUE(plugged_in.has_value());
    EXPECT_EQ(list_audio_devices().size(), before + 1);
}

TEST(DeviceListing, QueriesOfUnknownDevicesAndHostApisRaise) {
    // Indices start at 0, so the count itself is the first index past the end, the nearest wrong
    // value there is.
    const int count = static_cast<int>(list_audio_devices().size());
    EXPECT_THROW((void)max_output_channels(count), PortAudioError);
    EXPECT_THROW((void)max_output_channels(-5), PortAudioError);
    // The host API number 99 makes this fail, not the unknown device name: hostapi_name is asked
    // about the device's host API alone.
    EXPECT_THROW((void)hostapi_name({"Ghost", 99, 0, 0}), PortAudioError);
    EXPECT_EQ(max_output_channels(*find_jack_device(SPEAKERS_DEVICE)), 2);
}

TEST(BlockingPlayback, PlaysTheTestToneIntoASinkOnce) {
    const std::filesystem::path directory = scratch_directory("blocking_playback");
    const int speakers = find_jack_device(SPEAKERS_DEVICE).value();
    const std::vector<float> tone = make_test_tone(SERVER_RATE, 2);
    {
        // The recording starts before the tone and taps the sink's monitor ports, so it hears what
        // reached the sink. The inner scope ends the probe before its file is read.
        Probe recording(directory / "speakers.wav", {"hushkeel-speakers:monitor_FL", "hushkeel-speakers:monitor_FR"});
        play_blocking(speakers, SERVER_RATE, 2, tone);
        // Gives the end of the tone, which may still be on its way through the server, time to
        // reach the recording.
        usleep(300000);
        recording.stop();
    }
    const Audio recorded = read_wav(directory / "speakers.wav");
    ASSERT_EQ(recorded.channels, 2);
    const std::vector<float> left = recorded.channel(0);
    const std::vector<float> right = recorded.channel(1);
    const auto peak = [](const std::vector<float>& x) {
        // Compares magnitudes and takes the absolute value at the end, so a peak on the negative
        // half of the wave counts as well.
        return std::abs(*std::max_element(x.begin(), x.end(), [](float a, float b) { return std::abs(a) < std::abs(b); }));
    };
    // The range of 0.115 to 0.125 on each side catches a changed level, a silent channel, and two
    // copies of the tone adding up.
    EXPECT_NEAR(peak(left), 0.12F, 0.005F);
    EXPECT_NEAR(peak(right), 0.12F, 0.005F);
    // Played once: every block of the tone that came through is found once,
    // none twice. (A busy server may lose cycles of the recording, or play
    // silence where the playback fell behind, so how many come through and
    // where is no measure.)
    for (const std::vector<float>* channel : {&left, &right}) {
        // The reference is the tone in mono, because each recorded channel is searched on its own.
        const BlocksFound found = find_blocks(make_test_tone(SERVER_RATE, 1), *channel);
        EXPECT_GT(found.found, 0);
        EXPECT_EQ(found.most_repeats, 1);
    }
}

TEST(BlockingPlayback, RejectsUnknownDevicesAndPartialFrames) {
    // Nine samples are nine whole frames in mono but four and a half in stereo. The first call can
    // thus fail only for its device, and the second, on a real sink, only for the half frame.
    const std::vector<float> samples(9, 0.0F);
    EXPECT_THROW(play_blocking(-3, SERVER_RATE, 1, samples), PortAudioError);
    EXPECT_THROW(play_blocking(find_jack_device(SPEAKERS_DEVICE).value(), SERVER_RATE, 2, samples),
                 std::invalid_argument);
}

}  // namespace
}  // namespace hushkeel
