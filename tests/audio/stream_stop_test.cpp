/*
 * Checks, as a table of health snapshots, when a stream counts as stopped and which message the
 * user gets, with no device or real waiting involved.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "audio/audio_engine.h"

namespace hushkeel {
namespace {

using namespace std::chrono_literals;

TEST(StreamStopReason, ASilentStreamStopsAfterTwoSecondsAndAFirstCallbackMayTakeFive) {
    struct Case {
        const char* what;
        StreamHealth health;
        std::optional<std::string> reason;
    };
    const std::string gone = "The audio stream stopped: its device or audio server went away.";
    const std::string silent = "The audio stream stopped: no audio arrived for 2 seconds.";
    const std::string never = "The audio stream stopped: its device delivered no audio within 5 seconds of the start.";
    const std::string unlisted = "The audio stream stopped: its device went away.";
    // Fields left out keep their defaults, which describe a healthy stream. The times sit around
    // the limits: 1500 ms passes and 2001 ms does not, while 4000 ms passes only because no
    // callback has come yet, which moves the limit to five seconds. An inactive stream is reported
    // at once, even after 10 ms of silence.
    const Case cases[] = {
        {"calling back", {.silent_for = 10ms}, std::nullopt},
        {"a JACK graph paused for a second and a half", {.silent_for = 1500ms}, std::nullopt},
        {"silent for two seconds while its device is listed", {.silent_for = 2001ms}, silent},
        {"silent for two seconds after its device went away", {.silent_for = 2001ms, .device_listed = false},
         unlisted},
        {"a Bluetooth output slow to start", {.called_back = false, .silent_for = 4000ms}, std::nullopt},
        {"no first callback within five seconds", {.called_back = false, .silent_for = 5001ms}, never},
        {"inactive after a device or host failure", {.active = false, .silent_for = 10ms}, gone},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(stream_stop_reason(c.health), c.reason) << c.what;
    }
}

}  // namespace
}  // namespace hushkeel
