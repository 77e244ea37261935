// The audio engine: it records the input device, runs every block through
// the look-ahead gate, fits it to the output device, mixes in a pending test
// tone and queues the block's meter for the window.
//
// Where input and output run on one clock, one full-duplex PortAudio stream
// does all of it in one callback. Where they run on two (on Windows, the
// virtual cable and real speakers: two devices, two crystals), a capture
// stream runs the gate and a playback stream plays, joined by the drift
// bridge, so that the delay stays put and nothing is skipped or repeated.
//
// No audio thread waits on a lock, allocates, prints or plans transforms:
// settings arrive through a latest-value exchange, a new gate and a test
// tone by pointer exchange (the old ones go back to the window's thread to
// be freed), status and error lines go through queues to a printer thread,
// and subnormal floats are flushed to zero.
#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "audio/drift_bridge.h"
#include "audio/dropout_counter.h"
#include "audio/fallback_meter.h"
#include "audio/handover.h"
#include "audio/latest_value.h"
#include "audio/meter_queue.h"
#include "audio/pending_tone.h"
#include "audio/portaudio.h"
#include "audio/status_printer.h"
#include "dsp/block.h"
#include "dsp/gate.h"
#include "dsp/meter.h"
#include "dsp/settings.h"

namespace hushkeel {

// A started stream that has called back and then delivers nothing for this
// long has stopped by itself: its host stopped calling back without an
// error (seen on MME), or its server froze. Shorter pauses of a JACK graph
// (a Bluetooth profile switch, a suspend and resume) are waited out.
inline constexpr std::chrono::milliseconds STALL_TIMEOUT{2000};
// A stream's first callback may take this long: some devices (Bluetooth)
// are slow to start.
inline constexpr std::chrono::milliseconds FIRST_CALLBACK_TIMEOUT{5000};

// What the engine knows of a started stream when the window asks.
struct StreamHealth {
    // PortAudio reports the stream active.
    bool active = true;
    // It has called back at least once since its start.
    bool called_back = true;
    // Time since its last callback, or since its start before the first.
    std::chrono::steady_clock::duration silent_for{};
    // Its device is still among the host's devices.
    bool device_listed = true;
};

// Why a started stream has stopped by itself, or nothing while it runs.
[[nodiscard]] std::optional<std::string> stream_stop_reason(const StreamHealth& health);

class AudioEngine {
public:
    static constexpr std::chrono::milliseconds STALL_TIMEOUT = hushkeel::STALL_TIMEOUT;

    // When the engine joins two streams by the drift bridge.
    enum class Bridging {
        // Windows: whenever input and output are different devices (each
        // has its own clock). Elsewhere never: PipeWire and JACK run their
        // whole graph on one clock.
        platform,
        // Always, on every system (the real-time tests of the bridge).
        always,
    };

    // Status and error lines of the callbacks go to `status_sink`, on a
    // printer thread of the engine's own.
    explicit AudioEngine(MeterQueue& queue, StatusPrinter::Sink status_sink = write_status_to_stdout);
    virtual ~AudioEngine();
    AudioEngine(const AudioEngine&) = delete;
    AudioEngine& operator=(const AudioEngine&) = delete;

    // Takes effect at the next start.
    void set_bridging(Bridging bridging) noexcept { bridging_ = bridging; }

    // Stops any running stream, builds a new gate and starts the streams on
    // the two devices (an absent index takes PortAudio's default), with
    // min(settings.channels, the device's channels) channels each way, at
    // the settings' sample rate and block size, which hold until the next
    // start. A block size outside 1..LookAheadHushkeel::MAX_BLOCK_SIZE is
    // refused with std::invalid_argument. Failures are raised, with
    // PortAudio's message where PortAudio failed; the engine is then stopped,
    // with no stream left open.
    void start(std::optional<int> input_device, std::optional<int> output_device, const GateSettings& settings);
    // Stops and forgets the streams and the gate; keeps a pending test tone.
    // A failure to stop or close is raised after the streams are forgotten. A
    // stream whose host stopped calling it back, and whose stopping would
    // wait for the host (JACK), is abandoned instead, so stop returns at once.
    void stop();
    // The capture side applies the new settings from its next block on, with
    // the running stream's own sample rate, block size and channel count in
    // place of the record's. Throws std::invalid_argument with the gate's
    // message, keeping the settings in force, for a record the gate would refuse.
    void update_settings(const GateSettings& settings);
    // Replaces the gate by a new one, forgetting everything it learned, and
    // drops the pending test tone. Does nothing without a gate.
    void reset_memory();
    // Makes the test tone for this rate and channel count the pending tone,
    // mixed into the output from the next block on, from its first frame.
    void inject_test_tone(int sample_rate, int channels);

    // Whether the streams run. Turns false by itself, with a reason, when
    // PortAudio reports a stream inactive (its device or audio server went
    // away, or its host failed), or when a stream delivers nothing for
    // STALL_TIMEOUT (FIRST_CALLBACK_TIMEOUT before its first callback).
    // Window thread only, as are the other queries.
    [[nodiscard]] bool running() const;
    [[nodiscard]] std::optional<std::string> stopped_reason() const;

    // The streams' sample rate and channel counts, fixed at start.
    [[nodiscard]] int sample_rate() const noexcept { return sample_rate_; }
    [[nodiscard]] int input_channels() const noexcept { return input_channels_; }
    [[nodiscard]] int output_channels() const noexcept { return output_channels_; }

    // Whether the running streams are two, joined by the drift bridge.
    [[nodiscard]] bool bridged() const noexcept { return bridge_ != nullptr; }
    // The bridge's figures while it runs.
    [[nodiscard]] std::optional<BridgeStatus> bridge_status() const;

    // Dropouts heard since the last start: blocks a stream flagged as an
    // underflow or overflow and gaps in its clock (DropoutCounter), for the
    // capture stream (or the one duplex stream) and the playback stream, and
    // the bridge's underruns and overruns.
    struct DropoutCounts {
        std::uint64_t capture = 0;
        std::uint64_t playback = 0;
        std::uint64_t bridge = 0;
        [[nodiscard]] std::uint64_t total() const noexcept { return capture + playback + bridge; }
    };
    [[nodiscard]] DropoutCounts dropout_counts() const noexcept;
    // Their sum, which the window shows.
    [[nodiscard]] std::uint64_t dropouts() const noexcept { return dropout_counts().total(); }
    // How late the listener hears the sound, live while the streams run:
    // the look-ahead, the limiter's latency while it limits, and with one
    // duplex stream its input and output latency (PortAudio's stream info,
    // or the callbacks' time info where that is implausible); with the
    // bridge its fill and the playback stream's output latency.
    [[nodiscard]] std::optional<double> latency_ms() const;

protected:
    // Which callback runs.
    enum class Side { duplex, capture, playback };

    // Called on the audio threads around the work of every block; the
    // real-time tests count the allocations and locks taken in between. An
    // engine that overrides them stops in its own destructor.
    virtual void block_begins(Side /*side*/) noexcept {}
    virtual void block_ends(Side /*side*/) noexcept {}
    // Called on the capture side after the input is copied and before the
    // gate runs; a test makes a block fail by throwing.
    virtual void before_gate() {}
    // The engine's own taps: every block the gate was given, as the capture
    // side copied it, with what came back (the input itself when the gate
    // failed); and every block written to the output, test tone included
    // (on the playback side when bridged). The real-time tests compare what
    // the engine did through them, whatever the server lost around it.
    virtual void block_captured(ConstBlockView /*input*/, ConstBlockView /*processed*/) noexcept {}
    virtual void block_played(ConstBlockView /*output*/) noexcept {}
    // Hands the capture side's block, fitted to the output's channels, to
    // the bridge at `now_s`; a test puts a clock's drift in between.
    virtual void write_to_bridge(DriftBridge& bridge, ConstBlockView block, double now_s) noexcept {
        bridge.write(block, now_s);
    }
    // Starts a stream just opened; a test makes a start fail here.
    virtual void start_stream(Stream& stream) { stream.start(); }

    // The clock both audio threads and the bridge share, in seconds.
    [[nodiscard]] static double now_s() noexcept;

private:
    // One open stream and what the window watches of it.
    struct StreamSlot {
        AudioEngine* engine = nullptr;
        Side side = Side::duplex;
        std::unique_ptr<Stream> stream;
        int device = -1;
        // The window's: when the stream started.
        std::chrono::steady_clock::rep started_at = 0;
        // The stream the callback reads its clock and CPU load from; set
        // before it starts, cleared once it has stopped.
        std::atomic<Stream*> load_source{nullptr};
        // Written by the audio thread, read by the window's.
        std::atomic<std::chrono::steady_clock::rep> last_callback{0};
        std::atomic<bool> called_back{false};
        std::atomic<std::uint64_t> dropouts{0};
        // The audio thread's own.
        DropoutCounter counter;
    };
    // A test tone to play, or (empty) the order to drop the one playing.
    struct ToneOrder {
        std::vector<float> samples;
        int channels = 1;
    };

    static int stream_callback(const void* input, void* output, unsigned long frames,
                               const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags status, void* slot);
    void callback(StreamSlot& slot, const float* input, float* output, std::size_t frames,
                  const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags status) noexcept;
    // The bookkeeping every callback does first: its time, dropouts and status line.
    void note_callback(StreamSlot& slot, std::size_t frames, const PaStreamCallbackTimeInfo* time,
                       PaStreamCallbackFlags status) noexcept;
    // Capture side: runs the gate on one block into processed_, with the
    // fallback after a failure, and fills block_meter_.
    void run_gate(const float* input, std::size_t frames) noexcept;
    // Playback side: mixes the pending test tone into the output block.
    void mix_test_tone(BlockView output) noexcept;
    // Capture side: stamps the CPU load into the block's meter and queues it.
    void queue_meter(const StreamSlot& slot) noexcept;

    void open_duplex(const PaDeviceInfo& input_info, const PaDeviceInfo& output_info, int input_index,
                     int output_index);
    void open_bridged(const PaDeviceInfo& input_info, const PaDeviceInfo& output_info, int input_index,
                      int output_index);
    // The settings record with the stream's rate, block size and channels.
    [[nodiscard]] GateSettings for_stream(const GateSettings& settings) const;
    // Why a stream no longer runs, when it stopped by itself.
    [[nodiscard]] std::optional<std::string> stream_failure(const StreamSlot& slot) const;
    [[nodiscard]] std::optional<std::string> any_stream_failure() const;
    void stop_stream(StreamSlot& slot);

    MeterQueue& meter_queue_;
    StatusPrinter printer_;
    Bridging bridging_ = Bridging::platform;

    // Capture (or duplex) first, playback second; only started streams stay here.
    std::array<StreamSlot, 2> slots_;
    std::unique_ptr<DriftBridge> bridge_;
    // The correction the bridge settled on for a pair of devices (by name), in this run.
    std::map<std::pair<std::string, std::string>, double> settled_corrections_;
    std::pair<std::string, std::string> device_names_;

    mutable bool running_ = false;
    mutable std::optional<std::string> stopped_reason_;
    // The duplex stream's own input plus output latency from its stream
    // info, or the playback stream's output latency, read when it started,
    // where PortAudio gives a plausible figure.
    std::optional<double> stream_latency_s_;

    // The window's side of the hand-overs.
    GateSettings settings_;
    bool has_gate_ = false;
    LatestValue<GateSettings> settings_exchange_;
    Handover<LookAheadHushkeel> gates_;
    Handover<ToneOrder> tones_;

    // Written by the audio threads, read by the window's.
    std::atomic<std::size_t> gate_latency_frames_{0};
    // From the callbacks' time info: the duplex stream's output time less its
    // input time, or the playback stream's output time less its current time.
    std::atomic<double> callback_latency_s_{0.0};
    std::atomic<double> playback_cpu_load_{0.0};

    // The streams' shape, fixed at start.
    int sample_rate_ = 0;
    int input_channels_ = 0;
    int output_channels_ = 0;
    std::size_t block_frames_ = 0;

    // The audio threads' own, sized at start.
    std::vector<float> input_copy_;
    std::vector<float> processed_;
    std::vector<float> fitted_;
    GateMeter block_meter_;
    std::optional<FallbackMeter> fallback_meter_;
    CallbackError callback_error_;
    CallbackError last_callback_error_;
    bool callback_error_reported_ = false;
    PendingTone test_tone_;
    const ToneOrder* applied_tone_ = nullptr;
};

}  // namespace hushkeel
