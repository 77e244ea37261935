// The virtual cable's bookkeeping and the program runner it uses; making the
// cable in a server is shown by the window's tests on the test server.
#include "audio/virtual_cable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "audio/command.h"

namespace hushkeel {
namespace {

using namespace std::chrono_literals;

TEST(VirtualCable, FoundByItsSinkNameAmongTheServersModules) {
    // As pipewire-pulse lists them, and as PulseAudio does.
    const std::string pipewire =
        "536870912\tmodule-always-sink\t\t\n"
        "536870913\tmodule-null-sink\tsink_name=hushkeel_cable "
        "sink_properties='device.description=\"Hushkeel Cable\"'\t\n";
    const std::string pulseaudio =
        "6\tmodule-null-sink\tsink_name=hushkeel_cable_old\t\n"
        "7\tmodule-loopback\tsink_name=hushkeel_cable\t\n"
        "12\tmodule-null-sink\tsink_properties=device.description=X sink_name=hushkeel_cable\t\n";
    const struct {
        const char* what;
        std::string listing;
        std::optional<std::string> module;
    } cases[] = {
        {"pipewire-pulse", pipewire, "536870913"},
        {"PulseAudio, after a longer name and another module", pulseaudio, "12"},
        {"none made", "536870912\tmodule-always-sink\t\t\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(cable_module(c.listing), c.module) << c.what;
    }
}

#ifndef _WIN32
TEST(RunCommand, PassesEveryArgumentAsItIsAndCollectsBothOutputs) {
    // Quotes, blanks and shell syntax reach the program untouched: no shell reads them.
    const CommandResult printed = run_command({"printf", "%s|", "a b", "'c'", "$(false)", ";"}, 5s);
    EXPECT_EQ(printed.status, 0);
    EXPECT_EQ(printed.out, "a b|'c'|$(false)|;|");
    EXPECT_EQ(printed.err, "");

    const CommandResult failed = run_command({"sh", "-c", "echo out; echo err >&2; exit 3"}, 5s);
    EXPECT_EQ(failed.status, 3);
    EXPECT_EQ(failed.out, "out\n");
    EXPECT_EQ(failed.err, "err\n");
}

TEST(RunCommand, AMissingProgramAndOneThatHangsAreFailures) {
    EXPECT_THROW((void)run_command({"hushkeel-no-such-program"}, 5s), CommandNotFound);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW((void)run_command({"sleep", "30"}, 200ms), std::runtime_error);
    // The bound lies well between the 200 ms limit and the 30 s sleep: a busy machine still
    // passes, but waiting for the program to finish by itself does not.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // An empty list names no program to run, so it is refused as a bad argument and not as a
    // missing command.
    EXPECT_THROW((void)run_command({}, 5s), std::invalid_argument);
}
#endif

}  // namespace
}  // namespace hushkeel
