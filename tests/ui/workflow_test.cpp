/*
 * Checks the decisions and sentences behind the calibration workflow with plain values, with no
 * window, timer or audio stream. The flags of the engine and the window become one state, a
 * countdown is stepped tick by tick, and counts of audio frames decide whether the gate has heard
 * enough to arm. The same counts then choose which help text is shown after arming. Most sentences
 * are compared whole, so a change of wording in the workflow code needs the same change here.
 */
#include "ui/workflow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/portaudio.h"

namespace hushkeel {
namespace {

// A pending tick is all that separates calibrating from running_unarmed. The table holds four of
// the eight flag combinations; the others, such as armed while stopped, are not pinned here.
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
        EXPECT_EQ(workflow_state(c.running, c.armed, c.pending), c.expected)
            << c.running << c.armed << c.pending;
    }
}

// A length outside the range is moved to the nearer bound instead of being refused: 45 becomes 30,
// while 1 and -3 both become 5. A length inside it, such as 12, passes unchanged.
TEST(Countdown, LengthIsBoundedToFiveToThirtySeconds) {
    EXPECT_EQ(countdown_length(30), 30);
    EXPECT_EQ(countdown_length(45), 30);
    EXPECT_EQ(countdown_length(12), 12);
    EXPECT_EQ(countdown_length(1), 5);
    EXPECT_EQ(countdown_length(-3), 5);
}

// The labels of one countdown of 30 ticks and how it ended.
struct Counted {
    // Starts with the label shown before the first tick. The tick that ends the countdown adds
    // none.
    std::vector<std::string> labels;
    // The tick that ended the loop. Its remaining_seconds is 0 after arming, but the full length
    // again after count_again.
    CountdownTick last;
};
// Stands in for the window's timer: each tick's remaining_seconds is fed into the next call, with
// the engine running throughout. What was heard is fixed for the whole run, although it only
// matters on the last tick.
Counted count_down(bool heard_enough) {
    Counted counted{{calibrating_text(CALIBRATION_SECONDS)}, {}};
    int remaining = CALIBRATION_SECONDS;
    // The return below is the only way out, so a countdown_tick that went on answering continue_
    // would hang this test instead of failing it.
    for (;;) {
        // The full length goes in beside the remaining seconds because a countdown that must count
        // again restarts from it.
        counted.last = countdown_tick(true, remaining, CALIBRATION_SECONDS, heard_enough);
        remaining = counted.last.remaining_seconds;
        // The end is checked before the label is stored, so neither "0s" nor a second "30s" gets
        // into the list. From 30, the first tick leaves 29, the 29th leaves 1 and the 30th ends
        // the loop.
        if (counted.last.action != CountdownTick::Action::continue_) {
            return counted;
        }
        counted.labels.push_back(calibrating_text(remaining));
    }
}

TEST(Countdown, ThirtyTicksCountDownToOneThenArm) {
    const Counted counted = count_down(true);
    EXPECT_EQ(counted.last.action, CountdownTick::Action::arm);
    EXPECT_EQ(counted.last.remaining_seconds, 0);
    const std::vector<std::string>& labels = counted.labels;
    // One label from before the first tick and 29 from the ticks that continue. This must be an
    // ASSERT, because the lines below read elements that a shorter list would not have.
    ASSERT_EQ(labels.size(), 30U);
    EXPECT_EQ(labels.front(), "Calibrating 30s");
    EXPECT_EQ(labels[1], "Calibrating 29s");
    EXPECT_EQ(labels.back(), "Calibrating 1s");
}

// A countdown that heard too little does not arm: it counts its 30 seconds again.
TEST(Countdown, ACountdownThatHeardTooLittleCountsAgainInsteadOfArming) {
    const Counted counted = count_down(false);
    // As many labels as in a countdown that arms: too little audio neither shortens nor lengthens
    // the count, it only changes what the last tick does.
    EXPECT_EQ(counted.labels.size(), 30U);
    EXPECT_EQ(counted.last.action, CountdownTick::Action::count_again);
    EXPECT_EQ(counted.last.remaining_seconds, CALIBRATION_SECONDS);
    // A shorter countdown counts its own length again.
    EXPECT_EQ(countdown_tick(true, 1, 12, false).remaining_seconds, 12);
}

TEST(Countdown, TickAfterTheEngineStoppedEndsTheChain) {
    // A stopped engine outranks both the time left and what was heard: with 12 seconds remaining
    // the result is ready and 0, not 11, even when enough was heard.
    for (const bool heard : {false, true}) {
        const CountdownTick tick = countdown_tick(false, 12, CALIBRATION_SECONDS, heard);
        EXPECT_EQ(tick.action, CountdownTick::Action::ready);
        EXPECT_EQ(tick.remaining_seconds, 0);
    }
    // A stray tick with nothing left arms rather than counting below zero.
    EXPECT_EQ(countdown_tick(true, 0, CALIBRATION_SECONDS, true).action, CountdownTick::Action::arm);
    EXPECT_EQ(countdown_tick(true, 0, CALIBRATION_SECONDS, true).remaining_seconds, 0);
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
    // The same reason without the remark about previous settings, which would be wrong where no
    // audio is running yet.
    EXPECT_EQ(entry_failed_message("Block size", "\"\" is not a number"),
              "The Block size entry holds no whole number (\"\" is not a number).");
    // The reason's own full stop is dropped inside the parentheses, so "Device unavailable." does
    // not leave a stop before the closing one. The next check passes a reason without a stop,
    // which must come through whole.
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
    // One second takes the singular, and 0 stands for a part of a second, since callers pass whole
    // seconds with the fraction cut off.
    EXPECT_NE(short_calibration_help(1).find("with only 1 second of audio"), std::string::npos);
    EXPECT_NE(short_calibration_help(0).find("with less than a second of audio"), std::string::npos);
}

// The countdown arms on 5 of its 30 seconds heard, whatever its length:
// the share is of what the gate learned between the two accounts.
TEST(HeardAudio, EnoughIsASixthOfWhatWasLearnedInBetween) {
    struct Case {
        const char* what;
        // Running totals in frames, first what the gate learned from and then how much of it was
        // heard. They are not reset between countdowns, so only the difference between the two
        // accounts describes one countdown.
        HeardAudio at_start;
        HeardAudio at_end;
        bool enough;
    };
    // Thirty seconds are 1440000 frames, a sixth of which is 240000, or 5 s; one frame less fails.
    // It is a share and not a minimum time, so 1000 frames all heard are enough. Nothing learned
    // must be false although 0 is a sixth of 0. The second countdown with 5 s passes because the
    // earlier silence is subtracted; over the whole 60 s it would fail. Totals that shrink belong
    // to different gates and cannot be compared.
    for (const Case& c : std::vector<Case>{
             {"30 s of silence", {}, {30 * 48000, 0}, false},
             {"just under 5 s of 30 heard", {}, {30 * 48000, 5 * 48000 - 1}, false},
             {"5 s of 30 heard", {}, {30 * 48000, 5 * 48000}, true},
             {"all heard", {}, {1000, 1000}, true},
             {"nothing learned", {}, {}, false},
             {"a second countdown heard 5 s of its 30", {30 * 48000, 0}, {60 * 48000, 5 * 48000}, true},
             {"a second countdown that heard too little", {30 * 48000, 4 * 48000}, {60 * 48000, 8 * 48000}, false},
             {"accounts of two gates", {30 * 48000, 30 * 48000}, {1000, 1000}, false},
         }) {
        EXPECT_EQ(heard_enough(c.at_start, c.at_end), c.enough) << c.what;
    }
}

// Every text that names the input says what to check where it is in use:
// Linux points to Protect all playback and the program's cable, Windows to
// the VB-CABLE pair.
TEST(WorkflowTexts, TheInputThatHeardNothingIsNamedWithWhatToCheck) {
    struct Case {
        // The name, whether it is a cable, and a flag that, when set, replaces the advice to click
        // Protect all playback with playing audio on the desktop.
        InputInUse input;
        CableAdvice advice;
        std::string nothing_arriving;
        std::string note;  // after "Calibrating."
        std::string armed;
    };
    // Each row names its advice instead of taking the platform's own, so the Linux and Windows
    // sentences are both checked on either build.
    for (const Case& c : std::vector<Case>{
             {{"Headphones", false, false},
              CableAdvice::protect_all_playback,
              "Nothing is arriving from \"Headphones\", which is not a cable: click Protect all playback, or play "
              "normal audio into \"Hushkeel Cable\" and pick it as the input. Calibration counts again and arms "
              "once it has heard normal audio.",
              "Calibrating. \"Headphones\" is not a cable: click Protect all playback, or play normal audio into "
              "\"Hushkeel Cable\" and pick it as the input.",
              "The gate is armed on almost nothing heard from \"Headphones\", which is not a cable, so it will turn "
              "down normal audio too: click Protect all playback, or play normal audio into \"Hushkeel Cable\" and "
              "pick it as the input, then click Restart Calibration."},
             {{"Hushkeel Cable", true, false},
              CableAdvice::protect_all_playback,
              "Nothing is arriving from \"Hushkeel Cable\": play normal audio into \"Hushkeel Cable\", or click "
              "Protect all playback. Calibration counts again and arms once it has heard normal audio.",
              "Calibrating.",
              "The gate is armed on almost nothing heard from \"Hushkeel Cable\", so it will turn down normal audio "
              "too: play normal audio into \"Hushkeel Cable\", or click Protect all playback, then click Restart "
              "Calibration."},
             {{"Hushkeel Cable", true, true},
              CableAdvice::protect_all_playback,
              "Nothing is arriving from \"Hushkeel Cable\": play normal audio on the desktop. Calibration counts "
              "again and arms once it has heard normal audio.",
              "Calibrating.",
              "The gate is armed on almost nothing heard from \"Hushkeel Cable\", so it will turn down normal audio "
              "too: play normal audio on the desktop, then click Restart Calibration."},
             {{"CABLE Output (VB-Audio Virtual Cable)", true, false},
              CableAdvice::vb_cable,
              "Nothing is arriving from \"CABLE Output (VB-Audio Virtual Cable)\": play normal audio into \"CABLE "
              "Input\". Calibration counts again and arms once it has heard normal audio.",
              "Calibrating.",
              "The gate is armed on almost nothing heard from \"CABLE Output (VB-Audio Virtual Cable)\", so it will "
              "turn down normal audio too: play normal audio into \"CABLE Input\", then click Restart Calibration."},
             {{"Microphone (Realtek Audio)", false, false},
              CableAdvice::vb_cable,
              "Nothing is arriving from \"Microphone (Realtek Audio)\", which is not a cable: pick \"CABLE Output\" "
              "as the input and play normal audio into \"CABLE Input\". Calibration counts again and arms once it "
              "has heard normal audio.",
              "Calibrating. \"Microphone (Realtek Audio)\" is not a cable: pick \"CABLE Output\" as the input and "
              "play normal audio into \"CABLE Input\".",
              "The gate is armed on almost nothing heard from \"Microphone (Realtek Audio)\", which is not a cable, "
              "so it will turn down normal audio too: pick \"CABLE Output\" as the input and play normal audio into "
              "\"CABLE Input\", then click Restart Calibration."},
         }) {
        // Two rows share the name "Hushkeel Cable" and differ only in the last flag, so a failure
        // there is told apart by the expected text.
        SCOPED_TRACE(c.input.name);
        EXPECT_EQ(nothing_arriving_help(c.input, c.advice), c.nothing_arriving);
        // For a cable the text comes back unchanged. Otherwise the note is appended after a space,
        // which the caller must not add.
        EXPECT_EQ(with_input_note("Calibrating.", c.input, c.advice), c.note);
        EXPECT_EQ(unheard_calibration_help(c.input, c.advice), c.armed);
    }
}

// Arming says what the gate heard, counted from the audio itself: never
// that it will clamp spikes over a baseline learned from silence.
TEST(WorkflowTexts, ArmedHelpFollowsWhatTheGateHeard) {
    constexpr int rate = 48000;
    const InputInUse input{"Headphones", false, false};
    const auto advice = CableAdvice::protect_all_playback;
    struct Case {
        const char* what;
        HeardAudio heard;
        // Built with the same functions the code under test may call, so this table checks which
        // text is chosen; the wording itself is pinned in the tests above.
        std::string help;
    };
    // Half a second passes because all of it was heard, and then reads as 0 whole seconds. The row
    // with 5 s after silence has heard 5 of 35, less than a sixth, yet gets the short text:
    // applying the countdown's share to the whole account would wrongly call it unheard. From 10 s
    // heard the warning goes away.
    for (const Case& c : std::vector<Case>{
             {"silence", {30 * rate, 0}, unheard_calibration_help(input, advice)},
             {"nothing yet", {}, unheard_calibration_help(input, advice)},
             {"4 s of audio in 30", {30 * rate, 4 * rate}, unheard_calibration_help(input, advice)},
             {"half a second, all heard", {rate / 2, rate / 2}, short_calibration_help(0)},
             {"6 s of audio in 30", {30 * rate, 6 * rate}, short_calibration_help(6)},
             {"5 s of audio after 30 s of silence", {35 * rate, 5 * rate}, short_calibration_help(5)},
             {"10 s of audio in 30", {30 * rate, 10 * rate}, std::string(ARMED_HELP_TEXT)},
         }) {
        EXPECT_EQ(armed_help(c.heard, rate, input, advice), c.help) << c.what;
    }
}

// A lost audio server can only be reached again by a new start of the
// program, which its message says; the help line does not also offer a
// refresh that cannot help.
TEST(WorkflowTexts, DeviceListFailureOffersARefreshOnlyWhereOneHelps) {
    // This message comes back exactly as it is, while the reason below is put into a sentence and
    // loses its own full stop.
    EXPECT_EQ(device_list_failed_help(AUDIO_SERVER_LOST_MESSAGE), AUDIO_SERVER_LOST_MESSAGE);
    EXPECT_EQ(device_list_failed_help("No host API."),
              "Could not read the audio devices (No host API); click Refresh Devices to try again.");
}

}  // namespace
}  // namespace hushkeel
