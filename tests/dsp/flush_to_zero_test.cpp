// Flush-to-zero on the audio thread: the mode itself, and what it means for
// the gate, run on a thread of their own so the test runner's keeps its mode.
#include "dsp/flush_to_zero.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "dsp/gate.h"

namespace hushkeel {
namespace {

constexpr std::size_t BLOCK = 256;
constexpr int CHANNELS = 2;

template <class Work>
void on_audio_like_thread(Work work) {
    std::thread([&work] {
        enable_flush_to_zero();
        work();
    }).join();
}

TEST(FlushToZero, SubnormalsBecomeZeroOnTheThreadThatAsks) {
    bool enabled = false;
    float product = 1.0F;
    on_audio_like_thread([&] {
        enabled = flush_to_zero_enabled();
        volatile float subnormal = std::numeric_limits<float>::denorm_min() * 4.0F;
        product = subnormal * 1.5F;
    });
    EXPECT_TRUE(enabled);
    EXPECT_EQ(product, 0.0F);
}

// Calibrates a gate on noise, arms it, then feeds it `tail` blocks of `value`.
std::vector<float> armed_gate_output(float value, std::vector<GateMeter>& meters) {
    LookAheadHushkeel gate(GateSettings{});
    std::vector<float> input(BLOCK * CHANNELS);
    std::vector<float> output(BLOCK * CHANNELS);
    std::vector<float> all;
    GateMeter meter;
    unsigned seed = 7;
    for (int block = 0; block < 200; ++block) {
        for (float& sample : input) {
            seed = seed * 1664525U + 1013904223U;
            sample = 0.2F * (static_cast<float>(seed >> 8) / static_cast<float>(1U << 23) - 1.0F);
        }
        gate.process({input.data(), BLOCK, CHANNELS}, {output.data(), BLOCK, CHANNELS}, meter);
    }
    gate.update_settings(GateSettings{}.with(&GateSettings::auto_leak_kill_enabled, true));
    std::fill(input.begin(), input.end(), value);
    // Long enough for the delay line and the limiter to hold nothing but `value`.
    for (int block = 0; block < 60; ++block) {
        gate.process({input.data(), BLOCK, CHANNELS}, {output.data(), BLOCK, CHANNELS}, meter);
        all.insert(all.end(), output.begin(), output.end());
        meters.push_back(meter);
    }
    return all;
}

TEST(FlushToZero, SubnormalInputGivesTheGateTheOutputOfSilence) {
    std::vector<GateMeter> subnormal_meters;
    std::vector<GateMeter> silent_meters;
    std::vector<float> subnormal_output;
    std::vector<float> silent_output;
    on_audio_like_thread([&] {
        subnormal_output = armed_gate_output(std::numeric_limits<float>::denorm_min() * 1000.0F, subnormal_meters);
        silent_output = armed_gate_output(0.0F, silent_meters);
    });
    ASSERT_EQ(subnormal_output.size(), silent_output.size());
    for (std::size_t i = 0; i < silent_output.size(); ++i) {
        ASSERT_NEAR(subnormal_output[i], silent_output[i], 1e-30) << "sample " << i;
    }
    for (std::size_t i = 0; i < silent_meters.size(); ++i) {
        EXPECT_EQ(subnormal_meters[i].rms_db, silent_meters[i].rms_db);
        EXPECT_EQ(subnormal_meters[i].output_rms_db, silent_meters[i].output_rms_db);
        EXPECT_EQ(subnormal_meters[i].gated, silent_meters[i].gated);
    }
}

}  // namespace
}  // namespace hushkeel
