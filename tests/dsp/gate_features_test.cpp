#include "dsp/gate_features.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "dsp/gate.h"
#include "dsp/levels.h"
#include "gate_signals.h"

namespace hushkeel {
namespace {

using test_signals::analyze;
using test_signals::mix;
using test_signals::noise;
using test_signals::sine;

constexpr double RATE = 48000.0;

std::vector<float> isolate(const std::vector<float>& samples, double centre_hz, double width_hz) {
    RealFft fft(samples.size());
    std::copy(samples.begin(), samples.end(), fft.real().begin());
    band_isolate(fft, RATE, centre_hz, width_hz);
    return {fft.real().begin(), fft.real().end()};
}

GateSettings mono_settings() { return GateSettings{.channels = 1}; }

TEST(GateFeatures, DegenerateCasesHaveFixedResults) {
    // Band isolation of fewer than 2 frames, or with no bin in the band: zeros.
    EXPECT_EQ(isolate({0.7F}, 1500, 1000), std::vector<float>{0.0F});
    EXPECT_EQ(isolate(sine(1500, 0.5, 256), 30000, 100), std::vector<float>(256, 0.0F));
    // Band level of nothing.
    EXPECT_EQ(band_db({}), -120.0);
    // Normalised band spectrum with no bin in the band: a single 0.
    std::vector<float> out(4, 9.0F);
    const std::vector<float> magnitudes{1, 2, 3};
    const std::vector<double> freqs{0, 100, 200};
    ASSERT_EQ(normalized_band_spectrum(magnitudes, freqs, 1000, 4000, out), 1U);
    EXPECT_EQ(out[0], 0.0F);
    // Strongest frequency of no samples, of one, or with no bin in the band.
    RealFft fft1(1);
    RealFft fft256(256);
    const auto w256 = hann_window(256);
    const auto w1 = hann_window(1);
    for (const FrequencyLevel r :
         {strongest_frequency({}, RATE, 1000, 4000, {}, fft1), strongest_frequency(std::vector<float>{0.5F}, RATE, 1000, 4000, w1, fft1),
          strongest_frequency(sine(1500, 0.5, 256), RATE, 30000, 40000, w256, fft256)}) {
        EXPECT_EQ(r.freq_hz, 0.0);
        EXPECT_EQ(r.db, -120.0);
    }
    // Roughness of a short history, of a flat envelope, and with no modulation bin in 30..150 Hz.
    std::vector<float> envelope(2048);
    RealFft fft2048(2048);
    const auto w2048 = hann_window(2048);
    EXPECT_EQ(roughness_ratio(std::vector<float>(255, 0.5F), RATE, fft256, w256, envelope), 0.0);
    EXPECT_EQ(roughness_ratio(std::vector<float>(2048, 0.0F), RATE, fft2048, w2048, envelope), 0.0);
    std::vector<float> beating = mix(sine(2400, 0.3, 256), sine(2600, 0.3, 256));
    EXPECT_EQ(roughness_ratio(beating, RATE, fft256, w256, envelope), 0.0);  // bin 1 is at 187.5 Hz
}

TEST(GateFeatures, OneFrameBlockThroughTheGate) {
    LookAheadHushkeel gate(mono_settings());
    const GateMeter meter = analyze(gate, {0.5F});
    EXPECT_EQ(meter.zero_crossing_rate, 0.0);
    EXPECT_EQ(meter.scream_band_db, -120.0);
    EXPECT_EQ(meter.spectral_flux, 0.0);
    // The hard-kill band of one frame isolates to nothing; the first
    // learning block makes that the baseline.
    EXPECT_EQ(meter.hard_kill_baseline_db, -120.0);
    EXPECT_NEAR(meter.rms_db, gain_to_db(0.5), 1e-6);
}

TEST(GateFeatures, SilentBlockOnASilentRing) {
    LookAheadHushkeel gate(mono_settings());
    const GateMeter meter = analyze(gate, std::vector<float>(256, 0.0F));
    EXPECT_EQ(meter.rms_db, -120.0);
    EXPECT_EQ(meter.peak_db, -160.0);
    EXPECT_EQ(meter.waveform_density, 0.0);
    EXPECT_EQ(meter.zero_crossing_rate, 0.0);
    EXPECT_EQ(meter.scream_band_db, -120.0);
    EXPECT_EQ(meter.hard_kill_baseline_db, -120.0);
    EXPECT_EQ(meter.high_ratio, 0.0);
    EXPECT_EQ(meter.centroid_hz, 0.0);
    EXPECT_EQ(meter.spectral_flux, 0.0);
    EXPECT_EQ(meter.roughness, 0.0);
    // The display spectrum is not clipped at -120, so an empty ring reads -160.
    EXPECT_EQ(meter.target_band_db, -160.0);
    ASSERT_EQ(meter.spectrum.size(), 1025U);
    for (const double db : meter.spectrum.db()) {
        ASSERT_EQ(db, -160.0);
    }
}

TEST(GateFeatures, ZeroCrossingsFollowSignBits) {
    struct Case {
        const char* name;
        std::vector<float> samples;
        double rate;
    };
    const float neg_zero = -0.0F;
    const Case cases[] = {
        {"alternating +x -x", {0.25F, -0.25F, 0.25F, -0.25F, 0.25F}, 1.0},
        {"alternating +0 -0", {0.0F, neg_zero, 0.0F, neg_zero}, 1.0},
        {"+0 counts as positive", {1.0F, 0.0F, 1.0F}, 0.0},
        {"-0 counts as negative", {-1.0F, neg_zero, -1.0F}, 0.0},
        {"one change in three pairs", {1.0F, 1.0F, -1.0F, -1.0F}, 1.0 / 3.0},
    };
    for (const Case& c : cases) {
        LookAheadHushkeel gate(mono_settings());
        EXPECT_DOUBLE_EQ(analyze(gate, c.samples).zero_crossing_rate, c.rate) << c.name;
    }
}

TEST(GateFeatures, RingKeepsTheLatest2048Samples) {
    // 3000 frames: a loud tone in the first 952, then silence. Only the
    // silence stays in the ring, so the display spectrum is empty.
    std::vector<float> block(3000, 0.0F);
    const auto tone = sine(3000, 0.8, 952);
    std::copy(tone.begin(), tone.end(), block.begin());
    LookAheadHushkeel gate(mono_settings());
    const GateMeter meter = analyze(gate, block);
    for (const double db : meter.spectrum.db()) {
        ASSERT_EQ(db, -160.0);
    }
    // The tone at the end instead fills the ring and the display bin at 3000 Hz (bin 128).
    std::vector<float> late(3000, 0.0F);
    const auto late_tone = sine(3000, 0.8, 2048);
    std::copy(late_tone.begin(), late_tone.end(), late.begin() + 952);
    LookAheadHushkeel gate2(mono_settings());
    const GateMeter meter2 = analyze(gate2, late);
    EXPECT_NEAR(meter2.spectrum.freqs_hz()[128], 3000.0, 1e-9);
    EXPECT_NEAR(meter2.spectrum.db()[128], gain_to_db(0.8) - 6.02, 0.05);
}

TEST(GateFeatures, TargetBandOfZeroWidthHoldsTwoDisplayBins) {
    LookAheadHushkeel gate(GateSettings{.channels = 1, .target_band_width_hz = 0.0});
    const GateMeter meter = analyze(gate, noise(0.3, 2048));
    const auto db = meter.spectrum.db();
    EXPECT_NEAR(meter.spectrum.freqs_hz()[136], 3187.5, 1e-9);
    EXPECT_NEAR(meter.spectrum.freqs_hz()[137], 3210.9375, 1e-9);
    const double expected = gain_to_db(std::sqrt((std::pow(10.0, db[136] / 10) + std::pow(10.0, db[137] / 10)) / 2));
    EXPECT_NEAR(meter.target_band_db, expected, 1e-4);  // single precision
    // With no display bin in the band the level is -120.
    LookAheadHushkeel beyond(GateSettings{.channels = 1, .target_freq_hz = 90000.0});
    EXPECT_EQ(analyze(beyond, noise(0.3, 256)).target_band_db, -120.0);
}

TEST(GateFeatures, SpectralFluxIsTheRmsOfRises) {
    SpectralFlux flux(16);
    const std::vector<float> flat(16, 1.0F / 16);
    EXPECT_EQ(flux.update(flat), 0.0);  // nothing stored yet
    EXPECT_EQ(flux.update(flat), 0.0);  // identical
    std::vector<float> risen = flat;
    risen[3] += 0.2F;
    EXPECT_NEAR(flux.update(risen), 0.2 / 4.0, 1e-7);
    EXPECT_EQ(flux.update(flat), 0.0);  // falls count as 0
    EXPECT_EQ(flux.update(std::vector<float>(8, 0.5F)), 0.0);  // another length
}

TEST(GateFeatures, BandIsolationKeepsBinsOnTheEdges) {
    // 1500 Hz +- 375 Hz on 256 frames: bins 6 (1125 Hz) to 10 (1875 Hz), both kept; bin 11 removed.
    const auto edges = mix(sine(1125, 0.3, 256), sine(1875, 0.3, 256));
    const auto isolated = isolate(mix(edges, sine(2062.5, 0.3, 256)), 1500, 750);
    for (std::size_t i = 0; i < isolated.size(); ++i) {
        ASSERT_NEAR(isolated[i], edges[i], 1e-5) << i;
    }
}

TEST(GateFeatures, StrongestFrequency) {
    RealFft fft(256);
    const auto w = hann_window(256);
    const FrequencyLevel tone = strongest_frequency(sine(3000, 0.5, 256), RATE, 1000, 4000, w, fft);
    EXPECT_EQ(tone.freq_hz, 3000.0);
    EXPECT_NEAR(tone.db, gain_to_db(0.5), 0.05);
    // Every bin ties at the floor: the first bin of the band wins.
    const FrequencyLevel tie = strongest_frequency(std::vector<float>(256, 0.0F), RATE, 1000, 4000, w, fft);
    EXPECT_EQ(tie.freq_hz, 1125.0);
    EXPECT_EQ(tie.db, -160.0);
}

TEST(GateFeatures, RoughnessSeesModulationInTheScreamBand) {
    RealFft fft(2048);
    const auto w = hann_window(2048);
    std::vector<float> envelope(2048);
    // Two tones 80 Hz apart beat at 80 Hz: strongly rough. A steady tone is not.
    const double rough = roughness_ratio(mix(sine(2460, 0.3, 2048), sine(2540, 0.3, 2048)), RATE, fft, w, envelope);
    const double smooth = roughness_ratio(sine(2500, 0.3, 2048), RATE, fft, w, envelope);
    // Above the scream fingerprint's 0.12; the rest of the envelope's
    // spectrum is the rectified carrier.
    EXPECT_GT(rough, 0.2);
    EXPECT_LT(smooth, 0.001);
    EXPECT_LE(rough, 1.0);
}

}  // namespace
}  // namespace hushkeel
