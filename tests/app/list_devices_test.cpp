// `hushkeel --list-devices` against the test audio server's devices.
#include <gtest/gtest.h>

#include <sstream>

#include "app/device_lines.h"
#include "audio/device_catalogue.h"
#include "program_runner.h"

namespace hushkeel {
namespace {

// A final newline adds no empty line, so the result's size can be compared with the number of
// devices.
std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) {
        lines.push_back(line);
    }
    return lines;
}

TEST(ListDevices, PrintsEveryDeviceInColumnsWithoutAWindow) {
    // No display: the listing must not need one.
    const testing::ProgramResult result =
        testing::run_hushkeel({"--list-devices"}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::vector<std::string> lines = lines_of(result.out);

    // The test process asks the same audio server itself; the program must list the same devices
    // in the same order, each numbered by its position.
    const std::vector<DeviceInfo> devices = list_audio_devices();
    ASSERT_EQ(lines.size(), devices.size());
    bool cable_seen = false;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const int index = static_cast<int>(i);
        EXPECT_EQ(lines[i], device_line(index, devices[i], hostapi_name(devices[i])));
        const std::string direction = direction_text(devices[i]);
        // The columns are rebuilt here without device_line, so that a mistake in it cannot hide on
        // both sides of the comparison.
        const std::string index_column = (index < 10 ? " " : "") + std::to_string(index);
        // The subtraction is unsigned: without the test, the eleven characters of "in:2, out:2"
        // would wrap it to a huge count.
        const std::string padded = direction + std::string(direction.size() < 10 ? 10 - direction.size() : 0, ' ');
        // Each 3 is the length of " | ". For device 2 with "in:2" the compared part is 2 + 3 + 10
        // + 3 = 18 characters.
        EXPECT_EQ(lines[i].substr(0, index_column.size() + 3 + padded.size() + 3),
                  index_column + " | " + padded + " | ")
            << lines[i];
        if (devices[i].name == "CABLE Output") {
            // A sink both records (its monitor) and plays: eleven characters push the label.
            EXPECT_EQ(lines[i], index_column + " | in:2, out:2 | " + std::to_string(index) + ": CABLE Output (JACK)");
            cable_seen = true;
        }
    }
    // Without this, a listing that lacks the sink would pass, since the check inside the loop
    // would never run.
    EXPECT_TRUE(cable_seen) << "the test audio server's \"CABLE Output\" is not listed";
}

TEST(ListDevices, ReachesPipeWireWithoutPwJack) {
    // As a user starts it on a PipeWire desktop: without pw-jack's library path.
    const testing::ProgramResult direct = testing::run_hushkeel({"--list-devices"}, {"LD_LIBRARY_PATH"});
    const testing::ProgramResult under_pw_jack = testing::run_hushkeel({"--list-devices"});
    ASSERT_EQ(direct.status, 0) << direct.err;
    EXPECT_EQ(direct.err, "");
    // The leading colon and the newline tie the match to a whole label at the end of its line.
    EXPECT_NE(direct.out.find(": CABLE Output (JACK)\n"), std::string::npos) << direct.out;
    EXPECT_NE(direct.out.find(": Speakers (JACK)\n"), std::string::npos) << direct.out;
    EXPECT_EQ(direct.out, under_pw_jack.out);
}

TEST(ListDevices, PrefixOfTheOptionCounts) {
    const testing::ProgramResult full = testing::run_hushkeel({"--list-devices"});
    const testing::ProgramResult prefix = testing::run_hushkeel({"--list"});
    EXPECT_EQ(prefix.status, 0);
    EXPECT_EQ(prefix.out, full.out);
    // Two empty listings would be equal as well.
    EXPECT_FALSE(prefix.out.empty());
}

}  // namespace
}  // namespace hushkeel
