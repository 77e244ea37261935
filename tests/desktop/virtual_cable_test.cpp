// The virtual cable's bookkeeping and the program runner it uses; making the
// cable in a server is shown by the window's tests on the test server.
#include "desktop/virtual_cable.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "desktop/command.h"

namespace hushkeel {
namespace {

using namespace std::chrono_literals;

TEST(VirtualCable, FoundByItsSinkNameAmongTheServersModulesWithTheProgramThatMadeIt) {
    // As pipewire-pulse lists them, and as PulseAudio does.
    const std::string pipewire =
        "536870912\tmodule-always-sink\t\t\n"
        "536870913\tmodule-null-sink\tsink_name=hushkeel_cable "
        "sink_properties='device.description=\"Hushkeel Cable\" hushkeel.owner=4242'\t\n";
    const std::string pulseaudio =
        "6\tmodule-null-sink\tsink_name=hushkeel_cable_old\t\n"
        "7\tmodule-loopback\tsink_name=hushkeel_cable\t\n"
        "12\tmodule-null-sink\tsink_properties=device.description=X sink_name=hushkeel_cable\t\n";
    // Splices the owner text in as it is, so each bad value sits in an otherwise valid line and
    // the module must still be found at index 3.
    const auto made_by = [](const std::string& owner) {
        return "3\tmodule-null-sink\tsink_name=hushkeel_cable sink_properties='device.description=\"Hushkeel Cable\" "
               "hushkeel.owner=" + owner + "'\t\n";
    };
    // Owner 0 means no usable owner was read. The number has to be the whole value: "5x" gives 0,
    // not 5, and an overflowing one gives 0 rather than a clamped number.
    const struct {
        const char* what;
        std::string listing;
        std::optional<CableModule> module;
    } cases[] = {
        {"pipewire-pulse", pipewire, CableModule{"536870913", 4242}},
        {"PulseAudio, after a longer name and another module, made by an earlier version", pulseaudio,
         CableModule{"12", 0}},
        {"an owner that is no number", made_by("x1"), CableModule{"3", 0}},
        {"a negative owner", made_by("-5"), CableModule{"3", 0}},
        {"an owner with more after it", made_by("5x"), CableModule{"3", 0}},
        {"an owner past what a number holds", made_by("99999999999999999999999"), CableModule{"3", 0}},
        {"none made", "536870912\tmodule-always-sink\t\t\n", std::nullopt},
        {"empty", "", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<CableModule> found = cable_module(c.listing);
        EXPECT_EQ(found.has_value(), c.module.has_value()) << c.what;
        // A mismatch in presence is already reported above; reading an empty optional here would
        // be undefined.
        if (found && c.module) {
            EXPECT_EQ(found->index, c.module->index) << c.what;
            EXPECT_EQ(found->owner, c.module->owner) << c.what;
        }
    }
}

#ifndef _WIN32
TEST(RunCommand, PassesEveryArgumentAsItIsAndCollectsBothOutputs) {
    // Quotes, blanks and shell syntax reach the program untouched: no shell reads them.
    const CommandResult printed = run_command({"printf", "%s|", "a b", "'c'", "$(false)", ";"}, 5s);
    EXPECT_EQ(printed.status, 0);
    // printf reuses its format until the arguments run out, so four arguments give four fields,
    // each closed by a bar.
    EXPECT_EQ(printed.out, "a b|'c'|$(false)|;|");
    EXPECT_EQ(printed.err, "");

    // A program that ran and failed is no exception: its exit code comes back in status, with the
    // two streams kept apart.
    const CommandResult failed = run_command({"sh", "-c", "echo out; echo err >&2; exit 3"}, 5s);
    EXPECT_EQ(failed.status, 3);
    EXPECT_EQ(failed.out, "out\n");
    EXPECT_EQ(failed.err, "err\n");
}

TEST(RunCommand, AMissingProgramAndOneThatHangsAreFailures) {
    EXPECT_THROW((void)run_command({"hushkeel-no-such-program"}, 5s), CommandNotFound);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_THROW((void)run_command({"sleep", "30"}, 200ms), std::runtime_error);
    // Far above the 200 ms limit to allow for a slow machine, yet well under the 30 s sleep, so
    // passing shows the call did not wait for the program to finish.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    EXPECT_THROW((void)run_command({}, 5s), std::invalid_argument);
}
#endif

}  // namespace
}  // namespace hushkeel
