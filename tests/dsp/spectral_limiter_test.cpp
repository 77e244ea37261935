/*
 * Drives SpectralHardLimiter through its public calls. calibrate learns a level for each frequency
 * bin, limits turns those levels into trigger and output gains, or uses the cap passed in when
 * nothing was learned, and process cuts a block against them, judged by a separate detector block
 * if one is given. Audio is interleaved float and leaves 768 frames after it went in, so the
 * reconstruction tests compare shifted samples. A limiter carries its stream from call to call, so
 * each test builds its own and feeds blocks in time order. Expected figures are mostly worked out
 * by hand for bin 32, which lies at 1500 Hz at 48 kHz.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>
#include <stdexcept>
#include <vector>

#include "dsp/levels.h"
#include "dsp/spectral_limiter.h"
#include "gate_signals.h"
#include "support/allocation_counter.h"

namespace hushkeel {
namespace {

using test_signals::sine;

// Trigger level in dB for a limiter without calibration. The matching output limit lies 0.5 dB
// lower, at -46 dB.
constexpr double CAP_DB = -45.5;
constexpr std::size_t HOP = 256;
// Three hops: a 1024-sample frame less the 256 new samples that complete it.
constexpr std::size_t LATENCY = 768;

// Peaks at -60 dBFS by default, 14.5 dB under CAP_DB, so an uncalibrated limiter passes it uncut.
// The fixed seed gives a test the same samples on each run.
std::vector<float> quiet_noise(std::size_t samples, unsigned seed, float amplitude = 1e-3F) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-amplitude, amplitude);
    std::vector<float> x(samples);
    for (float& v : x) {
        v = dist(rng);
    }
    return x;
}

// The view borrows the vector's storage, so the vector must outlive it and must not be resized
// meanwhile. The size counts interleaved values, hence the division: 512 values in stereo are 256
// frames.
ConstBlockView view(const std::vector<float>& data, int channels) {
    return {data.data(), data.size() / static_cast<std::size_t>(channels), channels};
}
BlockView view(std::vector<float>& data, int channels) {
    return {data.data(), data.size() / static_cast<std::size_t>(channels), channels};
}

// Runs `input` through the limiter in blocks of `block_frames` and returns the whole output.
std::vector<float> run(SpectralHardLimiter& limiter, const std::vector<float>& input, std::size_t block_frames,
                       int channels) {
    std::vector<float> output(input.size());
    const auto stride = static_cast<std::size_t>(channels);
    const std::size_t frames = input.size() / stride;
    // block_frames must be above zero or the loop would not advance. The last block shrinks to the
    // frames that are left, which makes the limiter pad it if that is not a whole number of hops.
    for (std::size_t first = 0; first < frames; first += block_frames) {
        const std::size_t n = std::min(block_frames, frames - first);
        limiter.process({input.data() + first * stride, n, channels}, CAP_DB, {output.data() + first * stride, n, channels});
    }
    return output;
}

TEST(SpectralHardLimiter, SizesFollowTheRate) {
    struct Case {
        int sample_rate;
        std::size_t history_rows;
    };
    // Both row counts agree with 100 ms rounded up to whole hops: 4800 / 256 = 18.75 gives 19, and
    // 4410 / 256 = 17.2 gives 18.
    for (const Case c : {Case{48000, 19}, Case{44100, 18}}) {
        const SpectralHardLimiter limiter(c.sample_rate, 2);
        EXPECT_EQ(limiter.bins(), 513U);
        EXPECT_EQ(limiter.hop_size(), HOP);
        EXPECT_EQ(limiter.latency_frames(), LATENCY);
        EXPECT_NEAR(limiter.coherent_gain(), 255.75, 1e-4);
        EXPECT_EQ(limiter.frame_history_len(), c.history_rows) << c.sample_rate;
        EXPECT_EQ(limiter.channels(), 2);
        EXPECT_FALSE(limiter.has_calibration());
        EXPECT_TRUE(limiter.calibration_max_db().empty());
    }
    // Channel counts below one are raised to one, in the constructor and in matches alike, so 0
    // and -3 describe the same mono limiter.
    EXPECT_EQ(SpectralHardLimiter(48000, 0).channels(), 1);
    EXPECT_TRUE(SpectralHardLimiter(48000, 0).matches(48000, -3));
    EXPECT_FALSE(SpectralHardLimiter(48000, 2).matches(44100, 2));
    EXPECT_FALSE(SpectralHardLimiter(48000, 2).matches(48000, 1));
}

TEST(SpectralHardLimiter, SilenceComesBackSilentAndUntriggered) {
    SpectralHardLimiter limiter(48000, 1);
    const std::vector<float> zeros(HOP, 0.0F);
    // Filled with ones so that the comparison with zeros proves process wrote every sample, even
    // while its delay line is still empty.
    std::vector<float> out(HOP, 1.0F);
    const LimitResult r = limiter.process(view(zeros, 1), CAP_DB, view(out, 1));
    EXPECT_FALSE(r.triggered);
    EXPECT_EQ(r.min_gain, 1.0);
    // With no bin cut, the result reports neutral values: unit gain, frequency 0 and the -120 dB
    // floor.
    EXPECT_EQ(r.locked_freq_hz, 0.0);
    EXPECT_EQ(r.locked_db, -120.0);
    EXPECT_EQ(out, zeros);
}

TEST(SpectralHardLimiter, FullScaleSineIsPulledUnderTheFallbackCap) {
    SpectralHardLimiter limiter(48000, 2);
    std::vector<float> trigger(limiter.bins());
    std::vector<float> output_limit(limiter.bins());
    limiter.limits(CAP_DB, trigger, output_limit);
    // Without calibration the limits come from the cap: 10^(-45.5 / 20) = 0.0053088 for the
    // trigger and 10^(-46 / 20) = 0.0050119 for the output.
    EXPECT_NEAR(trigger[32], 0.0053088, 1e-7);
    EXPECT_NEAR(output_limit[32], 0.0050119, 1e-7);

    LimitResult r;
    std::vector<float> out(HOP * 2);
    // Four hops fill the 1024-sample frame, so by the sixth the frame holds nothing but the sine
    // and its level reads a full 0 dB. The last argument of sine moves the start on by one hop,
    // keeping the tone continuous across blocks.
    for (std::size_t hop = 0; hop < 6; ++hop) {
        const auto block = sine(1500.0, 1.0, HOP, 2, 48000, hop * HOP);
        r = limiter.process(view(block, 2), CAP_DB, view(out, 2));
    }
    EXPECT_TRUE(r.triggered);
    EXPECT_DOUBLE_EQ(r.locked_freq_hz, 1500.0);
    EXPECT_NEAR(r.locked_db, 0.0, 0.01);
    // The cut brings the bin down to its output limit: 0.0050119 / 1.0 for a tone of amplitude 1.
    EXPECT_NEAR(r.min_gain, 0.0050119, 1e-5);
    // Once the delay has passed, what comes out sits near the -46 dB ceiling.
    std::vector<float> tail(HOP * 2);
    // tail is overwritten on each pass, so only the twelfth hop is measured, long after the
    // 768-frame delay has run out.
    for (std::size_t hop = 6; hop < 12; ++hop) {
        const auto block = sine(1500.0, 1.0, HOP, 2, 48000, hop * HOP);
        limiter.process(view(block, 2), CAP_DB, view(tail, 2));
    }
    EXPECT_LT(audio_db(tail).peak_db, -40.0);
}

// Blocks of 256 frames: output sample n is input sample n - 768, to float precision.
TEST(SpectralHardLimiter, UnlimitedAudioIsReconstructedExactly768SamplesLate) {
    for (const int channels : {1, 2}) {
        SpectralHardLimiter limiter(48000, channels);
        const auto input = quiet_noise(HOP * 40 * static_cast<std::size_t>(channels), 7);
        const auto output = run(limiter, input, HOP, channels);
        const auto stride = static_cast<std::size_t>(channels);
        // Before the first input emerges, the output is the empty delay line. The bounds are
        // scaled by stride because the samples are interleaved: 768 frames are 1536 values in
        // stereo.
        for (std::size_t i = 0; i < LATENCY * stride; ++i) {
            ASSERT_NEAR(output[i], 0.0F, 1e-7);
        }
        for (std::size_t i = LATENCY * stride; i < output.size(); ++i) {
            ASSERT_NEAR(output[i], input[i - LATENCY * stride], 1e-7) << "sample " << i;
        }
    }
}

// A short block is padded to a full hop: 300 frames come back, but the
// limiter's stream moves 512 samples, 212 of them added zeros.
TEST(SpectralHardLimiter, ShortLastChunkIsPaddedToAFullHop) {
    SpectralHardLimiter limiter(48000, 1);
    constexpr std::size_t BLOCK = 300;
    constexpr std::size_t STREAM_PER_BLOCK = 512;
    const auto input = quiet_noise(BLOCK * 12, 3);
    const auto output = run(limiter, input, BLOCK, 1);
    ASSERT_EQ(output.size(), input.size());
    for (std::size_t b = 0; b < 12; ++b) {
        for (std::size_t r = 0; r < BLOCK; ++r) {
            // Position in the padded stream that this output frame came from. Signed, since the
            // first 768 positions lie before the stream's start. Block 1, row 256 gives 512 + 256
            // - 768 = 0, the very first input sample.
            const long stream_pos = static_cast<long>(b * STREAM_PER_BLOCK + r) - static_cast<long>(LATENCY);
            float expected = 0.0F;
            if (stream_pos >= 0) {
                const auto source_block = static_cast<std::size_t>(stream_pos) / STREAM_PER_BLOCK;
                const auto source_row = static_cast<std::size_t>(stream_pos) % STREAM_PER_BLOCK;
                // Rows 300 to 511 of a source block are padding. Block 2, row 44 maps to 1024 + 44
                // - 768 = 300, so it must come out as zero, while row 43 still returns input[299].
                expected = source_row < BLOCK ? input[source_block * BLOCK + source_row] : 0.0F;
            }
            ASSERT_NEAR(output[b * BLOCK + r], expected, 1e-7) << "block " << b << " row " << r;
        }
    }
}

// A failed call changes nothing: the limiter then behaves like one that never saw it.
TEST(SpectralHardLimiter, ChannelCountErrorsChangeNothing) {
    const auto stereo = quiet_noise(HOP * 2, 1);
    const auto mono = quiet_noise(HOP, 2);
    std::vector<float> out_stereo(stereo.size());
    std::vector<float> out_mono(mono.size());

    SpectralHardLimiter one(48000, 1);
    const ConstBlockView mono_detector = view(mono, 1);
    SpectralHardLimiter two(48000, 2);
    struct Case {
        const char* what;
        std::function<void()> call;
        const char* message;
    };
    // The lambdas capture by reference, so all cases act on the same two limiters and any state a
    // failed call left behind would add up. In the last case both blocks are mono, and the
    // detector message shows that the detector is checked before the signal.
    const Case cases[] = {
        {"stereo into mono", [&] { one.process(view(stereo, 2), CAP_DB, view(out_stereo, 2)); },
         "Spectral limiter channel count changed"},
        {"stereo calibrates mono", [&] { one.calibrate(view(stereo, 2)); }, "Spectral limiter channel count changed"},
        {"mono detector", [&] { two.process(view(stereo, 2), CAP_DB, view(out_stereo, 2), &mono_detector); },
         "Spectral limiter detector channel count changed"},
        {"mono detector and mono signal", [&] { two.process(view(mono, 1), CAP_DB, view(out_mono, 1), &mono_detector); },
         "Spectral limiter detector channel count changed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        try {
            c.call();
            // Reached only if the call returned without throwing. An exception of another type is
            // not caught here and fails the test through the framework.
            ADD_FAILURE() << "no error";
        } catch (const std::invalid_argument& e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    EXPECT_FALSE(one.has_calibration());

    // Exact equality with a limiter that saw no failed call shows that neither the delay line nor
    // the detector history of two was moved.
    SpectralHardLimiter fresh(48000, 2);
    const auto input = quiet_noise(HOP * 2 * 8, 9);
    EXPECT_EQ(run(two, input, HOP, 2), run(fresh, input, HOP, 2));
}

// Frame levels of bin 32 while a +6 dB step settles, hop by hop: the new run
// becomes sustained on its 19th hop at 48 kHz (101.3 ms), not its 18th (96 ms).
TEST(SpectralHardLimiter, ARunIsSustainedOnItsNineteenthHop) {
    SpectralHardLimiter limiter(48000, 1);
    std::size_t pos = 0;
    // Feeds one hop per call and advances pos, so the sine's phase runs on when the amplitude
    // changes and the step is purely one of level.
    const auto feed = [&](double amplitude) {
        const auto block = sine(1500.0, amplitude, HOP, 1, 48000, pos);
        pos += HOP;
        limiter.calibrate(view(block, 1));
    };
    // Forty hops are well beyond the nineteen a run needs, so the quiet level is already sustained
    // when the step arrives.
    for (int i = 0; i < 40; ++i) {
        feed(0.05);
    }
    const float quiet_sustained = limiter.calibration_sustained_max_db()[32];
    EXPECT_NEAR(quiet_sustained, gain_to_db(0.05), 0.01);

    const double hop_ms = 1000.0 * HOP / 48000.0;
    int run_hops = 0;
    // The run length is read back from the limiter rather than taken from i, because the frame
    // needs four hops to fill with the louder tone and the final run need not begin at i = 0. The
    // bound of 60 ends the loop if no run gets that far.
    for (int i = 0; i < 60 && run_hops < 19; ++i) {
        feed(0.1);
        const float duration = limiter.calibration_candidate_ms()[32];
        // Rounded, because the float duration may fall just short of a whole number of 5.333 ms
        // hops and truncation would then lose one.
        run_hops = static_cast<int>(std::lround(duration / hop_ms));
        const float sustained = limiter.calibration_sustained_max_db()[32];
        if (run_hops == 18) {
            // One hop early the old level must still stand, bit for bit; a bound set at 18 hops
            // would already show the new one here.
            EXPECT_EQ(sustained, quiet_sustained) << "sustained after 18 hops";
        }
    }
    ASSERT_EQ(run_hops, 19);
    EXPECT_NEAR(limiter.calibration_sustained_max_db()[32], gain_to_db(0.1), 0.01);
}

// A level that rises 0.6 dB every hop restarts its run every second hop, so
// it is never sustained and the bin keeps its maximum less 18 dB as ceiling.
TEST(SpectralHardLimiter, ASteadyDriftIsNeverSustained) {
    SpectralHardLimiter limiter(48000, 1);
    constexpr double RISE_DB_PER_HOP = 0.6;
    constexpr std::size_t HOPS = 140;
    std::vector<float> input(HOPS * HOP);
    for (std::size_t i = 0; i < input.size(); ++i) {
        // The level climbs with each sample, not in steps: from -100 dB to about -16 dB over the
        // 140 hops. The tone is therefore loud enough to be learned but holds no level.
        const double level_db = -100.0 + RISE_DB_PER_HOP * static_cast<double>(i) / HOP;
        input[i] = static_cast<float>(db_to_gain(level_db) * std::sin(2.0 * std::numbers::pi * 1500.0 * static_cast<double>(i) / 48000.0));
    }
    for (std::size_t first = 0; first < input.size(); first += HOP) {
        limiter.calibrate({input.data() + first, HOP, 1});
    }
    std::vector<float> trigger(limiter.bins());
    std::vector<float> output_limit(limiter.bins());
    limiter.limits(CAP_DB, trigger, output_limit);
    // Bins 31 to 33 are the ones the 1500 Hz tone chiefly falls into. Their sustained level must
    // still be the -120 dB starting floor, which makes the ceiling fall back to the maximum less
    // 18 dB.
    for (std::size_t bin = 31; bin <= 33; ++bin) {
        EXPECT_EQ(limiter.calibration_sustained_max_db()[bin], -120.0F) << bin;
        EXPECT_NEAR(gain_to_db(trigger[bin]), limiter.calibration_max_db()[bin] - 18.0, 1e-3) << bin;
    }
}

TEST(SpectralHardLimiter, CalibrationOnSilenceCapsEveryBinAt138) {
    SpectralHardLimiter limiter(48000, 2);
    const std::vector<float> zeros(HOP * 2 * 6, 0.0F);
    limiter.calibrate(view(zeros, 2));
    ASSERT_TRUE(limiter.has_calibration());
    // 3072 interleaved values are 1536 stereo frames, thus exactly six hops with no padding.
    EXPECT_EQ(limiter.calibration_frames(), 6);
    std::vector<float> trigger(limiter.bins());
    std::vector<float> output_limit(limiter.bins());
    limiter.limits(CAP_DB, trigger, output_limit);
    for (std::size_t k = 0; k < limiter.bins(); ++k) {
        // The floor of -120 dB less 18 dB gives -138 dB, and the output limit is 0.5 dB below
        // that. Once calibrated, a bin no longer uses CAP_DB, even if only silence was learned.
        ASSERT_NEAR(gain_to_db(trigger[k]), -138.0, 1e-3) << k;
        ASSERT_NEAR(gain_to_db(output_limit[k]), -138.5, 1e-3) << k;
    }
}

TEST(SpectralHardLimiter, FirstCalibratedHopSeedsEveryArray) {
    SpectralHardLimiter limiter(48000, 1);
    const auto block = sine(1500.0, 0.1, HOP, 1, 48000);
    limiter.calibrate(view(block, 1));
    const double hop_ms = 1000.0 * HOP / 48000.0;
    for (std::size_t k = 0; k < limiter.bins(); ++k) {
        // The first hop is at once the loudest so far and the start of a run, so both arrays hold
        // the same level. The run is one hop long, 5.333 ms, which is too short to move the
        // sustained level off its floor.
        ASSERT_EQ(limiter.calibration_max_db()[k], limiter.calibration_candidate_db()[k]);
        ASSERT_NEAR(limiter.calibration_candidate_ms()[k], hop_ms, 1e-5);
        ASSERT_EQ(limiter.calibration_sustained_max_db()[k], -120.0F);
    }
}

// A steady sine of amplitude 0.1 learned for a second caps its bin at about
// -20 dBFS and its neighbours at about -26 dBFS; the cap no longer matters.
TEST(SpectralHardLimiter, CalibratedLimitsFollowWhatWasHeldAndIgnoreTheCap) {
    SpectralHardLimiter limiter(48000, 1);
    // A second in whole hops: a zero-padded short chunk would change the frame.
    const auto second = sine(1500.0, 0.1, 187 * HOP, 1, 48000);
    limiter.calibrate(view(second, 1));
    std::vector<float> trigger(limiter.bins());
    std::vector<float> output_limit(limiter.bins());
    limiter.limits(CAP_DB, trigger, output_limit);
    // The tone was held long enough to count as sustained, so its own level becomes the trigger
    // with no 18 dB taken off.
    EXPECT_NEAR(gain_to_db(trigger[32]), -20.0, 0.01);
    EXPECT_NEAR(gain_to_db(output_limit[32]), -20.5, 0.01);
    // The neighbouring bins see the tone at half its amplitude, and 20 log10(0.5) is -6.02 dB.
    EXPECT_NEAR(gain_to_db(trigger[31]), -26.0, 0.05);
    EXPECT_NEAR(gain_to_db(trigger[33]), -26.0, 0.05);

    std::vector<float> trigger_other_cap(limiter.bins());
    std::vector<float> output_other_cap(limiter.bins());
    // A cap 25.5 dB higher must give identical vectors, since each bin's limit now comes from
    // calibration.
    limiter.limits(-20.0, trigger_other_cap, output_other_cap);
    EXPECT_EQ(trigger, trigger_other_cap);
    EXPECT_EQ(output_limit, output_other_cap);
}

TEST(SpectralHardLimiter, CalibrationCounterHoldsAtItsCap) {
    SpectralHardLimiter limiter(48000, 1, 4, 0.75);  // one-sample hops keep this quick
    // One million samples make one million hops, one more than the counter may show, so it must
    // stop at 999999 rather than go on.
    std::vector<float> block(1000000, 0.0F);
    limiter.calibrate(view(block, 1));
    EXPECT_EQ(limiter.calibration_frames(), 999999);
}

// Armed: a bin over its ceiling in k of the last detector frames is cut
// with weight clip((k / rows - 0.5) / 0.2, 0, 1).
TEST(SpectralHardLimiter, CutsAreWeightedByDetectorExceedance) {
    struct Case {
        int sample_rate;
        int frames_over;
        double weight;
    };
    // For 10 frames at 48 kHz: 10 / 19 = 0.5263, less 0.5 is 0.0263, and divided by 0.2 is 0.1316.
    // At 44.1 kHz the same 10 frames weigh more, as there are only 18 rows: 10 / 18 leads to
    // 0.2778. Nine of 18 is exactly one half and still weighs nothing.
    const Case cases[] = {
        {48000, 9, 0.0},      {48000, 10, 0.1316}, {48000, 11, 0.3947}, {48000, 12, 0.6579},
        {48000, 13, 0.9211},  {48000, 14, 1.0},    {48000, 19, 1.0},    {44100, 9, 0.0},
        {44100, 10, 0.2778},  {44100, 11, 0.5556}, {44100, 12, 0.8333}, {44100, 13, 1.0},
    };
    constexpr double AMPLITUDE = 0.5;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.sample_rate << " Hz, " << c.frames_over << " frames over");
        SpectralHardLimiter limiter(c.sample_rate, 1);
        // The centre of bin 32 at either rate, 1500 Hz or 1378.125 Hz, so the bin reads the tone's
        // full amplitude.
        const double freq_hz = 32.0 * c.sample_rate / 1024.0;
        const auto rows = static_cast<int>(limiter.frame_history_len());
        const std::vector<float> silence(HOP, 0.0F);
        std::vector<float> out(HOP);
        LimitResult last;
        // Four hops more than the history has rows, so the history is full and the signal's own
        // frame holds only the tone when the last result is read.
        for (int hop = 0; hop < rows + 4; ++hop) {
            const auto signal = sine(freq_hz, AMPLITUDE, HOP, 1, c.sample_rate, static_cast<std::size_t>(hop) * HOP);
            // The detector sounds in the final frames_over hops only. At 48 kHz with 9 frames over
            // there are 23 hops, and hops 14 to 22 are loud. Even the first loud hop, a quarter of
            // a frame, puts the bin over its ceiling.
            const bool detector_sounds = hop >= rows + 4 - c.frames_over;
            const ConstBlockView detector = detector_sounds ? view(signal, 1) : view(silence, 1);
            last = limiter.process(view(signal, 1), CAP_DB, view(out, 1), &detector);
        }
        const double full_cut_gain = db_to_gain(CAP_DB - 0.5) / AMPLITUDE;
        // The weight blends between no cut and the full cut of 0.0050119 / 0.5 = 0.01002. A weight
        // of 0.1316 gives 1 - 0.98998 * 0.1316 = 0.8697.
        const double expected_gain = 1.0 + (full_cut_gain - 1.0) * c.weight;
        // A weighted gain at 0.999 or above is applied but not counted as a cut.
        EXPECT_EQ(last.triggered, expected_gain < 0.999);
        if (last.triggered) {
            // The tolerance leaves room for the weights above, which are rounded to four places.
            EXPECT_NEAR(last.min_gain, expected_gain, 2e-4);
            EXPECT_NEAR(last.locked_freq_hz, freq_hz, 1e-9);
        }
    }
}

// The signal is a full-scale tone far over the cap, yet it passes uncut because the detector, when
// given, decides whether a bin is over its limit.
TEST(SpectralHardLimiter, ADetectorUnderEveryLimitCutsNothing) {
    SpectralHardLimiter limiter(48000, 1);
    const std::vector<float> quiet(HOP, 0.0F);
    const ConstBlockView detector = view(quiet, 1);
    std::vector<float> input;
    std::vector<float> output;
    for (std::size_t hop = 0; hop < 30; ++hop) {
        const auto block = sine(1500.0, 1.0, HOP, 1, 48000, hop * HOP);
        std::vector<float> out(HOP);
        EXPECT_FALSE(limiter.process(view(block, 1), CAP_DB, view(out, 1), &detector).triggered);
        input.insert(input.end(), block.begin(), block.end());
        output.insert(output.end(), out.begin(), out.end());
    }
    for (std::size_t i = LATENCY; i < output.size(); ++i) {
        // Looser than the 1e-7 used for quiet noise, since float rounding grows with the samples
        // and these reach full scale.
        ASSERT_NEAR(output[i], input[i - LATENCY], 1e-6);
    }
}

TEST(SpectralHardLimiter, ProcessingInPlaceMatchesSeparateOutput) {
    SpectralHardLimiter a(48000, 2);
    SpectralHardLimiter b(48000, 2);
    for (std::size_t hop = 0; hop < 8; ++hop) {
        auto block = sine(1500.0, 1.0, HOP, 2, 48000, hop * HOP);
        std::vector<float> separate(block.size());
        // The limiter with separate output must go first: the next call overwrites block, which is
        // the input of both.
        a.process(view(block, 2), CAP_DB, view(separate, 2));
        b.process(view(block, 2), CAP_DB, view(block, 2));
        ASSERT_EQ(block, separate);
    }
}

TEST(SpectralHardLimiter, ProcessAndCalibrateDoNotAllocate) {
    SpectralHardLimiter limiter(48000, 2);
    const auto loud = sine(1500.0, 1.0, HOP, 2, 48000);
    // 300 frames are one hop and a padded remainder, so the loop below covers the padding path as
    // well as whole hops.
    const auto odd = sine(700.0, 0.3, 300, 2, 48000);
    std::vector<float> out(loud.size());
    std::vector<float> odd_out(odd.size());
    limiter.calibrate(view(odd, 2));  // the first hop may size nothing, but is not counted

    const ConstBlockView detector = view(loud, 2);
    std::uint64_t allocations = 0;
    {
        // Counting starts here and covers this thread only. The buffers and the detector view are
        // built beforehand so that none of their allocations fall inside the scope.
        const testing::AllocationScope scope;
        for (int i = 0; i < 20; ++i) {
            limiter.calibrate(view(loud, 2));
            limiter.calibrate(view(odd, 2));
            limiter.process(view(loud, 2), CAP_DB, view(out, 2), &detector);
            limiter.process(view(odd, 2), CAP_DB, view(odd_out, 2));
        }
        // Read while the scope is alive and checked after it ends, so that allocations made by the
        // assertion itself cannot enter the count.
        allocations = scope.count();
    }
    EXPECT_EQ(allocations, 0U);
}

// Material that every platform builds bit for bit: integer noise and
// oscillators turned by fixed rotations. Two seconds of calibration on a low
// tone with noise, then two seconds armed in which a loud 3 kHz tone comes and
// goes every quarter second; the signal runs 5760 frames behind the detector,
// as in the gate.
struct ClassicMaterial {
    static constexpr std::size_t FRAMES = 48000 * 4;
    static constexpr std::size_t LOOKAHEAD = 5760;
    std::vector<float> samples = std::vector<float>(FRAMES * 2);

    ClassicMaterial() {
        std::uint32_t state = 12345U;
        const auto noise = [&state] {
            // Unsigned arithmetic wraps modulo 2^32 by definition, so the sequence is the same on
            // every platform.
            state = state * 1664525U + 1013904223U;
            // The top 24 bits less 2^23 lie between -8388608 and 8388607, which a float holds
            // exactly; the division by a power of two is exact as well and gives a value from -1
            // up to just below 1.
            return static_cast<float>(static_cast<std::int32_t>(state >> 8) - (1 << 23)) / static_cast<float>(1 << 23);
        };
        // cos and sin of one sample's turn at 221.25 Hz and at 3000 Hz.
        constexpr double low_cos = 0.9995806434133646;
        constexpr double low_sin = 0.028957508755487003;
        constexpr double high_cos = 0.9238795325112867;
        constexpr double high_sin = 0.3826834323650898;
        double low_c = 1.0;
        double low_s = 0.0;
        double high_c = 1.0;
        double high_s = 0.0;
        for (std::size_t i = 0; i < FRAMES; ++i) {
            // Turns the point (cos, sin) by one sample's angle. The new cosine waits in low_next
            // because the sine's update still needs the old one. Plain products replace std::sin,
            // whose last bits may differ between maths libraries.
            const double low_next = low_c * low_cos - low_s * low_sin;
            low_s = low_s * low_cos + low_c * low_sin;
            low_c = low_next;
            const double high_next = high_c * high_cos - high_s * high_sin;
            high_s = high_s * high_cos + high_c * high_sin;
            high_c = high_next;
            // 12000 samples are a quarter second. The armed half begins at sample 96000, and 96000
            // / 12000 = 8 is even, so it opens with the tone loud and goes quiet at 108000.
            const bool loud = i >= FRAMES / 2 && (i / 12000) % 2 == 0;
            const auto v = static_cast<float>(0.2 * low_s + (loud ? 0.5 : 0.01) * high_s);
            // Two separate statements fix the order of the draws, left before right. The tones are
            // common to both channels and the noise differs.
            samples[2 * i] = v + 0.02F * noise();
            samples[2 * i + 1] = v + 0.02F * noise();
        }
    }
};

// What one armed hop is expected to give. The reference table fills these fields as an aggregate,
// so their order must stay in step with it.
struct ClassicHop {
    double energy;
    bool triggered;
    double min_gain;
    double locked_freq_hz;
};

// The classic rule gives what it gave before the adaptive rule was added.
// FFTW picks among equivalent plans by timing them, which moves the last bits
// from run to run (by at most 2e-6 of a hop's energy here), so the recorded
// figures are compared that closely; a changed decision moves them by far more.
TEST(SpectralHardLimiter, ClassicRuleGivesWhatItGaveBefore) {
    const ClassicHop recorded[] = {
#include "classic_limiter_reference.inc"
    };
    const ClassicMaterial material;
    const std::vector<float>& x = material.samples;
    SpectralHardLimiter limiter(48000, 2);
    std::vector<float> delayed(HOP * 2);
    std::vector<float> out(HOP * 2);
    std::size_t armed_hop = 0;
    for (std::size_t first = 0; first + HOP <= ClassicMaterial::FRAMES; first += HOP) {
        for (std::size_t i = 0; i < HOP * 2; ++i) {
            const std::size_t at = first * 2 + i;
            // The first 5760 frames have no earlier sample to read and are silent; the test on at
            // also keeps the unsigned subtraction from wrapping. The delay is 22.5 hops, so one
            // hop is half silence and half signal.
            delayed[i] = at >= ClassicMaterial::LOOKAHEAD * 2 ? x[at - ClassicMaterial::LOOKAHEAD * 2] : 0.0F;
        }
        // The first 96000 frames, 375 hops, only teach the limiter. It learns from the delayed
        // signal, the same one that process cuts later.
        if (first < ClassicMaterial::FRAMES / 2) {
            limiter.calibrate(view(delayed, 2));
            continue;
        }
        const ConstBlockView detector{x.data() + first * 2, HOP, 2};
        const LimitResult r = limiter.process(view(delayed, 2), CAP_DB, view(out, 2), &detector);
        double energy = 0.0;
        for (const float v : out) {
            energy += static_cast<double>(v) * v;
        }
        // Checked before the table is indexed, so a table that is too short ends the test instead
        // of being read past its end.
        ASSERT_LT(armed_hop, std::size(recorded));
        const ClassicHop& expected = recorded[armed_hop++];
        SCOPED_TRACE(::testing::Message() << "armed hop " << armed_hop - 1);
        ASSERT_NEAR(energy, expected.energy, 1e-5 * expected.energy);
        ASSERT_EQ(r.triggered, expected.triggered);
        ASSERT_NEAR(r.min_gain, expected.min_gain, 1e-5);
        // Compared exactly, because the frequency names the chosen bin: it is a decision and not a
        // sum that rounding could shift.
        ASSERT_EQ(r.locked_freq_hz, expected.locked_freq_hz);
    }
    // Catches a table with rows left over; the armed half yields 375 hops.
    EXPECT_EQ(armed_hop, std::size(recorded));
}

}  // namespace
}  // namespace hushkeel
