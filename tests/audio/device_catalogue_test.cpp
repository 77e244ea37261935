#include "audio/device_catalogue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hushkeel {
namespace {

struct Verdict {
    std::string name;
    std::string hostapi;
    int in;
    int out;
    bool input;
    bool output;
};

void expect_verdicts(const std::vector<Verdict>& cases, const HostApiProfile& profile) {
    for (const Verdict& c : cases) {
        const DeviceInfo device{c.name, 0, c.in, c.out};
        EXPECT_EQ(is_user_input_device(device, c.hostapi, profile), c.input) << c.name << " (" << c.hostapi << ")";
        EXPECT_EQ(is_user_output_device(device, c.hostapi, profile), c.output) << c.name << " (" << c.hostapi << ")";
    }
}

TEST(DeviceCatalogue, WindowsProfileOffersMmeDevicesThatLookReal) {
    expect_verdicts(
        {
            {"CABLE Output", "MME", 2, 0, true, false},
            {"CABLE Input", "MME", 0, 2, false, false},
            {"Speakers", "MME", 0, 2, false, true},
            {"Headphones", "MME", 0, 2, false, true},
            {"Realtek Digital Output", "MME", 0, 2, false, true},
            {"Digital Audio (S/PDIF)", "MME", 0, 2, false, false},
            {"CABLE Speaker", "MME", 0, 2, false, false},
            {"Microphone", "MME", 2, 0, true, false},
            {"Speakers and Mic", "MME", 2, 2, true, true},
            {"Microsoft Sound Mapper - Input", "MME", 2, 0, false, false},
            {"Microsoft Sound Mapper - Output", "MME", 0, 2, false, false},
            {"Primary Sound Driver", "MME", 0, 2, false, false},
            {"Speakers", "Windows WASAPI", 0, 2, false, false},
            {"CABLE Output", "Windows DirectSound", 2, 0, false, false},
            // Case is ignored and longer words pass.
            {"HEADPHONE", "MME", 0, 2, false, true},
            {"Lautsprecher", "MME", 0, 2, false, false},
            // The host API must match exactly, case included.
            {"Speakers", "mme", 0, 2, false, false},
            {"Primary Sound Capture Driver", "MME", 2, 0, false, false},
        },
        windows_profile());
}

TEST(DeviceCatalogue, LinuxProfileOffersJackDevicesExceptTheCableAsOutput) {
    const std::string jack = "JACK Audio Connection Kit";
    expect_verdicts(
        {
            {"CABLE Output", jack, 2, 2, true, false},
            {"Speakers", jack, 2, 2, true, true},
            {"Lautsprecher", jack, 0, 2, false, true},
            {"Primary Sound Driver", jack, 0, 2, false, true},
            {"Silent", jack, 0, 0, false, false},
            {"Speakers", "ALSA", 2, 2, false, false},
            {"pipewire", "ALSA", 64, 64, false, false},
        },
        linux_profile());
}

TEST(DeviceCatalogue, MapperRuleAppliesOnlyToThePreferredHostApi) {
    const HostApiProfile windows = windows_profile();
    const DeviceInfo mapper{"Microsoft Sound Mapper - Output", 0, 0, 2};
    EXPECT_TRUE(is_mapper_or_duplicate_device(mapper, "MME", windows));
    EXPECT_TRUE(is_mapper_or_duplicate_device({"Speakers", 0, 0, 2}, "Windows WASAPI", windows));
    EXPECT_FALSE(is_mapper_or_duplicate_device({"Speakers", 0, 0, 2}, "MME", windows));
    EXPECT_FALSE(is_mapper_or_duplicate_device(mapper, "JACK Audio Connection Kit", linux_profile()));
}

TEST(DeviceCatalogue, LabelNamesIndexDeviceAndHostApi) {
    EXPECT_EQ(format_device(2, {"CABLE Output", 0, 2, 0}, "MME"), "2: CABLE Output (MME)");
    EXPECT_EQ(format_device(105, {"Speakers (Realtek Audio)", 3, 0, 2}, "Windows WASAPI"),
              "105: Speakers (Realtek Audio) (Windows WASAPI)");
}

}  // namespace
}  // namespace hushkeel
