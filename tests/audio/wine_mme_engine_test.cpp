// The audio engine on real MME devices under Wine: at 48 kHz and 256 frames
// it records the cable's monitor and plays to the speakers, two devices
// joined by the drift bridge, while the test plays a tone into the cable and
// records the speakers' monitor.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <numbers>
#include <optional>
#include <thread>
#include <vector>

#include "audio/audio_engine.h"
#include "audio/device_catalogue.h"
#include "audio/meter_queue.h"
#include "audio/portaudio.h"
#include "dsp/settings.h"
#include "drift_injector.h"
#include "drift_run.h"
#include "engine_taps.h"
#include "wine_mme_devices.h"

namespace hushkeel {
namespace {

using testing::Direction;
using testing::find_mme_device;
using Clock = std::chrono::steady_clock;

constexpr int RATE = 48000;
constexpr int BLOCK = 256;
constexpr int CHANNELS = 2;
constexpr float TONE_PEAK = 0.5F;
constexpr double TONE_HZ = 1000.0;
constexpr long TONE_FRAMES = RATE / 5;
// A sample over this is the tone, not silence.
constexpr float ONSET_LEVEL = 0.05F;

// Plays silence into the cable, and a tone burst from a frame the test picks.
class TonePlayer {
public:
    explicit TonePlayer(int device)
        : parameters_{device, CHANNELS, paFloat32, portaudio_device(device).defaultLowOutputLatency, nullptr},
          stream_(nullptr, &parameters_, RATE, BLOCK, &callback, this) {}
    void start() { stream_.start(); }
    void stop() { stream_.stop(); }
    [[nodiscard]] long frames_played() const { return played_.load(); }
    // Schedules the tone a little ahead of what has been played.
    void play_soon() { tone_at_.store(played_.load() + RATE / 20); }

private:
    static int callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* self_pointer) {
        auto& self = *static_cast<TonePlayer*>(self_pointer);
        auto* out = static_cast<float*>(output);
        const long first = self.played_.load();
        const long tone_at = self.tone_at_.load();
        for (unsigned long f = 0; f < frames; ++f) {
            const long k = first + static_cast<long>(f) - tone_at;
            float v = 0.0F;
            if (tone_at >= 0 && k >= 0 && k < TONE_FRAMES) {
                v = TONE_PEAK * static_cast<float>(std::sin(2.0 * std::numbers::pi * TONE_HZ * static_cast<double>(k) / RATE));
            }
            out[CHANNELS * f] = v;
            out[CHANNELS * f + 1] = v;
        }
        self.played_.store(first + static_cast<long>(frames));
        return paContinue;
    }

    std::atomic<long> played_{0};
    std::atomic<long> tone_at_{-1};
    PaStreamParameters parameters_;
    Stream stream_;
};

// Records the first channel of an input into a buffer sized up front.
class Recorder {
public:
    Recorder(int device, std::size_t capacity)
        : samples_(capacity),
          parameters_{device, CHANNELS, paFloat32, portaudio_device(device).defaultLowInputLatency, nullptr},
          stream_(&parameters_, nullptr, RATE, BLOCK, &callback, this) {}
    void start() { stream_.start(); }
    void stop() { stream_.stop(); }
    [[nodiscard]] long frames_recorded() const { return recorded_.load(); }
    // First recorded frame from `from` on whose level shows the tone.
    [[nodiscard]] std::optional<long> onset_after(long from) const {
        const long end = recorded_.load();
        for (long k = from; k < end; ++k) {
            if (std::fabs(samples_[static_cast<std::size_t>(k)]) > ONSET_LEVEL) {
                return k;
            }
        }
        return std::nullopt;
    }

private:
    static int callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* self_pointer) {
        auto& self = *static_cast<Recorder*>(self_pointer);
        const auto* in = static_cast<const float*>(input);
        long k = self.recorded_.load();
        for (unsigned long f = 0; f < frames && static_cast<std::size_t>(k) < self.samples_.size(); ++f, ++k) {
            self.samples_[static_cast<std::size_t>(k)] = in != nullptr ? in[CHANNELS * f] : 0.0F;
        }
        self.recorded_.store(k);
        return paContinue;
    }

    std::vector<float> samples_;
    std::atomic<long> recorded_{0};
    PaStreamParameters parameters_;
    Stream stream_;
};

long lookahead_frames(double lookahead_ms) { return static_cast<long>(std::trunc(RATE * lookahead_ms / 1000.0)); }

bool carries_tone(const std::vector<float>& x) {
    return std::any_of(x.begin(), x.end(), [](float s) { return std::fabs(s) > ONSET_LEVEL; });
}

// What the engine did is checked through its own taps, exactly; the
// recording of the speakers shows that the tone took the route. (How late
// the tone reaches the speakers depends on the load too: a busy machine
// makes MME skip or repeat whole host buffers.)
TEST(WineMmeEngine, ToneThroughTheCableReachesTheSpeakersDelayedByTheLookAhead) {
    const std::vector<DeviceInfo> devices = list_audio_devices();
    const auto cable_monitor = find_mme_device(devices, testing::CABLE_MONITOR, Direction::input);
    const auto speakers = find_mme_device(devices, testing::SPEAKERS_DEVICE, Direction::output);
    const auto cable = find_mme_device(devices, testing::CABLE_DEVICE, Direction::output);
    const auto speakers_monitor = find_mme_device(devices, testing::SPEAKERS_MONITOR, Direction::input);
    ASSERT_TRUE(cable_monitor && speakers && cable && speakers_monitor)
        << "the test audio server with pipewire-pulse must run (scripts/test-windows starts it)";

    TonePlayer player(*cable);
    Recorder recorder(*speakers_monitor, static_cast<std::size_t>(RATE) * 10);
    player.start();
    recorder.start();

    for (const double lookahead_ms : {120.0, 20.0}) {
        SCOPED_TRACE(lookahead_ms);
        MeterQueue meters;
        testing::TappedEngine engine(meters);
        engine.start(*cable_monitor, *speakers,
                     GateSettings{.sample_rate = RATE, .block_size = BLOCK, .channels = CHANNELS,
                                  .lookahead_ms = lookahead_ms});
        ASSERT_TRUE(engine.running());
        const auto started = Clock::now();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const long from = recorder.frames_recorded();
        player.play_soon();
        std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
        engine.stop();

        for (int c = 0; c < CHANNELS; ++c) {
            testing::expect_delayed_exactly(engine.input().channel(c), engine.processed().channel(c),
                                            static_cast<std::size_t>(lookahead_frames(lookahead_ms)));
        }
        EXPECT_TRUE(carries_tone(engine.input().channel(0))) << "the tone never reached the engine";
        EXPECT_TRUE(carries_tone(engine.played().channel(0))) << "the engine never played the tone";
        EXPECT_TRUE(recorder.onset_after(from).has_value()) << "the tone never reached the speakers";
        // Real-time pace: one block per 256 frames of wall-clock time, never
        // more; fewer only where the stream counted the blocks it lost.
        const double expected_blocks = seconds * RATE / BLOCK;
        const double blocks = static_cast<double>(engine.input().frames()) / BLOCK;
        EXPECT_LT(blocks, 1.2 * expected_blocks);
        EXPECT_TRUE(blocks > 0.8 * expected_blocks || engine.dropouts() > 0)
            << blocks << " blocks in " << seconds << " s without a dropout";
    }
    recorder.stop();
    player.stop();
}

// An engine whose cable looks this far off the speakers' clock.
class DriftedEngine : public AudioEngine {
public:
    DriftedEngine(MeterQueue& queue, double drift_ppm) : AudioEngine(queue), injector_(CHANNELS, drift_ppm, BLOCK) {}
    ~DriftedEngine() override { stop(); }

protected:
    void write_to_bridge(DriftBridge& bridge, ConstBlockView block, double now_s) noexcept override {
        injector_.write(bridge, block, now_s);
    }

private:
    testing::DriftInjector injector_;
};

TEST(WineMmeEngine, AClockDriftOf500PpmEitherWaySettlesWithoutADropout) {
    // The loop settles in about 100 s, so each direction runs for two
    // minutes; the two run at once, one engine each, so the test takes two
    // minutes, not four.
    constexpr double DRIFT_PPM = 500.0;
    const std::vector<DeviceInfo> devices = list_audio_devices();
    const auto cable_monitor = find_mme_device(devices, testing::CABLE_MONITOR, Direction::input);
    const auto speakers = find_mme_device(devices, testing::SPEAKERS_DEVICE, Direction::output);
    ASSERT_TRUE(cable_monitor && speakers) << "the test audio server with pipewire-pulse must run";
    const GateSettings settings{.sample_rate = RATE, .block_size = BLOCK, .channels = CHANNELS};
    MeterQueue fast_meters;
    MeterQueue slow_meters;
    DriftedEngine fast(fast_meters, DRIFT_PPM);
    DriftedEngine slow(slow_meters, -DRIFT_PPM);
    fast.start(*cable_monitor, *speakers, settings);
    slow.start(*cable_monitor, *speakers, settings);
    ASSERT_TRUE(fast.bridged() && slow.bridged()) << "two MME devices, two clocks: the engine bridges them";
    std::vector<testing::DriftRun> runs{{.drift_ppm = DRIFT_PPM, .engine = &fast, .meters = &fast_meters},
                                        {.drift_ppm = -DRIFT_PPM, .engine = &slow, .meters = &slow_meters}};
    testing::run_side_by_side(runs, std::chrono::seconds(120));
    for (const testing::DriftRun& run : runs) {
        testing::expect_settled(run);
    }
}

}  // namespace
}  // namespace hushkeel
