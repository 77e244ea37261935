// Runs the real hushkeel-render on audio files the tests write.
#include <gtest/gtest.h>
#include <sndfile.h>
#ifndef _WIN32
#include <sys/wait.h>
#endif

#include <cmath>
#include <algorithm>
#include <complex>
#include <cstdint>
#include <cstdlib>
#include <iterator>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "dsp/fft.h"
#include "dsp/fft_wisdom.h"
#include "dsp/levels.h"
#include "support/environment.h"
#include "support/scratch_directory.h"

namespace hushkeel {
namespace {

namespace fs = std::filesystem;
// Exercises the command-line renderer from the outside: a test writes sound files into its own
// scratch directory, starts the tool through the shell, then judges the exit status, the captured
// standard error and the samples read back from the output. The signals are computed rather than
// stored, so a test can regenerate its input and compare it sample by sample. Sound carries audio
// between the generators, the libsndfile helpers and the level measurement, while the RenderTool
// fixture owns the directory and the last run's messages. A run replaces those messages, so they
// have to be checked before the next one starts.
constexpr int RATE = 48000;

// Samples are interleaved, so 96000 samples in 2 channels are 48000 frames; channels must not be
// 0, as frames() divides by it. Being an aggregate, a Sound built from a vector alone, as in
// `{input}`, is mono at RATE.
struct Sound {
    std::vector<float> samples;
    int channels = 1;
    int sample_rate = RATE;
    [[nodiscard]] std::size_t frames() const { return samples.size() / static_cast<std::size_t>(channels); }
};

// A failed open ends this helper but not the calling test, because a fatal gtest assertion returns
// just from the function that holds it.
void write_sound(const fs::path& path, const Sound& sound, int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT) {
    SF_INFO info{};
    info.samplerate = sound.sample_rate;
    info.channels = sound.channels;
    info.format = format;
    SNDFILE* file = sf_open(path.string().c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
    // The count is in frames, not samples: libsndfile multiplies by the channel count itself.
    sf_writef_float(file, sound.samples.data(), static_cast<sf_count_t>(sound.frames()));
    sf_close(file);
}

// An unreadable file is recorded as a failure and gives an empty mono Sound, so the caller's
// comparison of lengths fails instead of indexing into missing samples.
Sound read_sound(const fs::path& path) {
    SF_INFO info{};
    SNDFILE* file = sf_open(path.string().c_str(), SFM_READ, &info);
    if (file == nullptr) {
        ADD_FAILURE() << "cannot read " << path;
        return {};
    }
    // In read mode sf_open has filled info from the file's header, which gives the interleaved
    // buffer its size before the samples are read.
    Sound sound{std::vector<float>(static_cast<std::size_t>(info.frames * info.channels)), info.channels,
                info.samplerate};
    sf_readf_float(file, sound.samples.data(), info.frames);
    sf_close(file);
    return sound;
}

// A newline at the end of the file adds no empty last line, and a file that cannot be opened gives
// an empty vector.
std::vector<std::string> read_lines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

// Whether this libsndfile handles a major format (SF_FORMAT_FLAC, ...). A
// build without the external codecs (the Windows one) still passes
// sf_format_check for them but leaves them out of its format list.
bool format_available(int major) {
    int count = 0;
    sf_command(nullptr, SFC_GET_FORMAT_MAJOR_COUNT, &count, sizeof count);
    for (int i = 0; i < count; ++i) {
        SF_FORMAT_INFO info{};
        // The format field works both ways: it carries the list index into the call and the format
        // code out of it, so it is set again on each pass.
        info.format = i;
        sf_command(nullptr, SFC_GET_FORMAT_MAJOR, &info, sizeof info);
        if ((info.format & SF_FORMAT_TYPEMASK) == major) {
            return true;
        }
    }
    return false;
}

// Speech-like material: voiced syllables of steady harmonic tones with
// gentle fades, pitch changing from syllable to syllable, and short pauses.
std::vector<float> speech_like(double seconds) {
    // The pitches repeat after four syllables, and the sine phases restart at 0 with each
    // syllable.
    const double f0s[] = {118.0, 142.0, 171.0, 131.0};
    // RATE is an integer, so the product comes before the division: 14400 frames of syllable, 1920
    // of fade and 3840 of pause, a period of 18240. In 6 s (288000 frames) 15 periods end at
    // 273600 and the 16th syllable fills the remaining 14400 exactly, so a tone appended there
    // follows a finished fade-out.
    const std::size_t syllable = RATE * 300 / 1000;
    const std::size_t fade = RATE * 40 / 1000;
    const std::size_t pause = RATE * 80 / 1000;
    std::vector<float> out(static_cast<std::size_t>(seconds * RATE), 0.0F);
    std::size_t pos = 0;
    for (int s = 0; pos < out.size(); ++s) {
        const double f0 = f0s[s % 4];
        // The second condition cuts a syllable at the end of the buffer: 4 s leaves 9600 of the
        // last one's 14400 frames.
        for (std::size_t i = 0; i < syllable && pos + i < out.size(); ++i) {
            double env = 1.0;
            if (i < fade) {
                // A raised cosine: 0 at i = 0, 0.5 at i = 960 and close to 1 at i = 1919, so the
                // syllable starts without a click.
                env = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(i) / fade);
            } else if (i >= syllable - fade) {
                // The same curve mirrored: it is 1 at the first frame of the fade and almost 0 at
                // the syllable's last frame.
                env = 0.5 - 0.5 * std::cos(std::numbers::pi * static_cast<double>(syllable - i) / fade);
            }
            double v = 0.0;
            // Harmonics stop below 4000 Hz: 118 Hz gets 33 of them, as the 34th would be at 4012
            // Hz. They reach into the 2900..3100 Hz band that the tests measure (25 x 118 = 2950),
            // so the speech has some energy there too.
            for (int k = 1; k * f0 < 4000.0; ++k) {
                v += std::sin(2.0 * std::numbers::pi * k * f0 * static_cast<double>(i) / RATE) / k;
            }
            out[pos + i] = static_cast<float>(0.12 * env * v);
        }
        pos += syllable + pause;
    }
    return out;
}

// The phase is counted from the tone's own first sample and nothing is random, so a second call
// with the same arguments gives the same samples. The frequency holds at RATE, whatever rate the
// Sound is later given.
std::vector<float> tone(double freq_hz, double amplitude, double seconds) {
    std::vector<float> out(static_cast<std::size_t>(seconds * RATE));
    for (std::size_t i = 0; i < out.size(); ++i) {
        out[i] = static_cast<float>(amplitude * std::sin(2.0 * std::numbers::pi * freq_hz * static_cast<double>(i) / RATE));
    }
    return out;
}

// Level of the 2900..3100 Hz band over a stretch of a mono signal, dB.
double band_level_db(const std::vector<float>& x, std::size_t first, std::size_t count) {
    // The stretch must lie inside the signal, since the indexing checks nothing. The result is not
    // scaled by the window or the length, so it means something only against another stretch of
    // the same count.
    RealFft fft(count);
    const auto w = hann_window(count);
    for (std::size_t i = 0; i < count; ++i) {
        fft.real()[i] = x[first + i] * w[i];
    }
    fft.forward();
    double power = 0.0;
    for (std::size_t k = 0; k < fft.bins(); ++k) {
        // 96000 samples at 48000 Hz put the bins 0.5 Hz apart, so the band sums 401 bins; the
        // width leaves room for what the window spreads around a 3000 Hz tone.
        const double f = bin_frequency_hz(k, count, RATE);
        if (f >= 2900.0 && f <= 3100.0) {
            power += std::norm(fft.complex()[k]);
        }
    }
    // The small addend keeps the logarithm finite for a silent band, which reads -300 dB.
    return 10.0 * std::log10(power + 1e-30);
}

// gtest builds a new fixture for each test, so tests share neither the directory nor the captured
// messages.
class RenderTool : public ::testing::Test {
protected:
    void SetUp() override { dir_ = hushkeel::testing::make_scratch_directory("hushkeel-render"); }
    // Removes whatever the test and the tool left behind, so a test has to close its own streams
    // first on Windows.
    void TearDown() override { fs::remove_all(dir_); }

    // Builds the name without touching the disk, so it serves for files that must not exist and
    // for nested names as well.
    fs::path path(const std::string& name) const { return dir_ / name; }

    // Runs the tool; returns its exit status and keeps its standard error.
    int run(const std::string& args) {
        // The capture file sits beside the test's own files for the length of the run, which is
        // why it is removed below: a later listing of the directory then shows just the files of
        // the test and the tool.
        const fs::path err = path("stderr.txt");
        // The arguments go to the shell as they are, so callers quote their paths with q(). Only
        // standard error is redirected.
        std::string command = "\"" + std::string(HUSHKEEL_RENDER_EXE) + "\" " + args + " 2> \"" + err.string() + "\"";
#ifdef _WIN32
        // cmd.exe drops the first and the last quote of a line that starts with one.
        command = "\"" + command + "\"";
#endif
        // The child inherits this process's environment, which is how a variable set by
        // ScopedEnvironment reaches the tool.
        int status = std::system(command.c_str());
#ifdef _WIN32
        // 9009 is cmd.exe's own "not recognized as a command", never the
        // tool's status; Wine's cmd.exe now and then fails to start a program
        // it started a moment before, so it gets one more try.
        constexpr int COMMAND_NOT_STARTED = 9009;
        if (status == COMMAND_NOT_STARTED) {
            status = std::system(command.c_str());
        }
#endif
        {
            // Closed before the removal: Windows removes no open file.
            std::ifstream in(err);
            std::stringstream text;
            text << in.rdbuf();
            // Replaces the text of the previous run, so stderr_ describes the latest run alone.
            stderr_ = text.str();
        }
        fs::remove(err);
#ifdef _WIN32
        return status;
#else
        // POSIX packs the exit code into a wait status, so an exit with 2 comes back as 512 on
        // Linux and has to be decoded. The -1 for an abnormal end equals no status the tests
        // expect, so a crash cannot pass for a refusal.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
    }

    // A quoted path, as both sh and cmd.exe read it.
    std::string q(const std::string& name) const { return "\"" + path(name).string() + "\""; }

    fs::path dir_;
    std::string stderr_;
};

// The calibration length equals the speech length, so the gate learns from the speech alone and
// meets the tone for the first time at frame 288000.
TEST_F(RenderTool, AlignedModeClampsASustainedToneAndLeavesTheRestAlone) {
    const double speech_s = 6.0;
    std::vector<float> input = speech_like(speech_s);
    const std::size_t tone_start = input.size();
    const auto loud = tone(3000.0, 0.5, 3.0);
    input.insert(input.end(), loud.begin(), loud.end());
    write_sound(path("in.wav"), {input});

    ASSERT_EQ(run(q("in.wav") + " " + q("out.wav") + " --calibrate-seconds 6 --rule classic"), 0) << stderr_;
    const Sound out = read_sound(path("out.wav"));
    ASSERT_EQ(out.channels, 1);
    // Has to be fatal: the loop and the level measurement below index the output by the input's
    // length.
    ASSERT_EQ(out.samples.size(), input.size());
    // Before the tone (less one analysis frame) the output is the input.
    for (std::size_t i = 0; i + 2048 < tone_start; ++i) {
        ASSERT_NEAR(out.samples[i], input[i], 1e-4) << "frame " << i;
    }
    // The tone's band, over its last two seconds, falls by at least 20 dB.
    const std::size_t first = tone_start + RATE;
    // Skipping the tone's first second leaves the clamp time to settle. The stretch runs from
    // frame 336000 to 432000, which is exactly the end of the signal.
    const double before_db = band_level_db(input, first, 2 * RATE);
    const double after_db = band_level_db(out.samples, first, 2 * RATE);
    // A fall of 20 dB leaves a hundredth of the band's power, or a tenth of its amplitude.
    EXPECT_LE(after_db, before_db - 20.0) << before_db << " -> " << after_db;
    // The summary names the rule, the cuts, what calibration heard and the speed.
    EXPECT_NE(stderr_.find("Rendered 9.0 s in "), std::string::npos) << stderr_;
    // The summary is matched in pieces because the time taken and the speed between them differ
    // from run to run.
    EXPECT_NE(stderr_.find(" by the classic rule: "), std::string::npos) << stderr_;
    EXPECT_NE(stderr_.find("most cut at 3000 Hz"), std::string::npos) << stderr_;
    EXPECT_NE(stderr_.find("; learned from 6.0 s of calibration ("), std::string::npos) << stderr_;
    EXPECT_NE(stderr_.find("x real time"), std::string::npos) << stderr_;
    EXPECT_EQ(stderr_.find("warning"), std::string::npos) << stderr_;
}

TEST_F(RenderTool, CalibratingFromAnotherFileGivesTheSameClamp) {
    write_sound(path("speech.wav"), {speech_like(6.0)});
    write_sound(path("tone.wav"), {tone(3000.0, 0.5, 2.0)});
    // Learning comes from the separate file, so the rendered file can begin with the tone and
    // needs no speech in front of it.
    ASSERT_EQ(run(q("tone.wav") + " " + q("out.wav") + " --calibrate-from " + q("speech.wav")), 0) << stderr_;
    const Sound out = read_sound(path("out.wav"));
    const auto input = tone(3000.0, 0.5, 2.0);
    ASSERT_EQ(out.samples.size(), input.size());
    // Measures the middle second of the 2 s tone, frames 24000 to 72000, away from its start and
    // end.
    EXPECT_LE(band_level_db(out.samples, RATE / 2, RATE), band_level_db(input, RATE / 2, RATE) - 20.0);
}

TEST_F(RenderTool, LiveModeKeepsTheLatencyAndTheLength) {
    // 96000 samples in 2 channels make 1 s of sound, much shorter than the 5 s calibration asked
    // for below.
    Sound stereo{std::vector<float>(RATE * 2), 2};
    for (std::size_t i = 0; i < stereo.samples.size(); ++i) {
        // The sine runs over the sample index, not the frame index, so left and right differ
        // slightly and swapped channels would show in the comparison.
        stereo.samples[i] = static_cast<float>(0.3 * std::sin(0.01 * static_cast<double>(i)));
    }
    write_sound(path("in.wav"), stereo);
    // FLAC when this libsndfile has it (24-bit: the comparison allows for that).
    const std::string name = format_available(SF_FORMAT_FLAC) ? "out.flac" : "out.wav";
    // The options come before the paths here, while other tests put them last, so both orders are
    // exercised.
    ASSERT_EQ(run("--live --calibrate-seconds 5 " + q("in.wav") + " " + q(name)), 0) << stderr_;
    const Sound out = read_sound(path(name));
    ASSERT_EQ(out.channels, 2);
    ASSERT_EQ(out.samples.size(), stereo.samples.size());
    // Calibrating throughout: the input 5760 frames late, at 24-bit precision.
    for (std::size_t i = 0; i < out.samples.size(); ++i) {
        // 5760 frames are 120 ms at 48000 Hz. Counted in interleaved stereo samples that is 11520
        // zeros, after which the input follows; its last 5760 frames do not appear, because the
        // output is no longer than the input.
        const float expected = i < 5760 * 2 ? 0.0F : stereo.samples[i - 5760 * 2];
        // One step of 24-bit audio is about 1.2e-7, so the tolerance covers the rounding of the
        // FLAC file but not a shift by a frame.
        ASSERT_NEAR(out.samples[i], expected, 1e-6) << i;
    }
}

TEST_F(RenderTool, ReadsCompressedInputsAndWritesTheirLength) {
    struct Format {
        const char* name;
        int format;
    };
    for (const Format f : {Format{"in.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                           Format{"in.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS}}) {
        SCOPED_TRACE(f.name);
        // The mask drops the sample encoding (PCM 16, Vorbis) and keeps the container, which is
        // what format_available compares.
        if (!format_available(f.format & SF_FORMAT_TYPEMASK)) {
            continue;  // this libsndfile was built without the codec
        }
        // The tone is computed for 48000 Hz but labelled 44100 Hz, so its 48000 frames last about
        // 1.09 s. The rate only has to differ from RATE to show that the tool carries the input's
        // rate through.
        Sound mono{tone(440.0, 0.3, 1.0), 1, 44100};
        write_sound(path(f.name), mono, f.format);
        // The expected length is read back from the encoded file, so the test does not depend on
        // the codec keeping the exact number of frames it was given.
        const std::size_t frames = read_sound(path(f.name)).frames();
        ASSERT_EQ(run(q(f.name) + " " + q("out.wav") + " --calibrate-seconds 0.5"), 0) << stderr_;
        const Sound out = read_sound(path("out.wav"));
        EXPECT_EQ(out.sample_rate, 44100);
        EXPECT_EQ(out.frames(), frames);
    }
}

TEST_F(RenderTool, MetersHaveOneLinePerBlockAndSpectraOnRequest) {
    write_sound(path("in.wav"), {tone(440.0, 0.2, 0.5)});
    ASSERT_EQ(run(q("in.wav") + " " + q("out.wav") + " --block-size 1000 --meters " + q("m.jsonl") + " --spectra"), 0)
        << stderr_;
    const std::vector<std::string> lines = read_lines(path("m.jsonl"));
    ASSERT_EQ(lines.size(), 24U);  // 24000 frames in blocks of 1000
    EXPECT_EQ(lines[3].rfind("{\"block\":3,\"start_frame\":3000,\"armed\":true,", 0), 0U) << lines[3];
    EXPECT_NE(lines[3].find("\"spectrum_db\":["), std::string::npos);

    // Writes to the same meters file as before. Had the tool appended instead of replacing it, the
    // first line would still hold a spectrum and the last check would fail.
    ASSERT_EQ(run(q("in.wav") + " " + q("out.wav") + " --meters " + q("m.jsonl")), 0) << stderr_;
    const std::vector<std::string> plain = read_lines(path("m.jsonl"));
    ASSERT_FALSE(plain.empty());
    EXPECT_EQ(plain.front().find("spectrum"), std::string::npos);
}

// Each refusal is one line in plain words, with the file and why, and leaves
// nothing behind.
TEST_F(RenderTool, BadInputGetsOneLineAndLeavesNoOutput) {
    write_sound(path("in.wav"), {tone(440.0, 0.2, 0.2)});
    // The temporary stream closes at the end of the statement, so the text is on disk before the
    // tool runs.
    std::ofstream(path("text.wav")) << "not audio\n";
    std::ofstream(path("empty.wav")).close();
    // A folder with a sound file's extension, used below as input, as output and as meters file.
    fs::create_directory(path("folder.wav"));
    const std::string in = q("in.wav") + " ";
    struct Case {
        std::string args;
        // In this table 1 goes with files that cannot be opened or written, and 2 with a command
        // line that is wrong in itself.
        int status;
        std::string message;  // after "hushkeel-render: "
    };
    // Messages are compared as prefixes. Some entries therefore stop early, such as the one ending
    // in an opening bracket, where the reason that follows is not pinned down.
    const Case cases[] = {
        {q("missing.wav") + " " + q("out.wav"), 1, "Cannot open " + path("missing.wav").string() + ": no such file"},
        {q("text.wav") + " " + q("out.wav"), 1,
         "Cannot open " + path("text.wav").string() + ": not a sound file this tool can read ("},
        {q("empty.wav") + " " + q("out.wav"), 1, "Cannot open " + path("empty.wav").string() + ": the file is empty"},
        {q("folder.wav") + " " + q("out.wav"), 1,
         "Cannot open " + path("folder.wav").string() + ": it is a folder, not a sound file"},
        {in + q("out.xyz"), 1, "Cannot write " + path("out.xyz").string() + ": unsupported format"},
        {in + q("out.wav") + " --calibrate-from " + q("missing.wav"), 1,
         "Cannot open " + path("missing.wav").string() + ": no such file"},
        {in + q("no-such-dir/out.wav"), 1,
         "Cannot write " + path("no-such-dir/out.wav").string() + ": no such folder " + path("no-such-dir").string()},
        {in + q("folder.wav"), 1, "Cannot write " + path("folder.wav").string() + ": it is a folder"},
        {in + q("out.wav") + " --meters " + q("folder.wav"), 1,
         "Cannot write " + path("folder.wav").string() + ": it is a folder"},
        {in + q("out.wav") + " --block-size 0", 2, "--block-size must be between 1 and 65536"},
        {in + q("out.wav") + " --block-size many", 2, "--block-size needs a number"},
        {in + q("out.wav") + " --calibrate-seconds x", 2, "--calibrate-seconds needs a number"},
        {in + q("out.wav") + " --frobnicate", 2, "unknown option --frobnicate"},
        {in + q("out.wav") + " --set intensity=-3", 2,
         "--set intensity must be a number from 0 to 100 (the range of the window's Intensity slider), not \"-3\""},
        {in + q("out.wav") + " --set intensity=101", 2, "--set intensity must be a number from 0 to 100"},
        {in + q("out.wav") + " --set intensity=1e9", 2, "--set intensity must be a number from 0 to 100"},
        {in + q("out.wav") + " --set hold_ms=nan", 2, "--set hold_ms must be a number from 20 to 600"},
        {in + q("out.wav") + " --set hold_ms=inf", 2, "--set hold_ms must be a number from 20 to 600"},
        {in + q("out.wav") + " --set hard_kill_threshold_db=loud", 2,
         "--set hard_kill_threshold_db must be a number from -70 to -20"},
        {q("in.wav"), 2, "expected INPUT and OUTPUT"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        EXPECT_EQ(run(c.args), c.status);
        EXPECT_EQ(stderr_.rfind("hushkeel-render: " + c.message, 0), 0U) << stderr_;
        // One newline in total means the refusal is a single finished line, with no usage text or
        // second message after it.
        EXPECT_EQ(std::count(stderr_.begin(), stderr_.end(), '\n'), 1) << stderr_;
        // The cases share one directory, so these checks run after each of them and the trace
        // names the case that left a file.
        EXPECT_FALSE(fs::exists(path("out.wav")));
        EXPECT_FALSE(fs::exists(path("out.xyz")));
        EXPECT_TRUE(fs::is_directory(path("folder.wav")));
    }
    // Nothing half-written is left behind.
    for (const auto& entry : fs::directory_iterator(dir_)) {
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
    }
}

// A render that learned too little says so after its summary, and still
// renders; the summary says how much calibration was heard.
TEST_F(RenderTool, ACalibrationThatLearnedTooLittleIsNamed) {
    std::vector<float> speech = speech_like(4.0);
    write_sound(path("speech.wav"), {speech});
    // 2 s of silence before the speech, so a calibration of 1.5 s ends before the first syllable.
    std::vector<float> silent_start(static_cast<std::size_t>(2 * RATE), 0.0F);
    silent_start.insert(silent_start.end(), speech.begin(), speech.end());
    write_sound(path("late.wav"), {silent_start});
    struct Case {
        std::string args;
        std::string learned;
        std::vector<std::string> warnings;
    };
    // The first case is the control, with enough calibration and no warning. Where no length is
    // given the tool wants 30 s, which the 4 s file cannot supply.
    const Case cases[] = {
        {q("speech.wav") + " " + q("out.wav") + " --calibrate-seconds 3", "learned from 3.0 s of calibration (", {}},
        {q("speech.wav") + " " + q("out.wav") + " --calibrate-seconds 0",
         "learned from 0.0 s of calibration (0.0 s of it audible)",
         {"--calibrate-seconds 0: the gate learned nothing, so it had no normal level to judge a scream by"}},
        {q("speech.wav") + " " + q("out.wav"), "learned from 4.0 s of calibration (",
         {path("speech.wav").string() + " lasts 4.0 s, less than the 30.0 s of calibration: the gate calibrated on "
                                        "the whole file, a scream in it included"}},
        {"--live " + q("speech.wav") + " " + q("out.wav"), "learned from 4.0 s of calibration (",
         {"the gate was still calibrating at its end and cut nothing"}},
        {q("late.wav") + " " + q("out.wav") + " --calibrate-seconds 1.5",
         "learned from 1.5 s of calibration (0.0 s of it audible)", {"the calibration heard only silence"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        ASSERT_EQ(run(c.args), 0) << stderr_;
        EXPECT_TRUE(fs::exists(path("out.wav")));
        // Removed so that the next case has to produce its own output to pass the check above.
        fs::remove(path("out.wav"));
        EXPECT_EQ(stderr_.rfind("Rendered ", 0), 0U) << stderr_;
        EXPECT_NE(stderr_.find(c.learned), std::string::npos) << stderr_;
        std::vector<std::string> lines;
        std::istringstream text(stderr_);
        for (std::string line; std::getline(text, line);) {
            lines.push_back(line);
        }
        // One summary line plus the expected warnings, so an extra warning fails too. It is fatal
        // because the loop below indexes the lines by warning.
        ASSERT_EQ(lines.size(), 1 + c.warnings.size()) << stderr_;
        for (std::size_t i = 0; i < c.warnings.size(); ++i) {
            EXPECT_EQ(lines[1 + i].rfind("hushkeel-render: warning: ", 0), 0U) << lines[1 + i];
            EXPECT_NE(lines[1 + i].find(c.warnings[i]), std::string::npos) << lines[1 + i];
        }
    }
}

// Without --rule the tool renders by the adaptive rule, as the window starts.
TEST_F(RenderTool, TheDefaultRuleIsAdaptive) {
    std::vector<float> input = speech_like(3.0);
    const auto loud = tone(3000.0, 0.5, 1.0);
    input.insert(input.end(), loud.begin(), loud.end());
    write_sound(path("in.wav"), {input});
    const std::string args = q("in.wav") + " --calibrate-seconds 3 ";
    ASSERT_EQ(run(args + q("adaptive.wav") + " --rule adaptive"), 0) << stderr_;
    ASSERT_EQ(run(args + q("classic.wav") + " --rule classic"), 0) << stderr_;
    // The default run comes last because stderr_ keeps just the latest run, and the rule's name is
    // checked in it.
    ASSERT_EQ(run(args + q("default.wav")), 0) << stderr_;
    EXPECT_NE(stderr_.find(" by the adaptive rule: "), std::string::npos) << stderr_;
    const Sound by_default = read_sound(path("default.wav"));
    // Exact equality is intended, as both runs should make the same decisions on the same input.
    EXPECT_EQ(by_default.samples, read_sound(path("adaptive.wav")).samples);
    // Without this the equality above would prove little: an input that both rules treat alike
    // would match whichever rule was the default.
    EXPECT_NE(by_default.samples, read_sound(path("classic.wav")).samples);
}

// WAV output carries the extensible format chunk: 32-bit IEEE float, the
// channel mask for its channels, and the fact chunk a float file needs.
TEST_F(RenderTool, WavOutputHasTheExtensibleFormatChunk) {
    // The masks are the standard speaker bits: 0x4 is front centre for mono, and 0x3 is front left
    // (0x1) plus front right (0x2) for stereo.
    struct Case {
        int channels;
        std::uint32_t mask;
    };
    for (const Case c : {Case{1, 0x4}, Case{2, 0x3}}) {
        SCOPED_TRACE(c.channels);
        Sound sound{std::vector<float>(static_cast<std::size_t>(RATE / 10 * c.channels), 0.1F), c.channels};
        write_sound(path("in.wav"), sound);
        ASSERT_EQ(run(q("in.wav") + " " + q("out.wav")), 0) << stderr_;
        std::ifstream in(path("out.wav"), std::ios::binary);
        const std::string bytes(std::istreambuf_iterator<char>(in), {});
        // WAV fields are little-endian. The cast to unsigned char matters where char is signed:
        // the bytes FE FF would otherwise be sign-extended and not combine to 0xFFFE.
        const auto u16 = [&bytes](std::size_t at) {
            return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at]) |
                                              static_cast<unsigned char>(bytes[at + 1]) << 8);
        };
        const auto u32 = [&](std::size_t at) { return u16(at) | u16(at + 2) << 16; };
        // Stops the test before the fixed offsets below, which reach byte 59, could run past a
        // short file.
        ASSERT_GE(bytes.size(), 72U);
        ASSERT_EQ(bytes.substr(0, 4), "RIFF");
        ASSERT_EQ(bytes.substr(8, 8), "WAVEfmt ");
        // The chunk's name is at byte 12 and its size at 16, so its contents start at 20 and the
        // offsets below count on from there.
        EXPECT_EQ(u32(16), 40U);      // the extensible chunk's size
        EXPECT_EQ(u16(20), 0xFFFEU);  // WAVE_FORMAT_EXTENSIBLE
        EXPECT_EQ(u16(22), static_cast<std::uint32_t>(c.channels));
        EXPECT_EQ(u16(34), 32U);  // bits per sample
        EXPECT_EQ(u16(36), 22U);  // the extension's size
        EXPECT_EQ(u16(38), 32U);  // valid bits
        EXPECT_EQ(u32(40), c.mask);
        // KSDATAFORMAT_SUBTYPE_IEEE_FLOAT
        const std::string ieee_float("\x03\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
        // The expected string is built with an explicit length because it contains zero bytes,
        // which would end an ordinary C string early.
        EXPECT_EQ(bytes.substr(44, 16), ieee_float);
        EXPECT_NE(bytes.find("fact"), std::string::npos);
        // Closed before the output is read again and removed, since Windows removes no open file.
        in.close();
        const Sound out = read_sound(path("out.wav"));
        EXPECT_EQ(out.channels, c.channels);
        EXPECT_EQ(out.frames(), sound.frames());
        fs::remove(path("out.wav"));
    }
}

TEST_F(RenderTool, ACorruptWisdomFileGivesTheSameOutputAsNone) {
    // Steady tones: the limiter's decisions then hold no near ties that
    // another plan's rounding could tip, and its cuts are smooth in the level.
    std::vector<float> input = tone(440.0, 0.05, 1.0);
    const auto loud = tone(3000.0, 0.5, 0.5);
    input.insert(input.end(), loud.begin(), loud.end());
    write_sound(path("in.wav"), {input});
    // The calibration covers exactly the 1 s of quiet tone, so the loud one is new to the gate.
    const std::string args = " --calibrate-seconds 1 " + q("in.wav") + " ";
    {
        // The variable is set for this block alone. The directory has not been created, so the
        // tool finds no stored plans in it.
        const hushkeel::testing::ScopedEnvironment cache("HUSHKEEL_CACHE_DIR", path("no wisdom").string());
        ASSERT_EQ(run(args + q("none.wav")), 0) << stderr_;
    }
    const fs::path wisdom = path("corrupt") / "fftw-wisdom";
    // A file stream creates no folders, so the parent has to exist before the next line.
    fs::create_directories(wisdom.parent_path());
    // The program's own header followed by a body that breaks off with its bracket unclosed, so
    // the damage lies behind a header of the expected form.
    std::ofstream(wisdom, std::ios::binary) << fft_wisdom_header() << "(fftw-3.3.10 fftwf_wisdom #x\x01";
    {
        const hushkeel::testing::ScopedEnvironment cache("HUSHKEEL_CACHE_DIR", path("corrupt").string());
        ASSERT_EQ(run(args + q("corrupt.wav")), 0) << stderr_;
    }
    const Sound none = read_sound(path("none.wav"));
    const Sound corrupt = read_sound(path("corrupt.wav"));
    // Fatal because the loop below indexes both outputs by one length.
    ASSERT_EQ(corrupt.samples.size(), none.samples.size());
    // Plans measured anew may add in another order: equal to within rounding.
    for (std::size_t i = 0; i < none.samples.size(); ++i) {
        ASSERT_NEAR(corrupt.samples[i], none.samples[i], 1e-4) << "sample " << i;
    }
    EXPECT_TRUE(read_fft_wisdom(wisdom).has_value());
}

// The adaptive rule clamps the same tone, deeper, and leaves the speech as it was.
TEST_F(RenderTool, TheAdaptiveRuleClampsTheToneToo) {
    std::vector<float> input = speech_like(6.0);
    const std::size_t tone_start = input.size();
    const auto loud = tone(3000.0, 0.5, 3.0);
    input.insert(input.end(), loud.begin(), loud.end());
    write_sound(path("in.wav"), {input});
    ASSERT_EQ(run(q("in.wav") + " " + q("out.wav") + " --calibrate-seconds 6 --rule adaptive --set intensity=80"), 0)
        << stderr_;
    const Sound out = read_sound(path("out.wav"));
    ASSERT_EQ(out.samples.size(), input.size());
    // It starts cutting the tone's band within the look-ahead before the tone.
    const std::size_t lookahead = RATE * 120 / 1000;
    for (std::size_t i = 0; i + 2048 + lookahead < tone_start; ++i) {
        ASSERT_NEAR(out.samples[i], input[i], 1e-4) << "frame " << i;
    }
    const std::size_t first = tone_start + RATE;
    // 30 dB leaves a thousandth of the band's power, against the hundredth allowed in the classic
    // rule's test.
    EXPECT_LE(band_level_db(out.samples, first, 2 * RATE), band_level_db(input, first, 2 * RATE) - 30.0);
    EXPECT_NE(stderr_.find(" by the adaptive rule: "), std::string::npos) << stderr_;
}

// An output that is an input, under its own name or through a link, is
// refused before anything is written; the input keeps every byte.
TEST_F(RenderTool, AnOutputThatIsAnInputIsRefused) {
    write_sound(path("in.wav"), {tone(440.0, 0.2, 0.2)});
    write_sound(path("cal.wav"), {tone(440.0, 0.2, 0.2)});
    // Compares files as raw bytes rather than decoded samples, so a rewritten header would be
    // noticed as well.
    const auto bytes = [](const fs::path& file) {
        std::ifstream in(file, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string original = bytes(path("in.wav"));
    // A hard link is a second name for the same file, so comparing path strings would not reveal
    // that input and output are one.
    fs::create_hard_link(path("in.wav"), path("hard.wav"));
    // Covers the output, the meters file and the calibration input, each under a plain or a linked
    // name. The last entry differs: there two outputs, the sound and the meters, share one file.
    std::vector<std::string> cases = {
        q("in.wav") + " " + q("in.wav"),
        q("in.wav") + " " + q("hard.wav"),
        q("hard.wav") + " " + q("in.wav") + " --live",
        q("in.wav") + " " + q("out.wav") + " --meters " + q("in.wav"),
        q("cal.wav") + " " + q("in.wav") + " --calibrate-from " + q("hard.wav"),
        q("cal.wav") + " " + q("out.wav") + " --meters " + q("out.wav"),
    };
#ifndef _WIN32
    // Left out on Windows, where creating a symbolic link usually needs a special privilege.
    fs::create_symlink(path("in.wav"), path("soft.wav"));
    cases.push_back(q("in.wav") + " " + q("soft.wav"));
#endif
    for (const std::string& args : cases) {
        SCOPED_TRACE(args);
        EXPECT_EQ(run(args), 2);
        EXPECT_NE(stderr_.find(": refusing to write "), std::string::npos) << stderr_;
        EXPECT_EQ(std::count(stderr_.begin(), stderr_.end(), '\n'), 1) << stderr_;
        // Checked after each case, so the trace names the one that altered the input.
        EXPECT_EQ(bytes(path("in.wav")), original);
        EXPECT_FALSE(fs::exists(path("out.wav")));
    }
}

// A WAV file whose header promises 2.0 s but that holds 100 bytes of it:
// what it holds is rendered, and the shortfall is named.
TEST_F(RenderTool, ATruncatedInputIsReported) {
    // 2 s x 48000 frames x 4 bytes for mono float: 384000 bytes promised.
    const std::uint32_t data_bytes = RATE * 2 * 4;
    std::string header = "RIFF";
    // Both helpers append little-endian bytes to the header, so the order of the calls below is
    // the layout of the file.
    const auto u32 = [&header](std::uint32_t v) {
        for (int i = 0; i < 4; ++i) {
            header += static_cast<char>((v >> (8 * i)) & 0xFFU);
        }
    };
    const auto u16 = [&header](std::uint16_t v) {
        header += static_cast<char>(v & 0xFFU);
        header += static_cast<char>(v >> 8);
    };
    // The RIFF size leaves out its own first 8 bytes: 4 for WAVE, 24 for the format chunk and 8
    // for the data chunk's header make 36, plus the data.
    u32(36 + data_bytes);
    header += "WAVEfmt ";
    u32(16);
    u16(3);  // IEEE float
    u16(1);
    u32(RATE);
    // Bytes per second, followed by the bytes per frame (4) and the bits per sample (32); for one
    // float channel these three must agree.
    u32(RATE * 4);
    u16(4);
    u16(32);
    header += "data";
    u32(data_bytes);
    // 100 bytes are 25 frames of 4 bytes, about half a millisecond, which is why the message reads
    // 0.0 s.
    std::ofstream(path("short.wav"), std::ios::binary) << header << std::string(100, '\0');

    // A shortfall is a warning and not a refusal, so the status is still 0 and an output is
    // expected.
    ASSERT_EQ(run(q("short.wav") + " " + q("out.wav")), 0) << stderr_;
    EXPECT_NE(stderr_.find("is truncated: it holds 0.0 s (25 frames) of the 2.0 s (96000 frames) its header promises"),
              std::string::npos)
        << stderr_;
    EXPECT_EQ(read_sound(path("out.wav")).frames(), 25U);
}

TEST_F(RenderTool, ACalibrationFileOfAnotherShapeIsRefused) {
    write_sound(path("in.wav"), {tone(440.0, 0.2, 0.2)});
    // Same length and channel count as the input, so the sample rate is the one thing that can
    // cause the refusal.
    write_sound(path("cal.wav"), {tone(440.0, 0.2, 0.2), 1, 44100});
    EXPECT_EQ(run(q("in.wav") + " " + q("out.wav") + " --calibrate-from " + q("cal.wav")), 1);
    EXPECT_NE(stderr_.find("44100 Hz"), std::string::npos) << stderr_;
    EXPECT_FALSE(fs::exists(path("out.wav")));
}

}  // namespace
}  // namespace hushkeel
