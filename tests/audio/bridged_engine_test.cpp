// The audio engine on the test audio server with its capture and playback
// streams joined by the drift bridge, as on Windows: no lock or allocation
// on either audio thread whatever the window does, a drift injected either
// way settles without a dropout, and the sound that reaches the speakers is
// the gate's output, which equals hushkeel-render's.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_engine.h"
#include "dsp/flush_to_zero.h"
#include "drift_injector.h"
#include "drift_run.h"
#include "server_support.h"
#include "sinks_fixture.h"
#include "signal_alignment.h"
#include "signal_fit.h"
#include "support/allocation_counter.h"
#include "support/lock_counter.h"
#include "support/sanitized_build.h"
#include "support/window_pushes.h"
#include "tools/render/options.h"

namespace hushkeel {
namespace {

using namespace hushkeel::testing;
using namespace std::chrono_literals;
using Bridging = AudioEngine::Bridging;

// An engine with the real-time tests' hooks: it counts its callbacks, the
// allocations and locks the audio threads take in them and whether
// flush-to-zero was set, can put a clock's drift between the gate and the
// bridge, and can keep what the gate saw and made (sized up front).
class BridgeProbe : public AudioEngine {
public:
    using AudioEngine::AudioEngine;
    ~BridgeProbe() override { stop(); }

    // Before start.
    void inject_drift(double drift_ppm, int channels) {
        injector_ = std::make_unique<DriftInjector>(channels, drift_ppm, SERVER_QUANTUM);
    }
    void keep_gate_blocks(std::size_t frames, int channels) {
        tap_in_.assign(frames * static_cast<std::size_t>(channels), 0.0F);
        tap_out_.assign(tap_in_.size(), 0.0F);
        tap_played_.assign(tap_in_.size(), 0.0F);
    }

    [[nodiscard]] int capture_blocks() const { return capture_blocks_.load(); }
    [[nodiscard]] int playback_blocks() const { return playback_blocks_.load(); }
    [[nodiscard]] bool flush_to_zero_in_every_block() const { return flush_to_zero_.load(); }
    // After stop: the gate's input and output, and what was played, interleaved.
    [[nodiscard]] std::vector<float> gate_input() const { return kept(tap_in_, kept_samples_); }
    [[nodiscard]] std::vector<float> gate_output() const { return kept(tap_out_, kept_samples_); }
    [[nodiscard]] std::vector<float> played() const { return kept(tap_played_, played_samples_); }

protected:
    void block_begins(Side /*side*/) noexcept override {
        count_allocations_on_this_thread(true);
        count_locks_on_this_thread(true);
    }
    void block_ends(Side side) noexcept override {
        count_allocations_on_this_thread(false);
        count_locks_on_this_thread(false);
        if (!flush_to_zero_enabled()) {
            flush_to_zero_.store(false);
        }
        (side == Side::playback ? playback_blocks_ : capture_blocks_).fetch_add(1);
    }
    void block_captured(ConstBlockView input, ConstBlockView processed) noexcept override {
        const std::size_t at = kept_samples_;
        if (at + input.samples() <= tap_in_.size()) {
            std::copy_n(input.data, input.samples(), tap_in_.begin() + static_cast<std::ptrdiff_t>(at));
            std::copy_n(processed.data, processed.samples(), tap_out_.begin() + static_cast<std::ptrdiff_t>(at));
            kept_samples_ = at + input.samples();
        }
    }
    void block_played(ConstBlockView output) noexcept override {
        if (played_samples_ + output.samples() <= tap_played_.size()) {
            std::copy_n(output.data, output.samples(), tap_played_.begin() + static_cast<std::ptrdiff_t>(played_samples_));
            played_samples_ += output.samples();
        }
    }
    void write_to_bridge(DriftBridge& bridge, ConstBlockView block, double now_s) noexcept override {
        if (injector_) {
            injector_->write(bridge, block, now_s);
        } else {
            bridge.write(block, now_s);
        }
    }

private:
    [[nodiscard]] static std::vector<float> kept(const std::vector<float>& samples, std::size_t count) {
        return {samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(count)};
    }

    std::unique_ptr<DriftInjector> injector_;
    std::atomic<int> capture_blocks_{0};
    std::atomic<int> playback_blocks_{0};
    std::atomic<bool> flush_to_zero_{true};
    // The capture thread's own while the streams run.
    std::vector<float> tap_in_;
    std::vector<float> tap_out_;
    std::size_t kept_samples_ = 0;
    // The playback thread's own.
    std::vector<float> tap_played_;
    std::size_t played_samples_ = 0;
};

// The first block the gate limited in: until it is armed, the gate's output
// is its input delayed by the look-ahead, exactly; armed, the limiter adds
// its latency from the first armed block on.
std::optional<std::size_t> first_armed_block(const std::vector<float>& input, const std::vector<float>& output,
                                             std::size_t lookahead_frames, int channels) {
    const std::size_t delay = lookahead_frames * static_cast<std::size_t>(channels);
    for (std::size_t k = 0; k < output.size(); ++k) {
        const float unarmed = k < delay ? 0.0F : input[k - delay];
        if (output[k] != unarmed) {
            return k / static_cast<std::size_t>(channels) / SERVER_QUANTUM;
        }
    }
    return std::nullopt;
}

// Records the first channel of a device into storage sized up front,
// through a PortAudio stream of its own: a client of the server's real-time
// graph, which loses audio only where the server does (a command-line
// recorder on a busy machine drops whole stretches).
class DeviceRecorder {
public:
    DeviceRecorder(int device, std::size_t capacity_frames)
        : samples_(capacity_frames),
          parameters_{device, 2, paFloat32, portaudio_device(device).defaultLowInputLatency, nullptr},
          stream_(&parameters_, nullptr, SERVER_RATE, SERVER_QUANTUM, &callback, this) {
        stream_.start();
    }
    // The recording so far; the stream stops when the recorder goes.
    [[nodiscard]] std::vector<float> recorded() const {
        return {samples_.begin(), samples_.begin() + static_cast<std::ptrdiff_t>(recorded_.load())};
    }

private:
    static int callback(const void* input, void* /*output*/, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* self_pointer) {
        auto& self = *static_cast<DeviceRecorder*>(self_pointer);
        const auto* in = static_cast<const float*>(input);
        std::size_t k = self.recorded_.load();
        for (unsigned long f = 0; f < frames && k < self.samples_.size(); ++f, ++k) {
            self.samples_[k] = in != nullptr ? in[2 * f] : 0.0F;
        }
        self.recorded_.store(k);
        return paContinue;
    }

    std::vector<float> samples_;
    std::atomic<std::size_t> recorded_{0};
    PaStreamParameters parameters_;
    Stream stream_;
};

// Noise at -20 dB with a loud 3 kHz tone in every other second from the
// second on: the armed limiter cuts the tone.
Audio noise_with_tones(double seconds, std::uint32_t seed) {
    const auto frames = static_cast<std::size_t>(seconds * SERVER_RATE);
    Audio audio{SERVER_RATE, 2, std::vector<float>(frames * 2)};
    std::mt19937 random(seed);
    std::uniform_real_distribution<float> noise(-0.17F, 0.17F);
    for (std::size_t i = 0; i < frames; ++i) {
        const double t = static_cast<double>(i) / SERVER_RATE;
        const bool tone = static_cast<int>(t) % 2 == 1;
        const float v = tone ? 0.5F * static_cast<float>(std::sin(2.0 * std::numbers::pi * 3000.0 * t)) : 0.0F;
        audio.samples[2 * i] = noise(random) + v;
        audio.samples[2 * i + 1] = noise(random) + v;
    }
    return audio;
}

bool wait_for_loop(const AudioEngine& engine, std::chrono::milliseconds limit = 3s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
        const std::optional<BridgeStatus> status = engine.bridge_status();
        if (status && status->state == BridgeStatus::State::running) {
            return true;
        }
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

class BridgedEngineTest : public SinksTest {
protected:
    MeterQueue queue_;
};

TEST_F(BridgedEngineTest, NoAudioThreadLocksOrAllocatesWhileTheWindowCallsEveryEntryPoint) {
    ASSERT_TRUE(allocation_counting_available());
    // The sanitizers own the lock functions; there the allocations are counted alone.
    ASSERT_EQ(lock_counting_available(), !SANITIZED_BUILD);
    if (lock_counting_available()) {
        // The counter sees a mutex taken on a counting thread.
        std::mutex mutex;
        count_locks_on_this_thread(true);
        const std::uint64_t before = counted_locks();
        {
            const std::scoped_lock lock(mutex);
        }
        count_locks_on_this_thread(false);
        ASSERT_EQ(counted_locks() - before, 1U);
    }
    write_wav(directory_ / "signal.wav", noise_with_tones(5.0, 3));
    const std::vector<WindowPush> pushes = window_pushes();
    for (const Bridging bridging : {Bridging::platform, Bridging::always}) {
        SCOPED_TRACE(bridging == Bridging::always ? "bridged" : "one duplex stream");
        BridgeProbe engine(queue_);
        engine.set_bridging(bridging);
        engine.start(cable_, speakers_, GateSettings{});
        EXPECT_EQ(engine.bridged(), bridging == Bridging::always);
        std::thread player([this] { play_into_sink(CABLE_NODE, directory_ / "signal.wav"); });
        std::this_thread::sleep_for(500ms);
        const std::uint64_t allocations = counted_allocations();
        const std::uint64_t locks = counted_locks();
        const int capture_before = engine.capture_blocks();
        const int playback_before = engine.playback_blocks();
        // The window's thread calls everything it can, as fast as it can, for three seconds.
        GateMeter meter;
        std::size_t calls = 0;
        const auto until = std::chrono::steady_clock::now() + 3s;
        while (std::chrono::steady_clock::now() < until) {
            const WindowPush& push = pushes[calls % pushes.size()];
            engine.update_settings(push.settings);
            engine.inject_test_tone(SERVER_RATE, 2);
            if (calls % 20 == 0) {
                engine.reset_memory();
            }
            EXPECT_TRUE(engine.running());
            (void)engine.stopped_reason();
            (void)engine.dropouts();
            (void)engine.latency_ms();
            (void)engine.bridge_status();
            (void)engine.input_channels();
            (void)engine.output_channels();
            (void)queue_.drain_newest(meter);
            ++calls;
        }
        const int capture_blocks = engine.capture_blocks() - capture_before;
        const int playback_blocks = engine.playback_blocks() - playback_before;
        EXPECT_EQ(counted_allocations() - allocations, 0U);
        EXPECT_EQ(counted_locks() - locks, 0U) << "an audio thread called a lock or a wait";
        player.join();
        engine.stop();
        // Three seconds are 562 blocks; a lost server cycle may cost a few.
        EXPECT_GT(capture_blocks, 450) << calls << " rounds of calls";
        if (bridging == Bridging::always) {
            EXPECT_GT(playback_blocks, 450);
        }
        EXPECT_GT(calls, 100U);
        EXPECT_TRUE(engine.flush_to_zero_in_every_block());
    }
}

TEST_F(BridgedEngineTest, AClockDriftOf500PpmEitherWaySettlesWithoutADropout) {
    // The loop settles in about 100 s, so each direction runs for two
    // minutes; the two run at once, one engine each, so the test takes two
    // minutes, not four. Each engine records the cable and plays into the
    // speakers through a bridge whose capture clock looks 500 ppm off.
    constexpr double DRIFT_PPM = 500.0;
    MeterQueue other_queue;
    BridgeProbe fast(queue_);
    BridgeProbe slow(other_queue);
    std::vector<DriftRun> runs{{.drift_ppm = DRIFT_PPM, .engine = &fast, .meters = &queue_},
                               {.drift_ppm = -DRIFT_PPM, .engine = &slow, .meters = &other_queue}};
    for (const DriftRun& run : runs) {
        auto& probe = static_cast<BridgeProbe&>(*run.engine);
        probe.set_bridging(Bridging::always);
        probe.inject_drift(run.drift_ppm, 2);
        probe.start(cable_, speakers_, GateSettings{});
    }
    run_side_by_side(runs, 120s);
    for (const DriftRun& run : runs) {
        expect_settled(run);
        EXPECT_EQ(run.engine->bridge_status()->target_frames, 4.0 * SERVER_QUANTUM)
            << "one 256-frame server cycle each way and two blocks";
    }
}

// Where each 100 ms window of a signal lies in a resampled copy of it, and
// whether the copy there has the same waveform and the same level in every
// octave band. Each window is looked for near where the last one was found
// (the offset moves by the resampler's ratio), then, after a lost server
// cycle, up to MAX_LOST_CYCLES cycles off.
struct WindowMatch {
    int windows = 0;
    int matched = 0;
    // The offset of each matched window in the copy, in frames.
    std::vector<double> offsets;

    [[nodiscard]] std::string describe() const {
        std::string text = std::to_string(matched) + " of " + std::to_string(windows) + " windows matched, at offsets";
        for (const double at : offsets) {
            text += " " + std::to_string(std::lround(at));
        }
        return text;
    }
    // Matched windows whose offset kept within a few frames of the one before.
    [[nodiscard]] int steady() const {
        int count = 0;
        for (std::size_t k = 1; k < offsets.size(); ++k) {
            count += std::abs(offsets[k] - offsets[k - 1]) < 8.0 ? 1 : 0;
        }
        return count;
    }
};

WindowMatch match_windows(const std::vector<float>& made, const std::vector<float>& copy, std::size_t first,
                          std::size_t last, double offset) {
    constexpr std::size_t WINDOW = SERVER_RATE / 10;
    constexpr long SEARCH = 2 * SERVER_QUANTUM;
    constexpr long WIDE_SEARCH = MAX_LOST_CYCLES * SERVER_QUANTUM;
    BandComparer compare(WINDOW, SERVER_RATE);
    // While the loop pulls in, its ratio may be 100 ppm off one, which moves
    // the copy by half a sample across a window: the top band's coherence
    // feels that.
    const auto same = [](const BandComparison& bands) {
        for (std::size_t band = 0; band < OCTAVE_BANDS; ++band) {
            if (bands.coherence[band] < 0.98 || std::abs(bands.copy_level_db[band] - bands.level_db[band]) > 0.1) {
                return false;
            }
        }
        return true;
    };
    WindowMatch match;
    for (std::size_t from = first; from + WINDOW <= last; from += WINDOW) {
        ++match.windows;
        const long guess = std::lround(static_cast<double>(from) + offset);
        for (const long span : {SEARCH, WIDE_SEARCH}) {
            const std::optional<double> found = matching_position(made, from, WINDOW, copy, guess, span);
            const std::optional<BandComparison> bands = found ? compare(made, from, copy, *found) : std::nullopt;
            if (bands && same(*bands)) {
                offset = *found - static_cast<double>(from);
                match.offsets.push_back(offset);
                ++match.matched;
                break;
            }
        }
    }
    return match;
}

TEST_F(BridgedEngineTest, TheGateOutputEqualsTheRenderAndReachesTheSpeakersUnchangedInLevel) {
    // The settings the window holds after Start Calibration, as the render
    // tool takes them; armed after a few seconds of calibration.
    const GateSettings settings = render::render_settings(SERVER_RATE, 2, SERVER_QUANTUM);
    constexpr double SIGNAL_S = 8.0;
    write_wav(directory_ / "signal.wav", noise_with_tones(SIGNAL_S, 7));
    BridgeProbe engine(queue_);
    engine.set_bridging(Bridging::always);
    engine.keep_gate_blocks(static_cast<std::size_t>((SIGNAL_S + 4.0) * SERVER_RATE), 2);
    std::vector<float> heard;
    BridgeStatus end_status;
    {
        DeviceRecorder recording(speakers_, static_cast<std::size_t>((SIGNAL_S + 6.0) * SERVER_RATE));
        engine.start(cable_, speakers_, settings);
        ASSERT_TRUE(wait_for_loop(engine));
        std::thread player([this] { play_into_sink(CABLE_NODE, directory_ / "signal.wav"); });
        std::this_thread::sleep_for(4s);
        engine.update_settings(settings.with(&GateSettings::auto_leak_kill_enabled, true));
        player.join();
        // The look-ahead's tail still has to come out.
        std::this_thread::sleep_for(500ms);
        end_status = engine.bridge_status().value_or(BridgeStatus{});
        engine.stop();
        heard = recording.recorded();
    }
    const std::vector<float> gate_input = engine.gate_input();
    const std::vector<float> gate_output = engine.gate_output();
    const std::optional<std::size_t> armed_block =
        first_armed_block(gate_input, gate_output, static_cast<std::size_t>(LOOKAHEAD_FRAMES), 2);
    ASSERT_TRUE(armed_block.has_value()) << "the gate never limited";

    // The render, on what the capture callback saw, armed at the block the gate was armed at.
    write_wav(directory_ / "in.wav", {SERVER_RATE, 2, gate_input});
    char arm_at[64];
    std::snprintf(arm_at, sizeof arm_at, "%.9f",
                  (static_cast<double>(*armed_block) * SERVER_QUANTUM - 0.5) / SERVER_RATE);
    ASSERT_EQ(run_program({HUSHKEEL_RENDER_EXE, (directory_ / "in.wav").string(), (directory_ / "out.wav").string(),
                           "--live", "--calibrate-seconds", arm_at}, 120s),
              0);
    const Audio rendered = read_wav(directory_ / "out.wav");
    ASSERT_EQ(rendered.samples.size(), gate_output.size());
    float largest_difference = 0.0F;
    for (std::size_t k = 0; k < gate_output.size(); ++k) {
        largest_difference = std::max(largest_difference, std::abs(rendered.samples[k] - gate_output[k]));
    }
    EXPECT_LE(largest_difference, 1e-6F) << "the live gate and the render differ";

    // What the playback side played is the gate's output resampled: every
    // 100 ms window of it, found by its offset and ratio, has the same
    // waveform and band levels, unless the bridge ran dry or overfull (a
    // lost server cycle on a busy machine can cause that, never the bridge
    // on its own).
    const Audio gate{SERVER_RATE, 2, gate_output};
    const std::vector<float> made = gate.channel(0);
    const std::vector<float> played = Audio{SERVER_RATE, 2, engine.played()}.channel(0);
    const std::optional<std::size_t> made_onset = onset(made, 0.05F);
    const std::optional<std::size_t> played_onset = onset(played, 0.05F);
    const std::optional<std::size_t> heard_onset = onset(heard, 0.05F);
    ASSERT_TRUE(made_onset && played_onset) << "the playback side never played the signal";
    ASSERT_TRUE(heard_onset) << "no sound reached the speakers";
    const std::size_t first = *made_onset + SERVER_RATE / 2;
    const std::size_t last = *made_onset + 6 * SERVER_RATE;
    ASSERT_LT(last, made.size());
    const double onset_offset = static_cast<double>(*played_onset) - static_cast<double>(*made_onset);
    const WindowMatch by_playback = match_windows(made, played, first, last, onset_offset);
    EXPECT_GT(by_playback.windows, 50);
    if (end_status.underruns + end_status.overruns == 0) {
        EXPECT_EQ(by_playback.matched, by_playback.windows) << by_playback.describe();
        EXPECT_EQ(by_playback.steady() + 1, by_playback.matched) << by_playback.describe();
    }

    // The speakers' recording is the same, wherever the server lost no cycle
    // of the playback stream or of the recorder: it took the route.
    const WindowMatch by_speakers =
        match_windows(made, heard, first, last, static_cast<double>(*heard_onset) - static_cast<double>(*made_onset));
    EXPECT_GE(2 * by_speakers.matched, by_speakers.windows) << by_speakers.describe();
}

}  // namespace
}  // namespace hushkeel
