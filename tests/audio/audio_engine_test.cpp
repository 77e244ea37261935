// The audio engine on real streams of the test audio server: the engine
// records "CABLE Output" and plays into "Speakers". What the engine did is
// checked through its own taps, exactly; a probe recording the server's
// sinks shows that the sound took the route.
#include "audio/audio_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>

#include "audio/device_catalogue.h"
#include "audio/test_tone.h"
#include "dsp/flush_to_zero.h"
#include "engine_taps.h"
#include "held_sink.h"
#include "server_support.h"
#include "sinks_fixture.h"
#include "signal_alignment.h"
#include "support/allocation_counter.h"
#include "support/window_pushes.h"

namespace hushkeel {
namespace {

using namespace hushkeel::testing;
using hushkeel::testing::HeldSink;
using namespace std::chrono_literals;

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

// An engine with the test hooks: records its taps, counts heap allocations
// on the audio thread in every block, notes whether flush-to-zero was set in
// every block, and can make its blocks fail or stall and its start fail.
class ProbeEngine : public TappedEngine {
public:
    enum class Failure { none, same_message, alternating_messages };

    using TappedEngine::TappedEngine;
    ~ProbeEngine() override { stop(); }

    // Waits until the audio thread has run `count` more blocks; false when
    // it has not within a minute. Tests wait for blocks, not for time: a busy
    // machine may run fewer of them in a given time.
    [[nodiscard]] bool wait_for_blocks(int count) const {
        const int until = blocks_.load() + count;
        const auto give_up = std::chrono::steady_clock::now() + 60s;
        while (blocks_.load() < until) {
            if (std::chrono::steady_clock::now() > give_up) {
                return false;
            }
            std::this_thread::sleep_for(5ms);
        }
        return true;
    }

    [[nodiscard]] int blocks() const { return blocks_.load(); }
    // The first block that allocated, or -1.
    [[nodiscard]] int first_allocating_block() const { return first_allocating_block_.load(); }
    [[nodiscard]] bool flush_to_zero_in_every_block() const { return flush_to_zero_in_every_block_.load(); }

    std::atomic<Failure> failure{Failure::none};
    // Milliseconds the next block spends in the callback before its work.
    std::atomic<int> stall_next_block_ms{0};
    std::atomic<bool> fail_start{false};

protected:
    void block_begins(Side /*side*/) noexcept override {
        count_allocations_on_this_thread(true);
        allocations_before_ = counted_allocations();
    }
    void block_ends(Side side) noexcept override {
        count_allocations_on_this_thread(false);
        if (counted_allocations() != allocations_before_ && first_allocating_block_.load() < 0) {
            first_allocating_block_.store(blocks_.load());
        }
        if (!flush_to_zero_enabled()) {
            flush_to_zero_in_every_block_.store(false);
        }
        if (side != Side::playback) {
            blocks_.fetch_add(1);
        }
    }
    void before_gate() override {
        if (const int stall_ms = stall_next_block_ms.exchange(0); stall_ms > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(stall_ms));
        }
        switch (failure.load()) {
        case Failure::none:
            return;
        case Failure::same_message:
            throw std::invalid_argument("injected failure");
        case Failure::alternating_messages:
            throw std::invalid_argument(blocks_.load() % 2 == 0 ? "injected failure A" : "injected failure B");
        }
    }
    void start_stream(Stream& stream) override {
        if (fail_start.load()) {
            throw PortAudioError(paInternalError, "injected start failure");
        }
        AudioEngine::start_stream(stream);
    }

private:
    std::atomic<int> blocks_{0};
    std::atomic<int> first_allocating_block_{-1};
    std::atomic<bool> flush_to_zero_in_every_block_{true};
    // Each audio thread's own.
    static thread_local std::uint64_t allocations_before_;
};

thread_local std::uint64_t ProbeEngine::allocations_before_ = 0;

// A sink that keeps the printer's lines without holding it.
std::shared_ptr<HeldSink> line_collector() {
    auto sink = std::make_shared<HeldSink>();
    sink->release();
    return sink;
}

const std::string ERROR_LINE = "Hushkeel audio callback passed through after error: std::invalid_argument: ";

class AudioEngineTest : public SinksTest {
protected:
    // Plays `signal` into a sink (the cable) while the probe records `ports`,
    // until `engine` has played the look-ahead's tail too; returns the
    // probe's recording.
    Audio play_and_probe(const ProbeEngine& engine, const Audio& signal, const std::vector<std::string>& ports,
                         std::string_view sink = CABLE_NODE) {
        write_wav(directory_ / "signal.wav", signal);
        Probe probe(directory_ / "probe.wav", ports);
        play_into_sink(sink, directory_ / "signal.wav");
        EXPECT_TRUE(engine.wait_for_blocks(static_cast<int>(LOOKAHEAD_FRAMES / BLOCK) + 8));
        probe.stop();
        return read_wav(directory_ / "probe.wav");
    }

    // Through the engine's taps: every frame the gate gave back is the frame
    // it was given `delay` frames before, in every channel; the played
    // signal reached the gate; and the output holds the gate's channels as
    // the device's channel count takes them.
    static void expect_engine_delayed_and_played(const ProbeEngine& engine, const Audio& signal, long delay) {
        const int in_channels = engine.input().channels();
        ASSERT_GT(in_channels, 0) << "no block reached the taps";
        for (int c = 0; c < in_channels; ++c) {
            SCOPED_TRACE("channel " + std::to_string(c));
            // Read while the audio runs: the tap taken first may hold a block more.
            std::vector<float> input = engine.input().channel(c);
            const std::vector<float> processed = engine.processed().channel(c);
            input.resize(std::min(input.size(), processed.size()));
            expect_delayed_exactly(input, std::vector<float>(processed.begin(), processed.begin() +
                                                                                     static_cast<long>(input.size())),
                                   static_cast<std::size_t>(delay));
        }
        EXPECT_GT(find_blocks(signal.channel(0), engine.input().channel(0)).found, 0)
            << "the played signal never reached the engine";
        for (int o = 0; o < engine.played().channels(); ++o) {
            std::vector<float> expected = engine.processed().channel(std::min(o, in_channels - 1));
            std::vector<float> played = engine.played().channel(o);
            expected.resize(std::min(expected.size(), played.size()));
            played.resize(expected.size());
            EXPECT_TRUE(played == expected) << "output channel " << o << " is not the gate's channel "
                                            << std::min(o, in_channels - 1);
        }
    }

    // The route through the devices: a block of the engine's output came
    // through unchanged into the recording of a sink.
    static void expect_reached(const ProbeEngine& engine, const std::vector<float>& recording, const char* where) {
        EXPECT_GT(find_blocks(engine.played().channel(0), recording).found, 0) << "the engine's output never reached "
                                                                           << where;
    }

    // The server's one-channel sink: a device with one channel each way.
    static int mono_sink() {
        const std::optional<int> mono = find_jack_device("Mono");
        EXPECT_TRUE(mono.has_value());
        return mono.value_or(-1);
    }

    void TearDown() override { engine_.stop(); }

    MeterQueue queue_;
    ProbeEngine engine_{queue_};
};

TEST_F(AudioEngineTest, StartsStopsAndRestarts) {
    EXPECT_FALSE(engine_.running());
    engine_.stop();
    for (int round = 0; round < 2; ++round) {
        engine_.start(cable_, speakers_, GateSettings{});
        EXPECT_TRUE(engine_.running());
        EXPECT_EQ(engine_.input_channels(), 2);
        EXPECT_EQ(engine_.output_channels(), 2);
        ASSERT_TRUE(engine_.wait_for_blocks(4));
        GateMeter meter;
        EXPECT_GT(queue_.drain_newest(meter), 0U);
        EXPECT_TRUE(engine_.running());
        EXPECT_FALSE(engine_.stopped_reason().has_value());
        engine_.stop();
        EXPECT_FALSE(engine_.running());
        // Meters queued between the drain above and the stop are the stream's own.
        queue_.drain_newest(meter);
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
    const Audio signal = interleave({noise(SERVER_RATE, 1), noise(SERVER_RATE, 2)});
    const Audio probe = play_and_probe(engine_, signal, {SPEAKERS_LEFT, SPEAKERS_RIGHT});
    expect_engine_delayed_and_played(engine_, signal, LOOKAHEAD_FRAMES);
    expect_reached(engine_, probe.channel(0), "the speakers");
    EXPECT_GT(find_blocks(engine_.played().channel(1), probe.channel(1)).found, 0) << "the right channel";
    EXPECT_TRUE(engine_.running());
}

TEST_F(AudioEngineTest, MonoInputIsCopiedToBothOutputChannels) {
    const int mono = mono_sink();
    engine_.start(mono, speakers_, GateSettings{});
    EXPECT_EQ(engine_.input_channels(), 1);
    EXPECT_EQ(engine_.output_channels(), 2);
    const Audio signal = interleave({noise(SERVER_RATE / 2, 3)});
    const Audio probe = play_and_probe(engine_, signal, {SPEAKERS_LEFT, SPEAKERS_RIGHT}, "hushkeel-mono");
    expect_engine_delayed_and_played(engine_, signal, LOOKAHEAD_FRAMES);
    expect_reached(engine_, probe.channel(0), "the left speaker");
    expect_reached(engine_, probe.channel(1), "the right speaker");
    EXPECT_EQ(probe.channel(0), probe.channel(1));
}

TEST_F(AudioEngineTest, StereoInputIntoMonoOutputKeepsTheFirstChannel) {
    const int mono = mono_sink();
    engine_.start(cable_, mono, GateSettings{});
    EXPECT_EQ(engine_.input_channels(), 2);
    EXPECT_EQ(engine_.output_channels(), 1);
    const Audio signal = interleave({noise(SERVER_RATE, 4), noise(SERVER_RATE, 5)});
    const Audio probe = play_and_probe(engine_, signal, {"hushkeel-mono:monitor_MONO"});
    expect_engine_delayed_and_played(engine_, signal, LOOKAHEAD_FRAMES);
    EXPECT_EQ(engine_.played().channels(), 1);
    expect_reached(engine_, probe.channel(0), "the mono sink");
}

TEST_F(AudioEngineTest, OneChannelSettingOpensOneChannelEachWay) {
    engine_.start(cable_, speakers_, GateSettings{}.with(&GateSettings::channels, 1));
    EXPECT_EQ(engine_.input_channels(), 1);
    EXPECT_EQ(engine_.output_channels(), 1);
    const Audio signal = interleave({noise(SERVER_RATE, 6), noise(SERVER_RATE, 7)});
    const Audio probe = play_and_probe(engine_, signal, {SPEAKERS_LEFT, SPEAKERS_RIGHT});
    expect_engine_delayed_and_played(engine_, signal, LOOKAHEAD_FRAMES);
    EXPECT_EQ(engine_.input().channels(), 1);
    EXPECT_EQ(engine_.played().channels(), 1);
    expect_reached(engine_, probe.channel(0), "the left speaker");
    EXPECT_EQ(peak(probe.channel(1)), 0.0F) << "nothing plays on the second output channel";
}

TEST_F(AudioEngineTest, TestToneIsMixedInAndRestartedByASecondInjection) {
    engine_.start(cable_, speakers_, GateSettings{});
    const std::vector<float> tone = make_test_tone(SERVER_RATE, 1);
    const auto tone_blocks = static_cast<int>((tone.size() + BLOCK - 1) / BLOCK);
    Audio probe;
    {
        Probe recording(directory_ / "probe.wav", {SPEAKERS_LEFT});
        ASSERT_TRUE(engine_.wait_for_blocks(4));
        engine_.inject_test_tone(SERVER_RATE, 2);
        // A few blocks of the first tone, then the second injection.
        ASSERT_TRUE(engine_.wait_for_blocks(4));
        engine_.inject_test_tone(SERVER_RATE, 2);
        ASSERT_TRUE(engine_.wait_for_blocks(tone_blocks + 8));
        recording.stop();
        probe = read_wav(directory_ / "probe.wav");
    }
    engine_.stop();
    // Nothing plays into the cable: the engine's output is the tone alone.
    const std::vector<float> out = engine_.played().channel(0);
    EXPECT_EQ(engine_.played().channel(1), out) << "the tone plays in both channels";
    // The tone starts twice: its first block appears, and again before the
    // first tone could end; from the second start the whole tone plays once,
    // then silence.
    std::vector<long> starts;
    for (long q = 0; q + static_cast<long>(BLOCK) <= static_cast<long>(out.size()); ++q) {
        if (same_block(tone, 0, out, q)) {
            starts.push_back(q);
        }
    }
    ASSERT_EQ(starts.size(), 2U) << "the tone should start once per injection";
    EXPECT_LT(starts[1] - starts[0], static_cast<long>(tone.size()));
    const auto second = static_cast<std::size_t>(starts[1]);
    ASSERT_GT(out.size(), second + tone.size());
    EXPECT_TRUE(std::equal(tone.begin(), tone.end(), out.begin() + starts[1])) << "the whole tone, unchanged";
    EXPECT_EQ(peak(std::vector<float>(out.begin() + starts[1] + static_cast<long>(tone.size()), out.end())), 0.0F)
        << "silence after the tone";
    expect_reached(engine_, probe.channel(0), "the speakers");
}

TEST_F(AudioEngineTest, FailingGatePassesTheInputThroughUndelayedWithAFallbackMeter) {
    const auto lines = line_collector();
    const Audio signal = interleave({noise(SERVER_RATE, 10), noise(SERVER_RATE, 11)});
    Audio probe;
    std::vector<GateMeter> meters;
    {
        ProbeEngine engine(queue_, sink_into(lines));
        engine.start(cable_, speakers_, GateSettings{});
        engine.failure.store(ProbeEngine::Failure::same_message);
        ASSERT_TRUE(engine.wait_for_blocks(4));
        queue_.clear();
        MeterWatcher watcher(queue_);
        probe = play_and_probe(engine, signal, {SPEAKERS_LEFT});
        meters = watcher.stop();
        // The line comes once per change of message: again after a good block.
        engine.failure.store(ProbeEngine::Failure::none);
        ASSERT_TRUE(engine.wait_for_blocks(4));
        engine.failure.store(ProbeEngine::Failure::same_message);
        ASSERT_TRUE(engine.wait_for_blocks(4));
        EXPECT_LT(engine.latency_ms().value_or(1000.0), 120.0) << "passed through without the look-ahead";
        // Every block that carried the signal failed and came out as it went in.
        const std::vector<float> in = engine.input().channel(0);
        const std::vector<float> out = engine.processed().channel(0);
        // Read while the audio runs: one tap may hold a block more than the other.
        const std::size_t frames = std::min(in.size(), out.size());
        int passed = 0;
        for (std::size_t start = 0; start + BLOCK <= frames; start += BLOCK) {
            // Only the signal plays into the cable.
            if (!audible(in, start)) {
                continue;
            }
            ++passed;
            ASSERT_TRUE(std::equal(in.begin() + static_cast<long>(start), in.begin() + static_cast<long>(start + BLOCK),
                                   out.begin() + static_cast<long>(start)))
                << "block at frame " << start;
        }
        EXPECT_GT(passed, 0) << "the played signal never reached the engine";
        EXPECT_GT(find_blocks(signal.channel(0), in).found, 0) << "what reached the engine is not the signal";
        expect_reached(engine, probe.channel(0), "the speakers");
    }
    EXPECT_EQ(lines->lines(), std::vector<std::string>(2, ERROR_LINE + "injected failure"));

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

TEST_F(AudioEngineTest, AStalledPrinterNeverHoldsTheAudioAndLosesNoOrder) {
    auto sink = std::make_shared<HeldSink>();
    int blocks_while_stalled = 0;
    {
        ProbeEngine engine(queue_, sink_into(sink));
        engine.start(cable_, speakers_, GateSettings{});
        // Every block fails with a message unlike the last: one line each.
        engine.failure.store(ProbeEngine::Failure::alternating_messages);
        sink->wait_for_lines(1);
        const int blocks_before = engine.blocks();
        // More blocks than the queue holds lines: the audio thread never
        // waited for the printer, or they would never come.
        EXPECT_TRUE(engine.wait_for_blocks(static_cast<int>(StatusPrinter::CAPACITY) + 20));
        blocks_while_stalled = engine.blocks() - blocks_before;
        EXPECT_TRUE(engine.running());
        sink->release();
        std::this_thread::sleep_for(100ms);
    }
    EXPECT_GT(blocks_while_stalled, static_cast<int>(StatusPrinter::CAPACITY) + 1);
    const std::vector<std::string> lines = sink->lines();
    const auto dropped = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find(" audio status lines dropped") != std::string::npos;
    });
    ASSERT_NE(dropped, lines.end());
    EXPECT_GT(std::stoi(*dropped), 0);
    const auto queued = std::distance(lines.begin(), dropped);
    EXPECT_EQ(queued, static_cast<long>(StatusPrinter::CAPACITY) + 1) << "the held line and a full queue";
    for (auto line = lines.begin(); line != dropped; ++line) {
        ASSERT_EQ(line->rfind(ERROR_LINE + "injected failure ", 0), 0U) << *line;
        if (line != lines.begin()) {
            EXPECT_NE(*line, *(line - 1)) << "lines keep their order";
        }
    }
}

TEST_F(AudioEngineTest, AnInvalidPushFailsOnTheCallingThreadAndTheAudioGoesOn) {
    struct Case {
        GateSettings settings;
        std::string message;
    };
    const std::vector<Case> cases{
        {GateSettings{}.with(&GateSettings::lookahead_ms, 20000.0),
         "Gate look-ahead must be a finite time of at most 180 ms"},
        {GateSettings{}.with(&GateSettings::sample_rate, 0), "Gate sample rate must be between 1 and 1000000 Hz"},
        {GateSettings{}.with(&GateSettings::hold_ms, std::nan("")), "Gate hold must be a finite time of at most 10000 ms"},
    };
    const auto lines = line_collector();
    {
        ProbeEngine engine(queue_, sink_into(lines));
        engine.start(cable_, speakers_, GateSettings{});
        for (const Case& c : cases) {
            try {
                engine.update_settings(c.settings);
                ADD_FAILURE() << c.message << ": the push did not fail";
            } catch (const std::invalid_argument& error) {
                EXPECT_EQ(std::string(error.what()), c.message);
            }
        }
        const Audio signal = interleave({noise(SERVER_RATE, 16), noise(SERVER_RATE, 17)});
        const Audio probe = play_and_probe(engine, signal, {SPEAKERS_LEFT});
        expect_engine_delayed_and_played(engine, signal, LOOKAHEAD_FRAMES);
        expect_reached(engine, probe.channel(0), "the speakers");
    }
    EXPECT_TRUE(lines->lines().empty());
}

TEST_F(AudioEngineTest, PushedRateBlockSizeAndChannelsWaitForTheNextStart) {
    engine_.start(cable_, speakers_, GateSettings{});
    engine_.update_settings(GateSettings{.sample_rate = 44100, .block_size = 512, .channels = 1});
    ASSERT_TRUE(engine_.wait_for_blocks(2));
    queue_.clear();
    ASSERT_TRUE(engine_.wait_for_blocks(2));
    GateMeter meter;
    ASSERT_GT(queue_.drain_newest(meter), 0U);
    // The gate still runs at the stream's 48 kHz in blocks of 256 frames.
    ASSERT_EQ(meter.spectrum.size(), BLOCK / 2 + 1);
    EXPECT_EQ(meter.spectrum.freqs_hz()[1], 187.5);
    EXPECT_EQ(engine_.input_channels(), 2);
}

// A window that takes no meters finds the oldest waiting when it comes back:
// a full queue drops the engine's new meters rather than the window's old
// ones. The engine goes on producing while the window takes them, so a slot
// the first take frees may be filled again at once; only the twelve meters
// queued before the first take are judged.
TEST_F(AudioEngineTest, StalledWindowKeepsTheTwelveOldestMeters) {
    engine_.start(cable_, speakers_, GateSettings{});
    // Twelve silent blocks fill the queue before the noise plays.
    ASSERT_TRUE(engine_.wait_for_blocks(static_cast<int>(queue_.capacity()) + 4));
    constexpr int NOISE_SECONDS = 10;
    write_wav(directory_ / "signal.wav",
              interleave({noise(NOISE_SECONDS * SERVER_RATE, 12), noise(NOISE_SECONDS * SERVER_RATE, 13)}));
    BackgroundProgram player({"pw-play", "--target", std::string(CABLE_NODE), (directory_ / "signal.wav").string()});
    // The window comes back while the noise plays, once the gate has been
    // given a queue's worth of it: a queue that kept the newest meters would
    // then hold loud ones.
    const auto noise_blocks = [&] {
        const std::vector<float> input = engine_.input().channel(0);
        const auto first = std::find_if(input.begin(), input.end(), [](float s) { return std::abs(s) > 0.01F; });
        return static_cast<std::size_t>(input.end() - first) / BLOCK;
    };
    for (int block = 0; noise_blocks() < queue_.capacity(); ++block) {
        ASSERT_LT(block, NOISE_SECONDS * SERVER_RATE / static_cast<int>(BLOCK)) << "the noise never reached the engine";
        ASSERT_TRUE(engine_.wait_for_blocks(1));
    }
    GateMeter meter;
    for (std::size_t taken = 0; taken < queue_.capacity(); ++taken) {
        SCOPED_TRACE("meter " + std::to_string(taken));
        ASSERT_TRUE(queue_.try_pop(meter)) << "a full queue lost a meter";
        EXPECT_LT(meter.rms_db, -100.0) << "a newer, loud meter replaced an old one";
    }
    ASSERT_TRUE(engine_.wait_for_blocks(2));
    EXPECT_GT(queue_.drain_newest(meter), 0U) << "meters flow again once the window takes them";
    (void)player.stop();
}

TEST_F(AudioEngineTest, EveryPushOfTheWindowCostsTheAudioThreadNoAllocation) {
    ASSERT_TRUE(allocation_counting_available());
    ProbeEngine engine(queue_);
    const std::uint64_t before = counted_allocations();
    engine.start(cable_, speakers_, GateSettings{});
    write_wav(directory_ / "signal.wav", interleave({noise(10 * SERVER_RATE, 14), noise(10 * SERVER_RATE, 15)}));
    BackgroundProgram player({"pw-play", "--target", std::string(CABLE_NODE), (directory_ / "signal.wav").string()});
    GateMeter meter;
    // A second of calibration first, so that the armed gate limits.
    for (int poll = 0; poll < 20; ++poll) {
        ASSERT_TRUE(engine.wait_for_blocks(10));
        queue_.drain_newest(meter);
    }
    engine.inject_test_tone(SERVER_RATE, 2);
    for (const WindowPush& push : window_pushes()) {
        SCOPED_TRACE(push.control);
        engine.update_settings(push.settings);
        // A few blocks under each.
        ASSERT_TRUE(engine.wait_for_blocks(3));
        queue_.drain_newest(meter);
        ASSERT_EQ(counted_allocations() - before, 0U) << "first in block " << engine.first_allocating_block();
    }
    engine.reset_memory();
    ASSERT_TRUE(engine.wait_for_blocks(20));
    (void)player.stop();
    engine.stop();
    EXPECT_EQ(counted_allocations() - before, 0U) << "first in block " << engine.first_allocating_block();
    EXPECT_TRUE(engine.flush_to_zero_in_every_block());
}

// The longest block a stream may use: its gate, and the one that replaces
// it at a reset, is built for it, so no block allocates, armed or not.
TEST_F(AudioEngineTest, TheLongestBlockAllocatesNothingAfterStartArmingOrReset) {
    ASSERT_TRUE(allocation_counting_available());
    ProbeEngine engine(queue_);
    const GateSettings settings = GateSettings{}.with(&GateSettings::block_size, LookAheadHushkeel::MAX_BLOCK_SIZE);
    const std::uint64_t before = counted_allocations();
    engine.start(cable_, speakers_, settings);
    // The player is stopped when the blocks are done, however long a busy
    // machine makes them take.
    write_wav(directory_ / "signal.wav", interleave({noise(10 * SERVER_RATE, 20), noise(10 * SERVER_RATE, 21)}));
    BackgroundProgram player({"pw-play", "--target", std::string(CABLE_NODE), (directory_ / "signal.wav").string()});
    ASSERT_TRUE(engine.wait_for_blocks(3));
    engine.update_settings(settings.with(&GateSettings::auto_leak_kill_enabled, true));
    ASSERT_TRUE(engine.wait_for_blocks(2));
    engine.reset_memory();
    ASSERT_TRUE(engine.wait_for_blocks(2));
    (void)player.stop();
    engine.stop();
    EXPECT_EQ(engine.input().frames() % static_cast<std::size_t>(LookAheadHushkeel::MAX_BLOCK_SIZE), 0U);
    EXPECT_EQ(counted_allocations() - before, 0U) << "first in block " << engine.first_allocating_block();
}

TEST_F(AudioEngineTest, AStartThatFailsLeavesNoStreamToWedgeTheDeviceList) {
    ProbeEngine engine(queue_);
    engine.fail_start.store(true);
    try {
        engine.start(cable_, speakers_, GateSettings{});
        ADD_FAILURE() << "start did not raise";
    } catch (const PortAudioError& error) {
        EXPECT_EQ(std::string(error.what()), "injected start failure");
    }
    EXPECT_FALSE(engine.running());
    engine.stop();
    EXPECT_NO_THROW(refresh_audio_backend());
    const std::optional<int> cable = find_jack_device(CABLE_DEVICE);
    const std::optional<int> speakers = find_jack_device(SPEAKERS_DEVICE);
    ASSERT_TRUE(cable.has_value() && speakers.has_value());
    engine.fail_start.store(false);
    engine.start(*cable, *speakers, GateSettings{});
    EXPECT_TRUE(engine.wait_for_blocks(1));
    EXPECT_TRUE(engine.running());
}

TEST_F(AudioEngineTest, DropoutsAreCountedFromTheStreamClockAndResetAtStart) {
    ProbeEngine engine(queue_);
    engine.start(cable_, speakers_, GateSettings{});
    ASSERT_TRUE(engine.wait_for_blocks(60));
    const std::uint64_t before = engine.dropouts();
    // A callback that overruns by a few periods loses audio; the JACK layer
    // does not flag it, the stream's clock shows it. Each stall is a few
    // stretches of the counter after the last.
    for (int stall = 0; stall < 3; ++stall) {
        engine.stall_next_block_ms.store(30);
        ASSERT_TRUE(engine.wait_for_blocks(60));
    }
    EXPECT_GE(engine.dropouts(), before + 3);
    engine.start(cable_, speakers_, GateSettings{});
    // Counted anew: a block that ran since could at most have been flagged.
    EXPECT_LE(engine.dropouts(), 1U);
}

TEST_F(AudioEngineTest, LatencyIsTheLookAheadPlusTheLimiterWhileItLimitsPlusTheStream) {
    EXPECT_FALSE(engine_.latency_ms().has_value());
    engine_.start(cable_, speakers_, GateSettings{});
    ASSERT_TRUE(engine_.wait_for_blocks(4));
    const double block_ms = 1000.0 * static_cast<double>(BLOCK) / SERVER_RATE;
    const std::optional<double> calibrating = engine_.latency_ms();
    ASSERT_TRUE(calibrating.has_value());
    // The latency and the bound are the same sum taken in another order.
    constexpr double ROUNDING_MS = 1e-9;
    EXPECT_GE(*calibrating, 120.0 + block_ms - ROUNDING_MS) << "the stream adds at least a block";
    EXPECT_LE(*calibrating, 120.0 + 4 * block_ms);
    write_wav(directory_ / "signal.wav", interleave({noise(SERVER_RATE, 18), noise(SERVER_RATE, 19)}));
    play_into_sink(CABLE_NODE, directory_ / "signal.wav");
    engine_.update_settings(GateSettings{}.with(&GateSettings::auto_leak_kill_enabled, true));
    ASSERT_TRUE(engine_.wait_for_blocks(2));
    EXPECT_NEAR(engine_.latency_ms().value_or(0.0) - *calibrating, 1000.0 * 768 / SERVER_RATE, 1e-6);
    engine_.stop();
    EXPECT_FALSE(engine_.latency_ms().has_value());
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
        {"no block size", cable_, GateSettings{.block_size = 0}, "Block size must be between 1 and 16384 frames"},
        {"a block longer than any stream may use", cable_,
         GateSettings{.block_size = LookAheadHushkeel::MAX_BLOCK_SIZE + 1},
         "Block size must be between 1 and 16384 frames"},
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
