#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "audio/audio_engine.h"

namespace hushkeel {
namespace {

using namespace std::chrono_literals;

TEST(StreamStopReason, OnlyJackGivesUpASilentStream) {
    struct Case {
        const char* what;
        bool active;
        bool stop_waits_for_host;
        std::chrono::milliseconds silent_for;
        std::optional<std::string> reason;
    };
    const std::string gone = "The audio stream stopped: its device or audio server went away.";
    const std::string silent = "The audio stream stopped: no audio arrived for a second.";
    const Case cases[] = {
        {"JACK, calling back", true, true, 10ms, std::nullopt},
        {"JACK, silent for a second", true, true, 1001ms, silent},
        {"JACK, inactive", false, true, 10ms, gone},
        {"MME, a Bluetooth output slow to start", true, false, 3000ms, std::nullopt},
        {"MME, inactive after a device or host failure", false, false, 10ms, gone},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stream_stop_reason(c.active, c.stop_waits_for_host, c.silent_for), c.reason) << c.what;
    }
}

}  // namespace
}  // namespace hushkeel
