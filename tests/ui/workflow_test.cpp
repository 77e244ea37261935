/*
 * Checks the rules behind the calibration workflow as plain function calls, with no window, audio
 * engine or timer. Three flags select the workflow state, a requested length is clamped, and each
 * countdown tick takes the seconds left and returns an action with the new remainder, which the
 * caller must pass to the next tick. The help and error sentences are compared mostly word for
 * word, so rewording one means changing its expectation here too.
 */
#include "ui/workflow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/portaudio.h"

namespace hushkeel {
namespace {

TEST(WorkflowState, FollowsEngineArmFlagAndPendingTick) {
    struct Case {
        bool running, armed, pending;
        WorkflowState expected;
    };
    for (const Case& c : std::vector<Case>{
             {false, false, false, WorkflowState::stopped},
             {true, false, false, WorkflowState::running_unarmed},
             {true, false, true, WorkflowState::calibrating},
             {true, true, false, WorkflowState::armed},
         }) {
        // The flags tell which row failed, since every row shares this assertion and EXPECT lets
        // the loop go on.
        EXPECT_EQ(workflow_state(c.running, c.armed, c.pending), c.expected)
            << c.running << c.armed << c.pending;
    }
}

TEST(Countdown, LengthIsBoundedToFiveToThirtySeconds) {
    EXPECT_EQ(countdown_length(30), 30);
    EXPECT_EQ(countdown_length(45), 30);
    EXPECT_EQ(countdown_length(12), 12);
    // Lengths below the range, negative ones included, are raised to 5 rather than refused.
    EXPECT_EQ(countdown_length(1), 5);
    EXPECT_EQ(countdown_length(-3), 5);
}

TEST(Countdown, ThirtyTicksCountDownToOneThenArm) {
    // The first label is shown before any tick. Ticks 1 to 29 add "29s" down to "1s", and tick 30
    // arms without adding one, which makes 30 labels.
    std::vector<std::string> labels{calibrating_text(CALIBRATION_SECONDS)};
    int remaining = CALIBRATION_SECONDS;
    int ticks = 0;
    for (;;) {
        const CountdownTick tick = countdown_tick(true, remaining);
        ++ticks;
        // Stored before the break, so the arming tick's zero is still there to check after the
        // loop.
        remaining = tick.remaining_seconds;
        if (tick.action == CountdownTick::Action::arm) {
            break;
        }
        // ASSERT leaves the test on any other action; EXPECT would carry on and record a label for
        // it.
        ASSERT_EQ(tick.action, CountdownTick::Action::continue_);
        labels.push_back(calibrating_text(remaining));
    }
    // The literal 30 pins CALIBRATION_SECONDS as well: changing the constant fails here.
    EXPECT_EQ(ticks, 30);
    EXPECT_EQ(remaining, 0);
    // ASSERT guards the indexed read below, which would be undefined on a shorter vector.
    ASSERT_EQ(labels.size(), 30U);
    EXPECT_EQ(labels.front(), "Calibrating 30s");
    EXPECT_EQ(labels[1], "Calibrating 29s");
    EXPECT_EQ(labels.back(), "Calibrating 1s");
}

TEST(Countdown, TickAfterTheEngineStoppedEndsTheChain) {
    // A stopped engine outranks the time left: the 12 seconds are dropped to zero and nothing is
    // armed.
    const CountdownTick tick = countdown_tick(false, 12);
    EXPECT_EQ(tick.action, CountdownTick::Action::ready);
    EXPECT_EQ(tick.remaining_seconds, 0);
    // A stray tick with nothing left arms rather than counting below zero.
    EXPECT_EQ(countdown_tick(true, 0).action, CountdownTick::Action::arm);
    EXPECT_EQ(countdown_tick(true, 0).remaining_seconds, 0);
}

TEST(WorkflowTexts, CountdownTextsCarryTheSeconds) {
    EXPECT_EQ(countdown_begin_help(30),
              "Calibration is listening to normal playback for 30 seconds. Click Arm Now if the baseline is already "
              "good.");
    EXPECT_EQ(countdown_tick_help(7), "Calibration is listening to normal playback. 7 seconds left, or click Arm Now.");
}

TEST(WorkflowTexts, FailureSentencesNameTheEntryAndTheReason) {
    const std::string push = push_failed_help("Block size", "\"\" is not a number");
    EXPECT_EQ(push,
              "Settings not applied: the Block size entry holds no whole number (\"\" is not a number), so the audio "
              "keeps its previous settings.");
    EXPECT_EQ(entry_failed_message("Block size", "\"\" is not a number"),
              "The Block size entry holds no whole number (\"\" is not a number).");
    // The reason's own full stop is removed before it goes inside the parentheses; the next case
    // passes it without one and reads the same.
    EXPECT_EQ(start_failed_help("Device unavailable."),
              "Audio did not start (Device unavailable); check the route and the entries, then click Start "
              "Calibration again.");
    EXPECT_EQ(route_failed_help("Device unavailable"),
              "Audio stopped: the new route did not start (Device unavailable). Pick the devices and click Start "
              "Calibration.");
    const std::string stopped = audio_stopped_help("The audio device is gone.");
    EXPECT_EQ(stopped,
              "Audio stopped by itself (The audio device is gone); check the route and click Start Calibration to "
              "start again.");
}

TEST(WorkflowTexts, ShortCalibrationSaysHowMuchWasHeardAndWhatLearnsMore) {
    EXPECT_EQ(short_calibration_help(2),
              "The gate is armed with only 2 seconds of audio heard, so it may also turn down normal audio. Click "
              "Restart Calibration to learn from more playback.");
    // One second takes the singular, and zero is worded as "less than a second" instead of a
    // number.
    EXPECT_NE(short_calibration_help(1).find("with only 1 second of audio"), std::string::npos);
    EXPECT_NE(short_calibration_help(0).find("with less than a second of audio"), std::string::npos);
}

// A lost audio server can only be reached again by a new start of the
// program, which its message says; the help line does not also offer a
// refresh that cannot help.
TEST(WorkflowTexts, DeviceListFailureOffersARefreshOnlyWhereOneHelps) {
    // This message must come back unchanged, without the wrapping sentence that other reasons get.
    EXPECT_EQ(device_list_failed_help(AUDIO_SERVER_LOST_MESSAGE), AUDIO_SERVER_LOST_MESSAGE);
    EXPECT_EQ(device_list_failed_help("No host API."),
              "Could not read the audio devices (No host API); click Refresh Devices to try again.");
}

}  // namespace
}  // namespace hushkeel
