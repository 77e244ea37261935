/*
 * Checks the rules that decide which audio devices a user is offered, how a device is written as a
 * label, how a label leads back to a device, and which inputs would record the chosen output. The
 * devices come from tables written here, not from the machine's own list, and the host API name
 * and profile are passed in beside them. A label holds an index, a name and a short host API; the
 * tests treat name and host API as the identity and the index as a hint that may be out of date.
 */
#include "audio/device_catalogue.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace hushkeel {
namespace {

// The numbers are channel counts, the flags the expected offers. In both tables a device without
// channels in a direction is refused in that direction, whatever its name.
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
        // The host API number stays 0 in every row, so rows that differ only in the host API name
        // show that the verdict follows the name passed beside the device.
        const DeviceInfo device{c.name, 0, c.in, c.out};
        EXPECT_EQ(is_user_input_device(device, c.hostapi, profile), c.input) << c.name << " (" << c.hostapi << ")";
        EXPECT_EQ(is_user_output_device(device, c.hostapi, profile), c.output) << c.name << " (" << c.hostapi << ")";
    }
}

// An output needs more than channels here: its name must look like a playback device, so
// "Lautsprecher" is refused with two outputs, and "CABLE Speaker" is refused although it says
// speaker. Inputs face no such word test: "CABLE Output" passes on its two input channels, while
// the mapper and primary driver entries are refused.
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

// This profile has no list of playback words, so "Lautsprecher" and even "Primary Sound Driver"
// pass as outputs. The cable is held back as an output only, and 64 channels do not help a device
// under another host API.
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
    // An ordinary name is no help under another host API: there the device counts as a duplicate.
    // The next check repeats the name under MME to show that the host API alone made the
    // difference.
    EXPECT_TRUE(is_mapper_or_duplicate_device({"Speakers", 0, 0, 2}, "Windows WASAPI", windows));
    EXPECT_FALSE(is_mapper_or_duplicate_device({"Speakers", 0, 0, 2}, "MME", windows));
    // The very name refused above passes here, so the name rule comes with the Windows profile,
    // not with the device.
    EXPECT_FALSE(is_mapper_or_duplicate_device(mapper, "JACK Audio Connection Kit", linux_profile()));
}

TEST(DeviceCatalogue, OtherProgramsStreamsAreNeverOffered) {
    for (const HostApiProfile& profile : {windows_profile(), linux_profile()}) {
        // Using each profile's own preferred host API rules that out as the cause of a refusal,
        // which leaves the stream flag, the fifth value of the devices below.
        const std::string hostapi(profile.preferred_hostapi);
        const DeviceInfo player{"pw-play", 0, 2, 0, true};
        const DeviceInfo own_stream{"PortAudio", 0, 2, 2, true};
        EXPECT_FALSE(is_user_input_device(player, hostapi, profile)) << hostapi;
        EXPECT_FALSE(is_user_input_device(own_stream, hostapi, profile)) << hostapi;
        EXPECT_FALSE(is_user_output_device(own_stream, hostapi, profile)) << hostapi;
        // The control: with the flag left at its default, an input with the same two channels is
        // offered.
        EXPECT_TRUE(is_user_input_device({"Microphone", 0, 2, 0}, hostapi, profile)) << hostapi;
    }
}

TEST(DeviceCatalogue, LabelNamesIndexDeviceAndShortHostApi) {
    EXPECT_EQ(format_device(2, {"CABLE Output", 0, 2, 0}, "MME"), "2: CABLE Output (MME)");
    // The index printed is the first argument, not the host API number 3 inside the device. Of the
    // host API names tried here only JACK's long one is shortened.
    EXPECT_EQ(format_device(105, {"Speakers (Realtek Audio)", 3, 0, 2}, "Windows WASAPI"),
              "105: Speakers (Realtek Audio) (Windows WASAPI)");
    EXPECT_EQ(format_device(4, {"Speakers", 1, 2, 2}, "JACK Audio Connection Kit"), "4: Speakers (JACK)");
    EXPECT_EQ(format_device(0, {"pipewire", 0, 64, 64}, "ALSA"), "0: pipewire (ALSA)");
}

TEST(DeviceCatalogue, LabelsNameTheSameDeviceWhateverTheirIndex) {
    // An index is a run of digits at the very start followed by a colon and a space, and only that
    // one prefix goes: "105: Monitor: Speakers (JACK)" keeps its second colon. A minus sign, a
    // missing colon or missing digits leave the label whole.
    const struct {
        const char* label;
        const char* without_index;
    } parts[] = {
        {"4: Speakers (JACK)", "Speakers (JACK)"},
        {"105: Monitor: Speakers (JACK)", "Monitor: Speakers (JACK)"},
        {"Speakers (JACK)", "Speakers (JACK)"},
        {"4 Speakers (JACK)", "4 Speakers (JACK)"},
        {"-4: Speakers (JACK)", "-4: Speakers (JACK)"},
        {": Speakers", ": Speakers"},
        {"", ""},
    };
    for (const auto& p : parts) {
        EXPECT_EQ(label_without_index(p.label), p.without_index) << p.label;
    }
    // Labels are compared by what follows the index, so 3 and 4 may name one device, while an
    // equal index cannot make up for another host API or name.
    EXPECT_TRUE(same_device("3: Speakers (JACK)", "4: Speakers (JACK)"));
    EXPECT_FALSE(same_device("3: Speakers (JACK)", "3: Speakers (ALSA)"));
    EXPECT_FALSE(same_device("3: Speakers (JACK)", "3: Mono (JACK)"));
}

TEST(DeviceCatalogue, FindsTheDeviceALabelNamesAfterTheIndicesShifted) {
    // A player started, the server's devices moved one place down, and a
    // second device took the name of the first.
    const std::vector<DeviceInfo> devices{
        {"pipewire", 0, 64, 64}, {"pw-play", 1, 2, 0, true}, {"CABLE Output", 1, 2, 2},
        {"Speakers", 1, 2, 2},   {"Speakers", 1, 2, 2},
    };
    // One entry per device in the same order, not a table looked up by the devices' host API
    // numbers.
    const std::vector<std::string> hostapis{"ALSA", "JACK Audio Connection Kit", "JACK Audio Connection Kit",
                                            "JACK Audio Connection Kit", "JACK Audio Connection Kit"};
    // The index in the label wins if the device there still fits; otherwise the first fitting
    // device is taken. "4: Speakers (JACK)" therefore stays at 4, "2: Speakers (JACK)" meets the
    // cable at 2 and falls back to 3, and 9 lies past the five devices and also ends at 3.
    const struct {
        const char* label;
        std::optional<int> index;
    } cases[] = {
        {"1: CABLE Output (JACK)", 2},
        {"2: CABLE Output (JACK)", 2},
        {"4: Speakers (JACK)", 4},
        {"2: Speakers (JACK)", 3},
        {"9: Speakers (JACK)", 3},
        {"0: pipewire (ALSA)", 0},
        {"0: pipewire (JACK)", std::nullopt},
        {"3: Headphones (JACK)", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(find_device(devices, hostapis, c.label), c.index) << c.label;
    }
}

TEST(DeviceCatalogue, DeviceNameOfALabelDropsTheIndexAndTheHostApi) {
    // Only the last bracketed part is dropped as the host API, so the card in "Speakers (Realtek
    // Audio) (Windows WASAPI)" stays in the name.
    const struct {
        const char* label;
        const char* name;
    } cases[] = {
        {"2: CABLE Output (MME)", "CABLE Output"},
        {"105: Speakers (Realtek Audio) (Windows WASAPI)", "Speakers (Realtek Audio)"},
        {"4: Speakers (JACK)", "Speakers"},
        {"Speakers (JACK)", "Speakers"},
        {"4: Speakers", "Speakers"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(device_name_of_label(c.label), c.name) << c.label;
    }
}

// Routes that would feed the program its own output, and near misses.
TEST(DeviceCatalogue, InputsThatRecordTheOutputArePairsThatLoop) {
    // Sharing one device is not enough for a loop: it must also monitor its output, which the
    // "system" row does not. The other rows turn on names. A monitor name of exactly 31 characters
    // may have been cut, so the 20 left after "Monitor of " need only begin the output's name, as
    // "Speakers (Realtek US" does. At 30 characters the name counts as whole and must match in
    // full.
    const struct {
        const char* what;
        const char* input;
        const char* output;
        bool one_device;
        bool monitors_output;
        bool records;
    } cases[] = {
        {"a sink under PipeWire's JACK layer and its monitor", "Speakers", "Speakers", true, true, true},
        {"a real JACK server's card records its capture ports", "system", "system", true, false, false},
        {"another sink's monitor", "Headphones", "Speakers", false, false, false},
        {"Wine's monitor of the output", "Monitor of Speakers", "Speakers", false, false, true},
        {"Wine's monitor of another sink", "Monitor of CABLE Output", "Speakers", false, false, false},
        {"names in another case", "MONITOR OF speakers", "Speakers", false, false, true},
        {"a longer name is not the same sink", "Monitor of Speakers 2", "Speakers", false, false, false},
        {"both names cut to MME's 31 characters", "Monitor of Speakers (High Defin", "Speakers (High Definition Audio",
         false, false, true},
        {"the monitor cut, the output whole", "Monitor of Speakers (Realtek US", "Speakers (Realtek USB Audio)",
         false, false, true},
        {"a 30-character monitor name is not cut", "Monitor of Speakers (Realtek U", "Speakers (Realtek USB Audio)",
         false, false, false},
        {"the card's loopback", "Stereo Mix (Realtek Audio)", "Speakers (Realtek Audio)", false, false, true},
        {"the card's loopback beside its headphones", "Stereo Mix (Realtek Audio)", "Headphones (Realtek Audio)",
         false, false, true},
        {"another card's loopback", "Stereo Mix (Realtek Audio)", "Speakers (USB Audio)", false, false, false},
        {"a loopback cut to 31 characters", "Stereo Mix (Realtek High Defini", "Speakers (Realtek High Definiti",
         false, false, true},
        {"a loopback and an output without a card", "Stereo Mix (Realtek Audio)", "Speakers", false, false, false},
        {"the usual cable", "CABLE Output (VB-Audio Virtual Cable)", "Speakers (Realtek Audio)", false, false,
         false},
        {"a microphone", "Microphone (Realtek Audio)", "Speakers (Realtek Audio)", false, false, false},
    };
    // A "Stereo Mix" input is matched by the card in brackets, not by the name before it, so it
    // records speakers and headphones of the same card alike. The microphone row shows that a
    // shared card alone is no loop.
    for (const auto& c : cases) {
        EXPECT_EQ(input_records_output(c.input, c.output, c.one_device, c.monitors_output), c.records) << c.what;
    }
}

}  // namespace
}  // namespace hushkeel
