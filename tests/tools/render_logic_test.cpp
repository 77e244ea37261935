/*
 * Checks the render tool piece by piece: how arguments become options and gate settings, which
 * warnings and error texts it prints, how output is trimmed to length, and how meters are summed
 * up and written as JSON. Argument lists go through parse into RenderOptions, and from there to
 * render_settings, calibration_warnings or render_file. Table rows carry a label or their input
 * into the failure message, so a failing row can be told from its neighbours. One test works on
 * real files: it renders decaying noise in live mode and compares it, sample by sample, with a
 * gate that live_chain drives by hand. Many checks compare exact wording, so rewording a message
 * in the tool means changing it here too.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "dsp/flush_to_zero.h"
#include "dsp/gate.h"
#include "support/scratch_directory.h"
#include "tools/render/options.h"
#include "tools/render/render.h"
#include "tools/render/sound_file.h"
#include "tools/render/summary.h"

namespace hushkeel::render {
namespace {

// Gives a braced list of literals a vector that lives through the call to parse_options. The lists
// start at the first real argument, with no program name in front.
RenderOptions parse(std::vector<std::string_view> args) { return parse_options(args); }

TEST(RenderOptions, DefaultsAndEveryOption) {
    const RenderOptions plain = parse({"in.wav", "out.wav"});
    EXPECT_EQ(plain.input, "in.wav");
    EXPECT_EQ(plain.output, "out.wav");
    EXPECT_EQ(plain.calibrate_seconds, 30.0);
    EXPECT_EQ(plain.block_size, 256);
    EXPECT_FALSE(plain.live);
    // The two optional paths test as false when the option is absent and compare equal to the
    // given path otherwise, so "not given" stays distinct from a file name.
    EXPECT_FALSE(plain.calibrate_from);
    EXPECT_FALSE(plain.meters);
    EXPECT_EQ(plain.rule, LimiterRule::adaptive);

    // The two file names are split by options on purpose: the first bare argument is the input and
    // the second the output, wherever the options stand between them.
    const RenderOptions all = parse({"--calibrate-seconds", "2.5", "in.flac", "--block-size", "300", "out.ogg",
                                     "--meters", "m.jsonl", "--spectra", "--calibrate-from", "cal.wav"});
    EXPECT_EQ(all.calibrate_seconds, 2.5);
    EXPECT_EQ(all.block_size, 300);
    EXPECT_EQ(all.input, "in.flac");
    EXPECT_EQ(all.output, "out.ogg");
    EXPECT_EQ(all.meters, "m.jsonl");
    EXPECT_TRUE(all.spectra);
    EXPECT_EQ(all.calibrate_from, "cal.wav");
    // Parsed apart from the list above because --live together with --calibrate-from is a usage
    // error.
    EXPECT_TRUE(parse({"--live", "a.wav", "b.wav"}).live);
    // Help is accepted without file names, although an empty argument list is refused.
    EXPECT_TRUE(parse({"--help"}).help);
}

TEST(RenderOptions, UsageErrors) {
    // Each row breaks one rule: a wrong number of files, an option without its value, a value that
    // is out of range or has trailing characters (25x), an unknown name, or a bad combination. The
    // strings nan and inf are there because common number parsers accept them, so a check for
    // syntax alone would let them through. --spectra fails here only for want of --meters; the
    // test above accepts the two together.
    const std::vector<std::vector<std::string_view>> bad = {
        {},
        {"in.wav"},
        {"in.wav", "out.wav", "extra.wav"},
        {"in.wav", "out.wav", "--block-size"},
        {"in.wav", "out.wav", "--block-size", "0"},
        {"in.wav", "out.wav", "--block-size", "-4"},
        {"in.wav", "out.wav", "--block-size", "65537"},
        {"in.wav", "out.wav", "--block-size", "25x"},
        {"in.wav", "out.wav", "--calibrate-seconds", "ten"},
        {"in.wav", "out.wav", "--calibrate-seconds", "-1"},
        {"in.wav", "out.wav", "--calibrate-seconds", "nan"},
        {"in.wav", "out.wav", "--calibrate-seconds", "inf"},
        {"in.wav", "out.wav", "--loud"},
        {"in.wav", "out.wav", "--spectra"},
        {"in.wav", "out.wav", "--live", "--calibrate-from", "c.wav"},
        {"in.wav", "out.wav", "--rule"},
        {"in.wav", "out.wav", "--rule", "gentle"},
        {"in.wav", "out.wav", "--set"},
        {"in.wav", "out.wav", "--set", "intensity"},
    };
    for (const auto& args : bad) {
        std::string joined;
        for (const auto a : args) {
            joined += std::string(a) + " ";
        }
        // The joined arguments are printed only when the row fails, and EXPECT_THROW lets the
        // remaining rows run.
        EXPECT_THROW(parse(args), UsageError) << joined;
    }
}

// Pins the starting values one by one, so a changed default shows up under its own name. Exact
// comparison of the doubles works because these values are plain constants rather than results of
// arithmetic.
TEST(RenderOptions, SettingsAreTheWindowsAfterStartCalibration) {
    const GateSettings s = render_settings(44100, 1, 512);
    EXPECT_EQ(s.sample_rate, 44100);
    EXPECT_EQ(s.channels, 1);
    EXPECT_EQ(s.block_size, 512);
    EXPECT_EQ(s.lookahead_ms, 120.0);
    EXPECT_EQ(s.hold_ms, 600.0);
    EXPECT_EQ(s.release_ms, 60.0);
    EXPECT_EQ(s.attenuation_db, -96.0);
    EXPECT_EQ(s.intensity, 80.0);
    EXPECT_EQ(s.target_freq_hz, 1500.0);
    EXPECT_EQ(s.target_band_width_hz, 1000.0);
    EXPECT_EQ(s.target_over_baseline_db, 1.0);
    EXPECT_EQ(s.target_band_threshold_db, -45.5);
    EXPECT_EQ(s.hard_kill_threshold_db, -45.5);
    // The gate starts unarmed. live_chain turns this same setting on once its calibration time has
    // passed.
    EXPECT_FALSE(s.auto_leak_kill_enabled);
    EXPECT_FALSE(s.target_detector_enabled);
    EXPECT_FALSE(s.bypass_gate);
    EXPECT_EQ(s.limiter_rule, LimiterRule::adaptive);
    // Everything the window never changes keeps the record's default.
    EXPECT_EQ(s.rms_threshold_db, GateSettings{}.rms_threshold_db);
    EXPECT_EQ(s.density_over_baseline, GateSettings{}.density_over_baseline);
}

TEST(RenderOptions, RuleAndSettingsByName) {
    const RenderOptions plain = parse({"in.wav", "out.wav"});
    // With neither --rule nor --set, the overload taking options must give the same whole record
    // as the plain one at the default block size of 256, so a new field is covered without a line
    // of its own.
    EXPECT_EQ(render_settings(plain, 48000, 2), render_settings(48000, 2, 256));
    EXPECT_EQ(render_settings(plain, 48000, 2).limiter_rule, LimiterRule::adaptive);
    EXPECT_EQ(render_settings(parse({"in.wav", "out.wav", "--rule", "classic"}), 48000, 2).limiter_rule,
              LimiterRule::classic);

    // Covers each kind of value --set takes besides a rule name: whole numbers, a fraction, a
    // negative number and a boolean. It also shows that --block-size reaches the settings, while
    // rate and channels come from the caller.
    const RenderOptions options =
        parse({"in.wav", "out.wav", "--rule", "adaptive", "--set", "intensity=60", "--set", "bypass_gate=true",
               "--set", "hold_ms=250.5", "--set", "hard_kill_threshold_db=-30", "--block-size", "512"});
    const GateSettings s = render_settings(options, 44100, 1);
    EXPECT_EQ(s.limiter_rule, LimiterRule::adaptive);
    EXPECT_EQ(s.intensity, 60.0);
    EXPECT_TRUE(s.bypass_gate);
    EXPECT_EQ(s.hold_ms, 250.5);
    EXPECT_EQ(s.hard_kill_threshold_db, -30.0);
    EXPECT_EQ(s.sample_rate, 44100);
    EXPECT_EQ(s.block_size, 512);
    // The last word wins, --set over --rule too.
    EXPECT_EQ(render_settings(parse({"a.wav", "b.wav", "--rule", "adaptive", "--set", "limiter_rule=classic"}), 48000, 2)
                  .limiter_rule,
              LimiterRule::classic);

    // Each bad --set is a usage error that names the setting.
    struct Bad {
        const char* assignment;
        const char* named;
    };
    // The rows cover an unknown name, values of the wrong kind, an empty value, and 1e999, which
    // is too large for a double. sample_rate, channels, block_size and auto_leak_kill_enabled are
    // real settings, yet --set refuses them. An empty name has nothing to quote, so the message
    // must show it as a pair of quotes.
    for (const Bad b : {Bad{"loudness=3", "loudness"}, Bad{"intensity=high", "intensity"},
                        Bad{"intensity=nan", "intensity"}, Bad{"intensity=", "intensity"},
                        Bad{"bypass_gate=yes", "bypass_gate"}, Bad{"limiter_rule=soft", "limiter_rule"},
                        Bad{"target_min_centroid_hz=1e999", "target_min_centroid_hz"},
                        Bad{"sample_rate=44100", "sample_rate"}, Bad{"channels=1", "channels"},
                        Bad{"block_size=512", "block_size"}, Bad{"auto_leak_kill_enabled=true", "auto_leak_kill_enabled"},
                        Bad{"=3", "\"\""}}) {
        SCOPED_TRACE(b.assignment);
        // A plain EXPECT_THROW would not let the test read the message. The failure line is
        // reached only if parse returns normally, and an exception of another type escapes the
        // catch and fails the test.
        try {
            (void)parse({"in.wav", "out.wav", "--set", b.assignment});
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(b.named), std::string::npos) << e.what();
        }
    }
}

// A setting that a slider of the window sets keeps to the slider's span (the
// target's margin also to the 1 dB the window starts it at): anything else,
// not a number, NaN and infinities included, is refused with the setting's
// name and span, never clamped.
TEST(RenderOptions, SettingsOutsideTheirControlsRangeAreRefused) {
    struct Case {
        const char* assignment;
        const char* range;  // empty: accepted
    };
    // Both ends of a span belong to it: 0 and 100 are accepted for intensity, while -3 and 101 are
    // refused. Several rows sit just outside an edge, such as -70.1 against -70 and 600.5 against
    // 600, so a value that was rounded or clamped before the check would be caught. The slider's
    // name is spelled out in two rows; the others match only the part of the message with the
    // range.
    const Case cases[] = {
        {"intensity=-3", "intensity must be a number from 0 to 100 (the range of the window's Intensity slider)"},
        {"intensity=101", "intensity must be a number from 0 to 100"},
        {"intensity=1e9", "intensity must be a number from 0 to 100"},
        {"intensity=nan", "intensity must be a number from 0 to 100"},
        {"intensity=inf", "intensity must be a number from 0 to 100"},
        {"intensity=-inf", "intensity must be a number from 0 to 100"},
        {"intensity=loud", "intensity must be a number from 0 to 100"},
        {"intensity=50%", "intensity must be a number from 0 to 100"},
        {"intensity=", "intensity must be a number from 0 to 100"},
        {"intensity=0", ""},
        {"intensity=100", ""},
        {"intensity=62.5", ""},
        {"hard_kill_threshold_db=-70.1", "hard_kill_threshold_db must be a number from -70 to -20 (the range of the "
                                         "window's Hard cap dB slider)"},
        {"hard_kill_threshold_db=-20", ""},
        {"lookahead_ms=99", "lookahead_ms must be a number from 100 to 180"},
        {"lookahead_ms=181", "lookahead_ms must be a number from 100 to 180"},
        {"hold_ms=600.5", "hold_ms must be a number from 20 to 600"},
        {"release_ms=10", "release_ms must be a number from 20 to 1200"},
        {"attenuation_db=-11", "attenuation_db must be a number from -100 to -12"},
        {"target_freq_hz=79", "target_freq_hz must be a number from 80 to 12000"},
        {"target_band_width_hz=3001", "target_band_width_hz must be a number from 80 to 3000"},
        {"target_over_baseline_db=0.5", "target_over_baseline_db must be a number from 1 to 35"},
        {"target_over_baseline_db=1", ""},
        {"target_band_threshold_db=-4", "target_band_threshold_db must be a number from -100 to -5"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.assignment);
        const std::vector<std::string_view> args = {"in.wav", "out.wav", "--set", c.assignment};
        // Looks at the text rather than the pointer: an empty range marks a value that must be
        // accepted, and continue keeps it away from the branch that expects an exception.
        if (std::string_view(c.range).empty()) {
            EXPECT_NO_THROW((void)parse(args));
            continue;
        }
        try {
            (void)parse(args);
            ADD_FAILURE() << "accepted";
        } catch (const UsageError& e) {
            EXPECT_NE(std::string(e.what()).find(c.range), std::string::npos) << e.what();
        }
    }
}

// 25 frames at 48000 Hz last about 0.0005 s, which prints as 0.0 s, so the frame count is what
// shows that something was read. The promised 96000 frames make 2.0 s. Once the frames read equal
// the frames promised, the warning is an empty string.
TEST(RenderReport, ATruncatedInputIsNamedWithWhatItHeld) {
    RenderReport report;
    report.sample_rate = 48000;
    report.frames_promised = 96000;
    report.frames_read = 25;
    EXPECT_EQ(truncation_warning(report, "short.wav"),
              "hushkeel-render: warning: short.wav is truncated: it holds 0.0 s (25 frames) of the 2.0 s (96000 "
              "frames) its header promises; only those were rendered");
    report.frames_read = 96000;
    EXPECT_EQ(truncation_warning(report, "short.wav"), "");
}

// A calibration that learned nothing, took in a whole shorter file, never
// ended or heard only silence is named; one that heard its full length of
// audio is not.
TEST(RenderReport, CalibrationsThatLearnedTooLittleAreNamed) {
    // One report and the command line it belongs to. calibration_s is the whole time calibrated
    // and includes audible_s, so it must not be the smaller of the two.
    struct Case {
        const char* name;
        std::vector<std::string_view> args;
        double duration_s;
        double calibration_s;
        double audible_s;
        LimiterRule rule;
        std::vector<std::string> warnings;  // a part of each line, in order
    };
    // The rows also fix which warnings go together. A silent file of 9 s under the default 30 s
    // gets two lines, the short length first and the silence second. Asking for 0 s gets only the
    // line about that, not the one about silence as well. With --calibrate-from, 2 s of
    // calibration is enough even though the default length is 30 s, because that length applies to
    // the start of the input.
    const Case cases[] = {
        {"enough", {"in.wav", "out.wav", "--calibrate-seconds", "6"}, 9.0, 6.0, 5.0, LimiterRule::adaptive, {}},
        {"the default on a long file", {"in.wav", "out.wav"}, 60.0, 30.0, 30.0, LimiterRule::adaptive, {}},
        {"none asked", {"in.wav", "out.wav", "--calibrate-seconds", "0"}, 9.0, 0.0, 0.0, LimiterRule::adaptive,
         {"--calibrate-seconds 0: the gate learned nothing, so it had no normal level to judge a scream by; give it "
          "the seconds of normal audio at the start of in.wav (default 30), or --calibrate-from FILE"}},
        {"none asked, live", {"--live", "in.wav", "out.wav", "--calibrate-seconds", "0"}, 9.0, 0.0, 0.0,
         LimiterRule::adaptive, {"--calibrate-seconds 0: the gate learned nothing"}},
        {"a shorter file", {"in.wav", "out.wav"}, 9.0, 9.0, 8.0, LimiterRule::adaptive,
         {"in.wav lasts 9.0 s, less than the 30.0 s of calibration: the gate calibrated on the whole file, a scream "
          "in it included, and learned it as normal, so it may have left it uncut"}},
        {"a shorter file, live", {"--live", "in.wav", "out.wav", "--calibrate-seconds", "12"}, 9.0, 9.0, 8.0,
         LimiterRule::adaptive,
         {"in.wav lasts 9.0 s, less than the 12.0 s of calibration: the gate was still calibrating at its end and "
          "cut nothing"}},
        {"silence", {"in.wav", "out.wav", "--calibrate-seconds", "6"}, 9.0, 6.0, 0.0, LimiterRule::adaptive,
         {"the calibration heard only silence, so it had no normal level to judge a scream by"}},
        {"silence, classic", {"in.wav", "out.wav", "--calibrate-seconds", "6"}, 9.0, 6.0, 0.0, LimiterRule::classic,
         {"heard only silence, so it had no normal level to judge a scream by (the classic rule cuts whatever is "
          "louder)"}},
        {"a short file of silence", {"in.wav", "out.wav"}, 9.0, 9.0, 0.0, LimiterRule::adaptive,
         {"in.wav lasts 9.0 s, less than the 30.0 s", "heard only silence"}},
        {"an empty calibration file", {"in.wav", "out.wav", "--calibrate-from", "cal.wav"}, 9.0, 0.0, 0.0,
         LimiterRule::adaptive,
         {"the calibration file cal.wav holds no audio: the gate learned nothing, so it had no normal level"}},
        {"a calibration file", {"in.wav", "out.wav", "--calibrate-from", "cal.wav"}, 9.0, 2.0, 2.0,
         LimiterRule::adaptive, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RenderReport report;
        // The rule reaches the warnings through the report: no row passes --rule, not even the
        // classic one, whose text differs.
        report.rule = c.rule;
        report.duration_s = c.duration_s;
        // Rebuilds the calibration from two pieces, one at -20 dB that counts as audible and one
        // default meter that counts as silence. The row with the shorter file adds 8.0 s and then
        // 1.0 s, which makes its 9.0 s. Where both times are 0, the two calls add nothing.
        GateMeter heard;
        heard.rms_db = -20.0;
        report.summary.add_calibration(heard, c.audible_s);
        report.summary.add_calibration(GateMeter{}, c.calibration_s - c.audible_s);
        const std::vector<std::string> lines = calibration_warnings(report, parse(c.args));
        // Has to stop the test on a mismatch, because the loop below uses one index for both
        // lists.
        ASSERT_EQ(lines.size(), c.warnings.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            // Searching backwards from position 0 can match only at the very start, so this tests
            // for a prefix.
            EXPECT_EQ(lines[i].rfind("hushkeel-render: warning: ", 0), 0U) << lines[i];
            EXPECT_NE(lines[i].find(c.warnings[i]), std::string::npos) << lines[i];
        }
    }
}

// File errors read as plain words.
TEST(PlainFileError, NamesTheCommonCausesPlainly) {
    struct Case {
        std::errc error;
        const char* text;
    };
    // Two different system errors, permission_denied and operation_not_permitted, share one text.
    for (const Case c : {Case{std::errc::no_such_file_or_directory, "no such file"},
                         Case{std::errc::permission_denied, "permission denied"},
                         Case{std::errc::operation_not_permitted, "permission denied"},
                         Case{std::errc::is_a_directory, "it is a folder"},
                         Case{std::errc::no_space_on_device, "the disk is full"},
                         Case{std::errc::read_only_file_system, "the disk is read-only"}}) {
        EXPECT_EQ(plain_file_error(std::make_error_code(c.error)), c.text);
    }
    // Anything else in the system's words, in lower case as the rest of the line.
    const std::string other = plain_file_error(std::make_error_code(std::errc::io_error));
    // Must be fatal, since front() on an empty string is undefined. The cast in the next check is
    // needed for a similar reason: islower is undefined for a negative char.
    ASSERT_FALSE(other.empty());
    EXPECT_TRUE(std::islower(static_cast<unsigned char>(other.front()))) << other;
}

TEST(OutputAligner, SkipsTheLatencyAndKeepsExactlyTheLength) {
    // A latency of 600 frames to drop, then exactly 1000 to keep.
    OutputAligner aligner(600, 1000);
    struct Step {
        // frames goes in; offset is where the kept part of that block begins and kept is how long
        // it is.
        std::size_t frames, offset, kept;
    };
    // The first two blocks use up 512 of the 600 latency frames, so the third skips the last 88
    // and keeps 168. The next 512 bring the total to 680, and the block after that gives only 320
    // to reach 1000. A further block yields nothing, with offset 0.
    for (const Step s : {Step{256, 256, 0}, Step{256, 256, 0}, Step{256, 88, 168}, Step{512, 0, 512},
                         Step{512, 0, 320}, Step{256, 0, 0}}) {
        const auto span = aligner.take(s.frames);
        EXPECT_EQ(span.offset, s.offset);
        EXPECT_EQ(span.frames, s.kept);
    }
    EXPECT_TRUE(aligner.done());
}

// Starts with an empty summary, where no block was cut and the line says so instead of giving a
// depth and a frequency. Real time is the length divided by the time taken: 2.0 / 0.01 is 200
// times, and 600.0 / 4.0 further down is 150 times.
TEST(RenderSummary, CountsCutsAndFormatsTheLine) {
    RenderSummary summary;
    EXPECT_EQ(summary.format(2.0, 0.01, LimiterRule::classic),
              "Rendered 2.0 s in 0 blocks by the classic rule: nothing cut; learned from 0.0 s of calibration (0.0 s "
              "of it audible); 200.0x real time");
    // What calibration heard: a block over the silence floor by its level or by its peak counts as audible.
    GateMeter quiet;
    GateMeter heard;
    heard.rms_db = -60.0;
    GateMeter click = quiet;
    click.peak_db = -50.0;
    // Four blocks of 0.5 s make 2.0 s of calibration. Only heard and click count as audible, which
    // gives 1.0 s.
    for (const GateMeter* m : {&quiet, &heard, &click, &quiet}) {
        summary.add_calibration(*m, 0.5);
    }
    GateMeter plain;
    GateMeter cut_at_3000;
    cut_at_3000.hard_band_triggered = true;
    cut_at_3000.gain_db = -12.25;
    cut_at_3000.locked_freq_hz = 3000.0;
    GateMeter cut_at_1500 = cut_at_3000;
    cut_at_1500.locked_freq_hz = 1500.0;
    cut_at_1500.gain_db = -30.0;
    // The cut at 1500 Hz is the deepest but happens once, while 3000 Hz comes up twice. This keeps
    // "deepest" and "most cut at" apart: they must give -30 dB and 3000 Hz, from different blocks.
    for (const GateMeter* m : {&plain, &cut_at_3000, &cut_at_1500, &cut_at_3000, &plain}) {
        summary.add(*m);
    }
    EXPECT_EQ(summary.blocks(), 5U);
    EXPECT_EQ(summary.blocks_cut(), 3U);
    EXPECT_EQ(summary.deepest_cut_db(), -30.0);
    EXPECT_EQ(summary.most_cut_freq_hz(), 3000.0);
    EXPECT_EQ(summary.format(600.0, 4.0, LimiterRule::adaptive),
              "Rendered 600.0 s in 5 blocks by the adaptive rule: 3 cut, deepest -30.0 dB, most cut at 3000 Hz; "
              "learned from 2.0 s of calibration (1.0 s of it audible); 150.0x real time");
}

// The live chain as the audio thread runs it on what a capture delivered:
// the gate from the start, armed from the first block at or after
// `arm_at_s`, on a thread whose flush-to-zero mode is `flush_to_zero`.
std::vector<float> live_chain(const std::vector<float>& input, int channels, double arm_at_s, bool flush_to_zero) {
    std::vector<float> output(input.size());
    // Flush-to-zero is a mode of the thread, so a thread of its own keeps it from leaking into the
    // caller or into the next run. The references it captures stay valid because join returns
    // before the function does.
    std::thread([&] {
        if (flush_to_zero) {
            // Comes before the gate is built, so the gate does all its arithmetic in the chosen
            // mode.
            enable_flush_to_zero();
        }
        constexpr std::size_t BLOCK = 256;
        const GateSettings settings = render_settings(48000, channels, static_cast<int>(BLOCK));
        LookAheadHushkeel gate(settings);
        GateMeter meter;
        const auto ch = static_cast<std::size_t>(channels);
        const std::size_t frames = input.size() / ch;
        for (std::size_t start = 0; start < frames; start += BLOCK) {
            // Arming happens only on a block boundary. With 0.5 s the limit is frame 24000, which
            // lies inside block 93, so the gate is armed at block 94, frame 24064. The check of
            // armed() keeps the settings from being sent again for each later block.
            if (!gate.armed() && static_cast<double>(start) >= arm_at_s * 48000.0) {
                gate.update_settings(settings.with(&GateSettings::auto_leak_kill_enabled, true));
            }
            // The last block may be short: 120192 frames are 469 blocks of 256 and one of 128.
            const std::size_t n = std::min(BLOCK, frames - start);
            // Samples are interleaved, so a frame position is multiplied by the channel count to
            // get a sample position.
            gate.process({input.data() + start * ch, n, channels}, {output.data() + start * ch, n, channels}, meter);
        }
    }).join();
    return output;
}

// Noise played for a second, then dying away over a second and a half into
// subnormal values and below.
std::vector<float> noise_with_a_decaying_tail(int channels) {
    constexpr std::size_t LOUD = 48000;
    constexpr std::size_t TAIL = 72192;
    std::vector<float> out((LOUD + TAIL) * static_cast<std::size_t>(channels));
    // A fixed seed gives the same noise on each run, so a failure can be repeated. The
    // multiplication below relies on unsigned arithmetic wrapping at 32 bits.
    std::uint32_t seed = 11;
    for (std::size_t i = 0; i < out.size(); ++i) {
        seed = seed * 1664525U + 1013904223U;
        // The integer division gives all channels of one frame the same level, although each
        // sample gets its own random value.
        const double frame = static_cast<double>(i / static_cast<std::size_t>(channels));
        // The tail falls by 46 powers of ten. After 38 of them the level is 2e-39, below the
        // smallest normal float of about 1.2e-38, so the samples turn subnormal. At the very end
        // they are too small even for that and become zero.
        const double level = frame < LOUD ? 0.2 : 0.2 * std::pow(10.0, -46.0 * (frame - LOUD) / TAIL);
        // The upper 24 bits of the seed divided by 2^23 lie from 0 to just under 2; subtracting 1
        // centres the noise on zero.
        out[i] = static_cast<float>(level * (static_cast<double>(seed >> 8) / (1U << 23) - 1.0));
    }
    return out;
}

TEST(RenderFile, LiveModeGivesTheLiveChainsOutputOnSubnormalInput) {
    const std::filesystem::path dir = hushkeel::testing::make_scratch_directory("hushkeel-render-logic");
    constexpr int CHANNELS = 2;
    const std::vector<float> input = noise_with_a_decaying_tail(CHANNELS);
    // For a float, min() is the smallest positive normal value, not the most negative one. Zero is
    // left out because flush-to-zero does not change it.
    const auto subnormal = [](float x) { return x != 0.0F && std::abs(x) < std::numeric_limits<float>::min(); };
    // Makes sure the input really holds such values; without them the test would pass whatever the
    // mode.
    ASSERT_TRUE(std::any_of(input.begin(), input.end(), subnormal));
    {
        // The inner scope ends the writer's life before render_file opens the same file.
        SoundFileWriter writer((dir / "in.wav").string(), 48000, CHANNELS);
        // The comparison at the end is exact, so the file has to carry the float samples
        // unchanged. A 16-bit format would round the whole subnormal tail to zero.
        writer.write(input);
        writer.commit();
    }
    // These values must match live_chain: 0.5 s is the arming time passed to it below, and the
    // block size is left at its default of 256, the same as BLOCK.
    const RenderOptions options = parse({"--live", "--calibrate-seconds", "0.5", (dir / "in.wav").string(),
                                         (dir / "out.wav").string()});
    (void)render_file(options);
    std::vector<float> rendered(input.size() + 1);
    {
        SoundFileReader reader((dir / "out.wav").string());
        // read counts frames while the vector holds samples, hence the factor.
        rendered.resize(reader.read(rendered) * CHANNELS);
    }
    // Comes after the reader is gone and before the checks below, because a failed ASSERT leaves
    // the function at once and would skip the clean-up.
    std::filesystem::remove_all(dir);

    const std::vector<float> live = live_chain(input, CHANNELS, 0.5, true);
    // The tail makes a difference: without flush-to-zero the chain gives other output.
    ASSERT_NE(live_chain(input, CHANNELS, 0.5, false), live);
    ASSERT_EQ(rendered.size(), live.size());
    // Compared one by one so that a failure names the first sample that differs instead of
    // printing two huge vectors.
    for (std::size_t i = 0; i < live.size(); ++i) {
        ASSERT_EQ(rendered[i], live[i]) << "sample " << i;
    }
    EXPECT_FALSE(flush_to_zero_enabled()) << "the caller's thread keeps its own mode";
}

TEST(MeterJson, EveryFieldUnderItsOwnName) {
    GateMeter meter;
    meter.rms_db = -12.5;
    meter.locked_label = HARD_CAP_LABEL;
    // JSON has no NaN, so the field must be written as null to keep the line readable for a
    // parser.
    meter.centroid_hz = std::numeric_limits<double>::quiet_NaN();
    // Two bins with one value set in each array; the ones left alone must come out as 0 in the
    // last check.
    meter.spectrum.assign(2);
    meter.spectrum.freqs_hz()[1] = 187.5;
    meter.spectrum.db()[0] = -120.0;
    std::string plain;
    append_meter_json(plain, meter, 7, 1792, true, false);
    EXPECT_EQ(plain.find("spectrum"), std::string::npos);
    // The line must begin with the block fields. Frame 1792 is where block 7 starts at 256 frames
    // a block.
    EXPECT_EQ(plain.rfind("{\"block\":7,\"start_frame\":1792,\"armed\":true,\"rms_db\":-12.5,", 0), 0U);
    EXPECT_NE(plain.find("\"centroid_hz\":null"), std::string::npos);
    EXPECT_NE(plain.find("\"locked_label\":\"HARD CAP\"}"), std::string::npos);
    // 3 block fields and 43 meter fields without the spectrum.
    std::size_t keys = 0;
    // Counts each quote followed by a colon, which ends a key. A text value holding those two
    // characters would be counted too, but the label used here does not. Adding a field to the
    // JSON means raising the expected total.
    for (std::size_t i = plain.find("\":"); i != std::string::npos; i = plain.find("\":", i + 1)) {
        ++keys;
    }
    EXPECT_EQ(keys, 46U);

    std::string with_spectra;
    append_meter_json(with_spectra, meter, 7, 1792, true, true);
    // The closing brace in the expected text shows that the spectrum comes last, after the label
    // that ended the line before.
    EXPECT_NE(with_spectra.find("\"spectrum_freqs\":[0,187.5],\"spectrum_db\":[-120,0]}"), std::string::npos);
}

}  // namespace
}  // namespace hushkeel::render
