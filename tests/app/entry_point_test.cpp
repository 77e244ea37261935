// The built program's command line, run as a user would run it.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/command_line.h"
#include "program_runner.h"

namespace hushkeel {
namespace {

using testing::run_hushkeel;

// The expected text comes from the same help_text that the parser's tests pin, so this checks the
// stream and the status rather than the wording.
TEST(EntryPoint, HelpPrintsUsageDescriptionAndOptionsWithStatusZero) {
    for (const char* option : {"-h", "--help", "--he"}) {
        const testing::ProgramResult result = run_hushkeel({option});
        EXPECT_EQ(result.status, 0) << option;
        EXPECT_EQ(result.out, help_text("hushkeel")) << option;
        EXPECT_EQ(result.err, "") << option;
    }
}

TEST(EntryPoint, AnyOtherArgumentIsAUsageErrorWithStatusTwo) {
    const struct {
        std::vector<std::string> arguments;
        const char* complaint;
    } cases[] = {
        {{"--bogus"}, "unrecognized arguments: --bogus"},
        {{"stray"}, "unrecognized arguments: stray"},
        {{"--list-devices", "stray"}, "unrecognized arguments: stray"},
    };
    for (const auto& c : cases) {
        const testing::ProgramResult result = run_hushkeel(c.arguments);
        EXPECT_EQ(result.status, 2) << c.complaint;
        // For "--list-devices stray" this also shows that nothing is listed before the complaint.
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, usage_error_text("hushkeel", c.complaint));
    }
}

TEST(EntryPoint, WithoutADisplayTheWindowIsRefusedInOneLine) {
    // The Qt platform variable goes too: a value such as "offscreen" would let the window open
    // without a display.
    const testing::ProgramResult result = run_hushkeel({}, {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"});
    EXPECT_NE(result.status, 0);
    EXPECT_EQ(result.err, "hushkeel: cannot open the window: no display (DISPLAY is not set)\n");
    EXPECT_EQ(result.out, "");
}

TEST(EntryPoint, ListingWithoutAnyAudioServerSaysSoInOneLine) {
    // A session whose runtime directory holds no server's socket.
    const std::filesystem::path runtime = std::filesystem::temp_directory_path() / "hushkeel-no-audio-server";
    std::filesystem::create_directories(runtime);
    // Runs once with an empty library path and once with PipeWire's JACK library directory. The
    // dynamic linker expands ${LIB}; no shell is involved, so it arrives literally.
    for (const char* pw_jack : {"", "/usr/${LIB}/pipewire-0.3/jack"}) {
        // Variables that could name a server elsewhere are removed, and both runtime directories
        // point at the empty one.
        const testing::ProgramResult result =
            run_hushkeel({"--list-devices"}, {"PIPEWIRE_REMOTE", "PULSE_SERVER", "JACK_DEFAULT_SERVER"},
                         {"XDG_RUNTIME_DIR=" + runtime.string(), "PIPEWIRE_RUNTIME_DIR=" + runtime.string(),
                          std::string("LD_LIBRARY_PATH=") + pw_jack});
        // Finding no devices is not a failure: the status stays 0 and the hint goes to the error
        // stream, which leaves the listing itself empty.
        EXPECT_EQ(result.status, 0) << pw_jack;
        EXPECT_EQ(result.out, "") << pw_jack;
        // Not a word of ALSA's or JACK's own.
        EXPECT_EQ(result.err, "no audio devices found: is an audio server running?\n") << pw_jack;
    }
}

}  // namespace
}  // namespace hushkeel
