// The device catalogue's Windows profile on real MME devices: Wine's
// PulseAudio driver turns each sink of the test audio server into an MME
// output and each sink's monitor into an MME input.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "audio/device_catalogue.h"
#include "audio/portaudio.h"
#include "ui/routing.h"
#include "wine_mme_devices.h"

namespace hushkeel {
namespace {

using testing::Direction;
using testing::find_mme_device;

class WineMmeCatalogue : public ::testing::Test {
protected:
    void SetUp() override {
        devices_ = list_audio_devices();
        if (!find_mme_device(devices_, testing::SPEAKERS_DEVICE, Direction::output)) {
            std::string listed;
            for (std::size_t i = 0; i < devices_.size(); ++i) {
                listed += "\n  " + format_device(static_cast<int>(i), devices_[i]);
            }
            FAIL() << "no MME output \"Speakers\": the test audio server with pipewire-pulse must run "
                      "(scripts/test-windows starts it). Devices:"
                   << listed;
        }
    }

    std::vector<DeviceInfo> devices_;
};

TEST_F(WineMmeCatalogue, EveryDeviceIsMmeAndLabelledWithItsIndex) {
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        const int index = static_cast<int>(i);
        EXPECT_TRUE(is_preferred_mme_backend(devices_[i])) << devices_[i].name;
        EXPECT_EQ(format_device(index, devices_[i]), std::to_string(index) + ": " + devices_[i].name + " (MME)");
    }
}

TEST_F(WineMmeCatalogue, VerdictsOnTheServersDevices) {
    struct Case {
        std::string_view name;
        Direction direction;
        bool mapper;
        bool offered_as_input;
        bool offered_as_output;
    };
    const Case cases[] = {
        {"Wine Sound Mapper - Input", Direction::input, true, false, false},
        {"Wine Sound Mapper - Output", Direction::output, true, false, false},
        // The cable's recording side is the usual input.
        {testing::CABLE_MONITOR, Direction::input, false, true, false},
        {testing::SPEAKERS_MONITOR, Direction::input, false, true, false},
        // Playing into the cable would feed the program its own output.
        {testing::CABLE_DEVICE, Direction::output, false, false, false},
        {testing::SPEAKERS_DEVICE, Direction::output, false, false, true},
        {"Headphones", Direction::output, false, false, true},
        // Windows offers only outputs named as speakers or headphones.
        {"Mono", Direction::output, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name));
        const auto index = find_mme_device(devices_, c.name, c.direction);
        ASSERT_TRUE(index.has_value());
        const DeviceInfo& device = devices_[static_cast<std::size_t>(*index)];
        EXPECT_EQ(is_mapper_or_duplicate_device(*index, device), c.mapper);
        EXPECT_EQ(is_user_input_device(*index, device), c.offered_as_input);
        EXPECT_EQ(is_user_output_device(*index, device), c.offered_as_output);
    }
}

TEST_F(WineMmeCatalogue, OnlyTheSpeakersAndHeadphonesAreOfferedAsOutput) {
    std::vector<std::string> outputs;
    for (std::size_t i = 0; i < devices_.size(); ++i) {
        if (is_user_output_device(static_cast<int>(i), devices_[i])) {
            outputs.push_back(devices_[i].name);
        }
    }
    std::sort(outputs.begin(), outputs.end());
    EXPECT_EQ(outputs, (std::vector<std::string>{"Headphones", std::string(testing::SPEAKERS_DEVICE)}));
}

TEST_F(WineMmeCatalogue, TheWindowPreselectsTheCableMonitorAndTheSpeakers) {
    std::vector<std::string> hostapis;
    for (const DeviceInfo& device : devices_) {
        hostapis.push_back(hostapi_name(device));
    }
    const RouteMaps maps = build_route_maps(route_devices(devices_, hostapis, windows_profile()));
    const std::string input = choose_input(maps, "", "");
    const auto cable_monitor = find_mme_device(devices_, testing::CABLE_MONITOR, Direction::input);
    ASSERT_TRUE(cable_monitor.has_value());
    EXPECT_EQ(input, format_device(*cable_monitor, devices_[static_cast<std::size_t>(*cable_monitor)]));

    const OutputChoice output = outputs_for_input(maps, input, "", "");
    const auto speakers = find_mme_device(devices_, testing::SPEAKERS_DEVICE, Direction::output);
    ASSERT_TRUE(speakers.has_value());
    EXPECT_EQ(output.text, format_device(*speakers, devices_[static_cast<std::size_t>(*speakers)]));
}

TEST_F(WineMmeCatalogue, AStreamsDeviceIsStillListedWhileTheSystemShowsItInItsDirection) {
    // The engine asks this of a stream that has gone silent, to tell a
    // device that went away from one that stopped calling back.
    struct Case {
        std::string_view name;
        Direction direction;
    };
    for (const Case c : {Case{testing::CABLE_MONITOR, Direction::input}, Case{testing::SPEAKERS_DEVICE, Direction::output}}) {
        const std::optional<int> device = find_mme_device(devices_, c.name, c.direction);
        ASSERT_TRUE(device.has_value()) << c.name;
        EXPECT_TRUE(device_still_listed(*device, c.direction == Direction::input)) << c.name;
        // No input of the speakers' name, no output of the monitor's.
        EXPECT_FALSE(device_still_listed(*device, c.direction != Direction::input)) << c.name;
    }
}

}  // namespace
}  // namespace hushkeel
