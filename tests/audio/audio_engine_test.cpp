// The audio engine on real streams of the test audio server: the engine
// records "CABLE Output" and plays into "Speakers" while a probe records
// points of the graph sample-accurately.
#include "audio/audio_engine.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

#include "audio/device_catalogue.h"
#include "audio/test_tone.h"
#include "server_support.h"
#include "signal_alignment.h"
#include "support/allocation_counter.h"

namespace hushkeel {
namespace {

using namespace hushkeel::testing;
using namespace std::chrono_literals;

const std::string CABLE_LEFT = "hushkeel-cable:monitor_FL";
const std::string CABLE_RIGHT = "hushkeel-cable:monitor_FR";
const std::string SPEAKERS_LEFT = "hushkeel-speakers:monitor_FL";
const std::string SPEAKERS_RIGHT = "hushkeel-speakers:monitor_FR";

float peak(const std::vector<float>& x) {
    float result = 0.0F;
    for (const float s : x) {
        result = std::max(result, std::abs(s));
    }
    return result;
}

// Standard output redirected into a file for the scope's lifetime.
class CapturedStdout {
public:
    explicit CapturedStdout(std::filesystem::path file) : file_(std::move(file)) {
        std::fflush(stdout);
        saved_ = dup(STDOUT_FILENO);
        std::FILE* target = std::fopen(file_.c_str(), "w");
        dup2(fileno(target), STDOUT_FILENO);
        std::fclose(target);
    }
    ~CapturedStdout() { restore(); }
    std::string text() {
        restore();
        std::ifstream in(file_);
        std::stringstream content;
        content << in.rdbuf();
        return content.str();
    }

private:
    void restore() {
        if (saved_ >= 0) {
            std::fflush(stdout);
            dup2(saved_, STDOUT_FILENO);
            close(saved_);
            saved_ = -1;
        }
    }
    std::filesystem::path file_;
    int saved_ = -1;
};

std::size_t count_occurrences(const std::string& text, const std::string& line) {
    std::size_t count = 0;
    for (std::size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) {
        ++count;
    }
    return count;
}

// The window's side of the meter queue, drained by a thread of its own.
class MeterWatcher {
public:
    explicit MeterWatcher(MeterQueue& queue) : thread_([this, &queue] {
        GateMeter meter;
        while (!done_.load()) {
            while (queue.try_pop(meter)) {
                meters_.push_back(meter);
            }
            std::this_thread::sleep_for(20ms);
        }
    }) {}
    ~MeterWatcher() { stop(); }
    const std::vector<GateMeter>& stop() {
        done_.store(true);
        if (thread_.joinable()) {
            thread_.join();
        }
        return meters_;
    }

private:
    std::atomic<bool> done_{false};
    std::vector<GateMeter> meters_;
    std::thread thread_;
};

class AudioEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        directory_ = scratch_directory(::testing::UnitTest::GetInstance()->current_test_info()->name());
        const std::optional<int> cable = find_jack_device(CABLE_DEVICE);
        const std::optional<int> speakers = find_jack_device(SPEAKERS_DEVICE);
        ASSERT_TRUE(cable.has_value() && speakers.has_value())
            << "the test audio server's sinks are not listed: is it running?";
        cable_ = *cable;
        speakers_ = *speakers;
    }

    // Plays `signal` into the cable while the probe records `ports`; returns the probe's recording.
    Audio play_and_probe(const Audio& signal, const std::vector<std::string>& ports,
                         std::string_view sink = CABLE_NODE) {
        write_wav(directory_ / "signal.wav", signal);
        Probe probe(directory_ / "probe.wav", ports);
        play_into_sink(sink, directory_ / "signal.wav");
        // The look-ahead's tail still has to come out.
        std::this_thread::sleep_for(400ms);
        probe.stop();
        return read_wav(directory_ / "probe.wav");
    }

    // The server's one-channel sink: a device with one channel each way.
    static int mono_sink() {
        const std::optional<int> mono = find_jack_device("Mono");
        EXPECT_TRUE(mono.has_value());
        return mono.value_or(-1);
    }

    void TearDown() override { engine_.stop(); }

    std::filesystem::path directory_;
    int cable_ = -1;
    int speakers_ = -1;
    MeterQueue queue_;
    AudioEngine engine_{queue_};
};

TEST_F(AudioEngineTest, StartsStopsAndRestarts) {
    EXPECT_FALSE(engine_.running());
    engine_.stop();
    for (int round = 0; round < 2; ++round) {
        engine_.start(cable_, speakers_, GateSettings{});
        EXPECT_TRUE(engine_.running());
        EXPECT_EQ(engine_.input_channels(), 2);
        EXPECT_EQ(engine_.output_channels(), 2);
        std::this_thread::sleep_for(300ms);
        GateMeter meter;
        EXPECT_GT(queue_.drain_newest(meter), 0U);
        EXPECT_TRUE(engine_.running());
        EXPECT_FALSE(engine_.stopped_reason().has_value());
        engine_.stop();
        EXPECT_FALSE(engine_.running());
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(queue_.drain_newest(meter), 0U) << "no meters after stop";
    }
    // A start while running restarts.
    engine_.start(cable_, speakers_, GateSettings{});
    engine_.start(cable_, speakers_, GateSettings{}.with(&GateSettings::channels, 1));
    EXPECT_TRUE(engine_.running());
    EXPECT_EQ(engine_.input_channels(), 1);
    engine_.stop();
    engine_.stop();
    EXPECT_FALSE(engine_.running());
}

TEST_F(AudioEngineTest, LoopbackDelaysByTheLookAheadAndKeepsTheSoundWhileCalibrating) {
    engine_.start(cable_, speakers_, GateSettings{});
    std::this_thread::sleep_for(200ms);
    const Audio probe =
        play_and_probe(interleave({noise(SERVER_RATE, 1), noise(SERVER_RATE, 2)}), {CABLE_LEFT, SPEAKERS_LEFT});
    expect_found_again(probe.channel(0), probe.channel(1), LOOKAHEAD_FRAMES,
                       LOOKAHEAD_FRAMES + STREAM_LATENCY_MAX);
    EXPECT_TRUE(engine_.running());
}

TEST_F(AudioEngineTest, MonoInputIsCopiedToBothOutputChannels) {
    const int mono = mono_sink();
    engine_.start(mono, speakers_, GateSettings{});
    EXPECT_EQ(engine_.input_channels(), 1);
    EXPECT_EQ(engine_.output_channels(), 2);
    std::this_thread::sleep_for(200ms);
    const Audio probe = play_and_probe(interleave({noise(SERVER_RATE / 2, 3)}), {SPEAKERS_LEFT, SPEAKERS_RIGHT},
                                       "hushkeel-mono");
    EXPECT_NEAR(peak(probe.channel(0)), 0.25F, 0.01F);
    EXPECT_EQ(probe.channel(0), probe.channel(1));
}

TEST_F(AudioEngineTest, StereoInputIntoMonoOutputKeepsTheFirstChannel) {
    const int mono = mono_sink();
    engine_.start(cable_, mono, GateSettings{});
    EXPECT_EQ(engine_.input_channels(), 2);
    EXPECT_EQ(engine_.output_channels(), 1);
    std::this_thread::sleep_for(200ms);
    const Audio probe = play_and_probe(interleave({noise(SERVER_RATE, 4), noise(SERVER_RATE, 5)}),
                                       {CABLE_LEFT, "hushkeel-mono:monitor_MONO"});
    expect_found_again(probe.channel(0), probe.channel(1), LOOKAHEAD_FRAMES,
                       LOOKAHEAD_FRAMES + STREAM_LATENCY_MAX);
}

TEST_F(AudioEngineTest, OneChannelSettingOpensOneChannelEachWay) {
    engine_.start(cable_, speakers_, GateSettings{}.with(&GateSettings::channels, 1));
    EXPECT_EQ(engine_.input_channels(), 1);
    EXPECT_EQ(engine_.output_channels(), 1);
    std::this_thread::sleep_for(200ms);
    const Audio probe = play_and_probe(interleave({noise(SERVER_RATE, 6), noise(SERVER_RATE, 7)}),
                                       {CABLE_LEFT, SPEAKERS_LEFT});
    expect_found_again(probe.channel(0), probe.channel(1), LOOKAHEAD_FRAMES,
                       LOOKAHEAD_FRAMES + STREAM_LATENCY_MAX);
    const Audio right = play_and_probe(interleave({noise(SERVER_RATE / 4, 8), noise(SERVER_RATE / 4, 9)}),
                                       {SPEAKERS_RIGHT});
    EXPECT_EQ(peak(right.channel(0)), 0.0F) << "nothing plays on the second output channel";
}

TEST_F(AudioEngineTest, TestToneIsMixedInAndRestartedByASecondInjection) {
    engine_.start(cable_, speakers_, GateSettings{});
    std::this_thread::sleep_for(200ms);
    const std::vector<float> tone = make_test_tone(SERVER_RATE, 1);
    Audio probe;
    {
        Probe recording(directory_ / "probe.wav", {SPEAKERS_LEFT});
        engine_.inject_test_tone(SERVER_RATE, 2);
        std::this_thread::sleep_for(100ms);
        engine_.inject_test_tone(SERVER_RATE, 2);
        std::this_thread::sleep_for(1100ms);
        recording.stop();
        probe = read_wav(directory_ / "probe.wav");
    }
    const std::vector<float> out = probe.channel(0);
    // The tone starts twice: its first block appears, and again before the
    // first tone could end; from the second start the whole tone plays once.
    std::vector<long> starts;
    for (long q = 0; q + static_cast<long>(BLOCK) <= static_cast<long>(out.size()); ++q) {
        if (same_block(tone, 0, out, q)) {
            starts.push_back(q);
        }
    }
    ASSERT_EQ(starts.size(), 2U) << "the tone should start once per injection";
    EXPECT_LT(starts[1] - starts[0], static_cast<long>(tone.size()));
    const std::vector<float> rest(out.begin() + starts[1], out.end());
    expect_found_again(tone, rest, 0, 0);
    ASSERT_GT(rest.size(), tone.size());
    EXPECT_EQ(peak(std::vector<float>(rest.begin() + static_cast<std::ptrdiff_t>(tone.size()), rest.end())), 0.0F)
        << "silence after the tone";
}

TEST_F(AudioEngineTest, FailingGatePassesTheInputThroughUndelayedWithAFallbackMeter) {
    const GateSettings settings;
    // A look-ahead no gate accepts: the hand-over fails on every block.
    const GateSettings broken = settings.with(&GateSettings::lookahead_ms, 20000.0);
    const std::string line = "Hushkeel audio callback passed through after error: std::invalid_argument: ";
    Audio probe;
    std::vector<GateMeter> meters;
    std::string printed;
    {
        CapturedStdout output(directory_ / "stdout.txt");
        engine_.start(cable_, speakers_, settings);
        std::this_thread::sleep_for(200ms);
        engine_.update_settings(broken);
        std::this_thread::sleep_for(200ms);
        queue_.clear();
        MeterWatcher watcher(queue_);
        probe = play_and_probe(interleave({noise(SERVER_RATE, 10), noise(SERVER_RATE, 11)}),
                               {CABLE_LEFT, SPEAKERS_LEFT});
        meters = watcher.stop();
        // The line comes once per change of message: again after a good block.
        engine_.update_settings(settings);
        std::this_thread::sleep_for(200ms);
        engine_.update_settings(broken);
        std::this_thread::sleep_for(200ms);
        engine_.stop();
        printed = output.text();
    }
    EXPECT_EQ(count_occurrences(printed, line), 2U) << printed;
    EXPECT_NE(printed.find(line + "Gate look-ahead"), std::string::npos) << printed;
    expect_found_again(probe.channel(0), probe.channel(1), 0, STREAM_LATENCY_MAX);

    ASSERT_FALSE(meters.empty());
    double loudest_db = -200.0;
    for (const GateMeter& meter : meters) {
        loudest_db = std::max(loudest_db, meter.rms_db);
        EXPECT_EQ(meter.output_rms_db, meter.rms_db);
        EXPECT_EQ(meter.output_peak_db, meter.peak_db);
        EXPECT_FALSE(meter.gated);
        EXPECT_FALSE(meter.auto_leak_ready);
        EXPECT_EQ(meter.spectrum.size(), BLOCK / 2 + 1);
    }
    // Two independent noises of amplitude 0.25 mixed down: -16.8 dB less 3 dB.
    EXPECT_NEAR(loudest_db, -19.8, 1.5);
}

TEST_F(AudioEngineTest, StalledWindowKeepsTheTwelveOldestMeters) {
    engine_.start(cable_, speakers_, GateSettings{});
    // Twelve silent blocks fill the queue long before the noise plays.
    std::this_thread::sleep_for(300ms);
    write_wav(directory_ / "signal.wav", interleave({noise(SERVER_RATE / 2, 12), noise(SERVER_RATE / 2, 13)}));
    play_into_sink(CABLE_NODE, directory_ / "signal.wav");
    GateMeter meter;
    int queued = 0;
    while (queue_.try_pop(meter)) {
        ++queued;
        EXPECT_LT(meter.rms_db, -100.0) << "a newer, loud meter replaced an old one";
    }
    EXPECT_EQ(queued, 12);
    std::this_thread::sleep_for(100ms);
    EXPECT_GT(queue_.drain_newest(meter), 0U) << "meters flow again once the window takes them";
}

// Counts heap allocations on the audio thread from the second block of a stream on.
class CountingEngine : public AudioEngine {
public:
    using AudioEngine::AudioEngine;
    ~CountingEngine() override { stop(); }
    [[nodiscard]] int blocks() const { return blocks_.load(); }

    // The first block after the first that allocated, or -1.
    [[nodiscard]] int first_allocating_block() const { return first_allocating_block_.load(); }

protected:
    void block_begins() noexcept override {
        count_allocations_on_this_thread(blocks_.load() > 0);
        allocations_before_ = counted_allocations();
    }
    void block_ends() noexcept override {
        count_allocations_on_this_thread(false);
        if (counted_allocations() != allocations_before_ && first_allocating_block_.load() < 0) {
            first_allocating_block_.store(blocks_.load());
        }
        blocks_.fetch_add(1);
    }

private:
    std::atomic<int> blocks_{0};
    std::atomic<int> first_allocating_block_{-1};
    std::uint64_t allocations_before_ = 0;
};

TEST_F(AudioEngineTest, AudioThreadAllocatesNothingAfterTheFirstBlock) {
    if (!allocation_counting_available()) {
        GTEST_SKIP() << "allocation counting is not available in this build";
    }
    CountingEngine engine(queue_);
    const std::uint64_t before = counted_allocations();
    engine.start(cable_, speakers_, GateSettings{});
    write_wav(directory_ / "signal.wav", interleave({noise(2 * SERVER_RATE, 14), noise(2 * SERVER_RATE, 15)}));
    std::thread player([this] { play_into_sink(CABLE_NODE, directory_ / "signal.wav"); });
    GateMeter meter;
    for (int poll = 0; poll < 50; ++poll) {
        std::this_thread::sleep_for(50ms);
        queue_.drain_newest(meter);
        if (poll == 10) {
            engine.inject_test_tone(SERVER_RATE, 2);
        }
        if (poll == 20) {
            engine.update_settings(GateSettings{}.with(&GateSettings::auto_leak_kill_enabled, true));
        }
        if (poll == 30) {
            engine.update_settings(GateSettings{}.with(&GateSettings::intensity, 90.0));
        }
    }
    player.join();
    engine.stop();
    EXPECT_GT(engine.blocks(), 200);
    EXPECT_EQ(counted_allocations() - before, 0U) << "first in block " << engine.first_allocating_block();
}

TEST_F(AudioEngineTest, StartFailuresRaiseWithPortAudioMessageAndLeaveTheEngineStopped) {
    struct Case {
        const char* what;
        std::optional<int> input;
        GateSettings settings;
        std::string message;
    };
    const std::vector<Case> cases{
        {"a rate the server does not run at", cable_, GateSettings{.sample_rate = 44100}, "Invalid sample rate"},
        {"an unknown device", 999, GateSettings{}, "Invalid device"},
        {"no block size", cable_, GateSettings{.block_size = 0}, "Block size must be at least 1 frame"},
    };
    for (const Case& c : cases) {
        try {
            engine_.start(c.input, speakers_, c.settings);
            ADD_FAILURE() << c.what << ": start did not raise";
        } catch (const std::exception& error) {
            EXPECT_EQ(std::string(error.what()), c.message) << c.what;
        }
        EXPECT_FALSE(engine_.running()) << c.what;
    }
    engine_.start(cable_, speakers_, GateSettings{});
    EXPECT_TRUE(engine_.running());
}

}  // namespace
}  // namespace hushkeel
