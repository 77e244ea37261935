// The audio engine: one full-duplex PortAudio stream whose callback runs
// every block through the look-ahead gate, fits it to the output device,
// mixes in a pending test tone and queues the block's meter for the window.
//
// The callback never allocates, prints, plans transforms or waits on
// anything but the engine's own short lock: settings arrive as a copy of a
// record validated on the window's thread, its status and error lines go
// to a printer thread, and subnormal floats are flushed to zero.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/dropout_counter.h"
#include "audio/fallback_meter.h"
#include "audio/meter_queue.h"
#include "audio/pending_tone.h"
#include "audio/portaudio.h"
#include "audio/status_printer.h"
#include "dsp/block.h"
#include "dsp/gate.h"
#include "dsp/meter.h"
#include "dsp/settings.h"

namespace hushkeel {

// A running JACK stream that has not called back for this long has stopped
// by itself: its server froze or went away.
inline constexpr std::chrono::milliseconds STALL_TIMEOUT{1000};

// Why a started stream has stopped by itself, or nothing while it runs:
// PortAudio reports it inactive (its device or server went away, or its host
// failed), or, where stopping would wait for a host that no longer calls
// back (JACK), it has been silent for STALL_TIMEOUT. Elsewhere (MME) a
// silent second is no reason: a device slow to start (Bluetooth) or a pause
// of the whole system must not end the audio.
[[nodiscard]] std::optional<std::string> stream_stop_reason(bool active, bool stop_waits_for_host,
                                                            std::chrono::steady_clock::duration silent_for);

class AudioEngine {
public:
    static constexpr std::chrono::milliseconds STALL_TIMEOUT = hushkeel::STALL_TIMEOUT;

    // Status and error lines of the callback go to `status_sink`, on a
    // printer thread of the engine's own.
    explicit AudioEngine(MeterQueue& queue, StatusPrinter::Sink status_sink = write_status_to_stdout);
    virtual ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // Stops any running stream, builds a new gate and starts a stream on the
    // two devices (an absent index takes PortAudio's default), with
    // min(settings.channels, the device's channels) channels each way, at
    // the settings' sample rate and block size, which hold until the next
    // start. A block size outside 1..LookAheadHushkeel::MAX_BLOCK_SIZE is
    // refused with std::invalid_argument. Failures are raised, with
    // PortAudio's message where PortAudio failed; the engine is then stopped,
    // with no stream left open.
    void start(std::optional<int> input_device, std::optional<int> output_device, const GateSettings& settings);
    // Stops and forgets the stream and the gate; keeps a pending test tone.
    // A failure to stop or close is raised after the stream is forgotten. A
    // stream whose host stopped calling it back, and whose stopping would
    // wait for the host (JACK), is abandoned instead, so stop returns at once.
    void stop();
    // The callback applies the new settings from the next block on, with the
    // running stream's own sample rate, block size and channel count in place
    // of the record's. Throws std::invalid_argument with the gate's message,
    // keeping the settings in force, for a record the gate would refuse.
    void update_settings(const GateSettings& settings);
    // Replaces the gate by a new one, forgetting everything it learned, and
    // drops the pending test tone. Does nothing without a gate.
    void reset_memory();
    // Makes the test tone for this rate and channel count the pending tone,
    // mixed into the output from the next block on, from its first frame.
    void inject_test_tone(int sample_rate, int channels);

    // Whether the stream runs. Turns false by itself, with a reason, when
    // PortAudio reports the stream inactive (its device or audio server went
    // away, or its host failed), and on JACK also when it has not called back
    // for STALL_TIMEOUT. Window thread only.
    [[nodiscard]] bool running() const;
    [[nodiscard]] std::optional<std::string> stopped_reason() const;

    // The stream's sample rate and channel counts, fixed at start.
    [[nodiscard]] int sample_rate() const noexcept { return sample_rate_; }
    [[nodiscard]] int input_channels() const noexcept { return input_channels_; }
    [[nodiscard]] int output_channels() const noexcept { return output_channels_; }

    // Dropouts heard since the last start: blocks the stream flagged as an
    // underflow or overflow, and gaps in its clock (DropoutCounter).
    [[nodiscard]] std::uint64_t dropouts() const noexcept { return dropouts_.load(std::memory_order_relaxed); }
    // How late the listener hears the sound, while the stream runs: the
    // look-ahead, the limiter's latency while it limits, and the stream's own
    // input and output latency from PortAudio's stream info (or, where that
    // is implausible, from the callbacks' time info).
    [[nodiscard]] std::optional<double> latency_ms() const;

protected:
    // Called on the audio thread around the work of every block; the
    // real-time tests count the allocations made in between. An engine that
    // overrides them stops in its own destructor.
    virtual void block_begins() noexcept {}
    virtual void block_ends() noexcept {}
    // Called on the audio thread with the lock held, after the input is
    // copied and before the gate runs; a test makes a block fail by throwing.
    virtual void before_gate() {}
    // The engine's own taps, called on the audio thread: every block the
    // gate was given, as the callback copied it, with what came back (the
    // input itself when the gate failed); and every block written to the
    // output, test tone included. The real-time tests compare what the
    // engine did through them, whatever the server lost around it.
    virtual void block_captured(ConstBlockView /*input*/, ConstBlockView /*processed*/) noexcept {}
    virtual void block_played(ConstBlockView /*output*/) noexcept {}
    // Starts the stream just opened; a test makes a start fail here.
    virtual void start_stream(Stream& stream) { stream.start(); }

private:
    static int stream_callback(const void* input, void* output, unsigned long frames,
                               const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags status, void* engine);
    void process_block(const float* input, float* output, std::size_t frames, const PaStreamCallbackTimeInfo* time,
                       PaStreamCallbackFlags status) noexcept;
    // The settings record with the stream's rate, block size and channels.
    [[nodiscard]] GateSettings for_stream(const GateSettings& settings) const;
    // Mixes the pending test tone into the output block; lock_ is held.
    void mix_test_tone(BlockView output) noexcept;
    // Why the open stream no longer runs, when it stopped by itself.
    [[nodiscard]] std::optional<std::string> stream_failure() const;

    MeterQueue& meter_queue_;
    StatusPrinter printer_;
    // Only ever a stream that started.
    std::unique_ptr<Stream> stream_;
    // The stream the callback reads its clock and CPU load from; cleared once the stream has stopped.
    std::atomic<Stream*> load_source_{nullptr};
    std::unique_ptr<LookAheadHushkeel> gate_;
    GateSettings settings_;
    mutable bool running_ = false;
    mutable std::optional<std::string> stopped_reason_;
    std::atomic<std::chrono::steady_clock::rep> last_callback_time_{0};
    // The stream's own input plus output latency from its stream info, read
    // when it started, where PortAudio gives a plausible figure.
    std::optional<double> stream_latency_s_;

    // Guards settings_, gate_ and the test tone against the audio thread.
    mutable std::mutex lock_;
    PendingTone test_tone_;

    // Written by the audio thread, read by the window's.
    std::atomic<std::uint64_t> dropouts_{0};
    std::atomic<std::size_t> gate_latency_frames_{0};
    // From the callback's time info: output time less input time of a block.
    std::atomic<double> callback_latency_s_{0.0};

    // The stream's shape, fixed at start.
    int sample_rate_ = 0;
    int input_channels_ = 0;
    int output_channels_ = 0;
    std::size_t block_frames_ = 0;

    // The audio thread's own, sized at start.
    std::vector<float> input_copy_;
    std::vector<float> processed_;
    GateMeter block_meter_;
    std::optional<FallbackMeter> fallback_meter_;
    DropoutCounter dropout_counter_;
    CallbackError callback_error_;
    CallbackError last_callback_error_;
    bool callback_error_reported_ = false;
};

}  // namespace hushkeel
