// The audio engine: one full-duplex PortAudio stream whose callback runs
// every block through the look-ahead gate, fits it to the output device,
// mixes in a pending test tone and queues the block's meter for the window.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/fallback_meter.h"
#include "audio/meter_queue.h"
#include "audio/pending_tone.h"
#include "audio/portaudio.h"
#include "dsp/block.h"
#include "dsp/gate.h"
#include "dsp/meter.h"
#include "dsp/settings.h"

namespace hushkeel {

class AudioEngine {
public:
    // A running stream that has not called back for this long has stopped by itself.
    static constexpr std::chrono::milliseconds STALL_TIMEOUT{1000};

    explicit AudioEngine(MeterQueue& queue);
    virtual ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // Stops any running stream, builds a new gate and starts a stream on the
    // two devices (an absent index takes PortAudio's default), with
    // min(settings.channels, the device's channels) channels each way, at
    // the settings' sample rate and block size. Failures are raised, with
    // PortAudio's message where PortAudio failed; the engine is then stopped.
    void start(std::optional<int> input_device, std::optional<int> output_device, const GateSettings& settings);
    // Stops and forgets the stream and the gate; keeps a pending test tone.
    // A failure to stop or close is raised after the stream is forgotten. A
    // stream whose host stopped calling it back, and whose stopping would
    // wait for the host (JACK), is abandoned instead, so stop returns at once.
    void stop();
    // The callback applies the new settings from the next block on.
    void update_settings(const GateSettings& settings);
    // Replaces the gate by a new one, forgetting everything it learned, and
    // drops the pending test tone. Does nothing without a gate.
    void reset_memory();
    // Makes the test tone for this rate and channel count the pending tone,
    // mixed into the output from the next block on, from its first frame.
    void inject_test_tone(int sample_rate, int channels);

    // Whether the stream runs. Turns false by itself, with a reason, when the
    // stream is no longer active (its device or audio server went away) or
    // has not called back for STALL_TIMEOUT. Window thread only.
    [[nodiscard]] bool running() const;
    [[nodiscard]] std::optional<std::string> stopped_reason() const;

    // The stream's channel counts, fixed at start.
    [[nodiscard]] int input_channels() const noexcept { return input_channels_; }
    [[nodiscard]] int output_channels() const noexcept { return output_channels_; }

protected:
    // Called on the audio thread around the work of every block; the
    // real-time tests count the allocations made in between. An engine that
    // overrides them stops in its own destructor.
    virtual void block_begins() noexcept {}
    virtual void block_ends() noexcept {}

private:
    static int stream_callback(const void* input, void* output, unsigned long frames,
                               const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags status, void* engine);
    void process_block(const float* input, float* output, std::size_t frames, PaStreamCallbackFlags status) noexcept;
    void report_callback_error() noexcept;
    // Mixes the pending test tone into the output block; lock_ is held.
    void mix_test_tone(BlockView output) noexcept;
    // Why the open stream no longer runs, when it stopped by itself.
    [[nodiscard]] std::optional<std::string> stream_failure() const;

    MeterQueue& meter_queue_;
    std::unique_ptr<Stream> stream_;
    // The stream the callback reads its CPU load from; cleared once the stream has stopped.
    std::atomic<Stream*> load_source_{nullptr};
    std::unique_ptr<LookAheadHushkeel> gate_;
    GateSettings settings_;
    mutable bool running_ = false;
    mutable std::optional<std::string> stopped_reason_;
    std::atomic<std::chrono::steady_clock::rep> last_callback_time_{0};

    // Guards settings_, gate_ and the test tone against the audio thread.
    mutable std::mutex lock_;
    PendingTone test_tone_;

    // The audio thread's own, sized at start.
    int input_channels_ = 0;
    int output_channels_ = 0;
    std::size_t block_frames_ = 0;
    std::vector<float> input_copy_;
    std::vector<float> processed_;
    GateMeter block_meter_;
    std::optional<FallbackMeter> fallback_meter_;
    std::array<char, 512> callback_error_{};
    std::array<char, 512> last_callback_error_{};
};

}  // namespace hushkeel
