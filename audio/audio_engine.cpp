/*
 * Carries live audio from an input device through the gate to an output device, over one duplex
 * PortAudio stream or over two one-way streams joined by a DriftBridge. The caller's thread opens,
 * watches and stops the streams, while the callbacks run the gate, mix in the test tone and queue
 * meter records. Settings, gates and tones reach the callbacks through exchanges; times and
 * counters come back through atomics. start() prepares the buffers and publishes a gate before it
 * opens a stream, and stop() ends the streams before it takes these away, because the callbacks
 * use them directly.
 */
#include "audio/audio_engine.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

#include "audio/bridge_resampler.h"
#include "audio/channel_fit.h"
#include "audio/test_tone.h"
#include "dsp/flush_to_zero.h"

namespace hushkeel {

namespace {

using namespace std::chrono_literals;

// paPrimingOutput is left out: it marks the filling of the first output buffers, not lost audio.
constexpr PaStreamCallbackFlags XRUN_FLAGS = paInputUnderflow | paInputOverflow | paOutputUnderflow | paOutputOverflow;

// A stream whose stopping waits for its host (JACK) and that has been silent
// this long may be paused or frozen: it is abandoned rather than stopped.
constexpr auto SILENT_HOST = 250ms;

// The status queue each side posts into: a queue has one producer.
constexpr std::size_t CAPTURE_LINES = 0;
constexpr std::size_t PLAYBACK_LINES = 1;

#ifdef _WIN32
// Where this is true, start() puts a bridge between two different devices; where it is false, one
// duplex stream serves both unless bridging is forced.
constexpr bool SYSTEM_CLOCKS_DIFFER = true;
#else
constexpr bool SYSTEM_CLOCKS_DIFFER = false;
#endif

// The raw count rather than a time_point, because that is what a slot's last_callback stores;
// ticks_to_s turns it back into seconds.
std::chrono::steady_clock::rep now_ticks() noexcept { return std::chrono::steady_clock::now().time_since_epoch().count(); }

double ticks_to_s(std::chrono::steady_clock::rep ticks) noexcept {
    return std::chrono::duration<double>(std::chrono::steady_clock::duration(ticks)).count();
}

}  // namespace

// An inactive stream has failed at once, an active one only when its silence exceeds a limit.
// Which limit applies depends on whether it ever called back: after 3 seconds of silence a stream
// that had been running is reported (limit 2 seconds), while one still waiting for its first
// callback is not (limit 5 seconds).
std::optional<std::string> stream_stop_reason(const StreamHealth& health) {
    if (!health.active) {
        return "The audio stream stopped: its device or audio server went away.";
    }
    if (health.silent_for <= (health.called_back ? STALL_TIMEOUT : FIRST_CALLBACK_TIMEOUT)) {
        return std::nullopt;
    }
    // Asked only after the silence test, so a device that has left the list but still delivers
    // audio does not stop the stream.
    if (!health.device_listed) {
        return "The audio stream stopped: its device went away.";
    }
    if (health.called_back) {
        return "The audio stream stopped: no audio arrived for 2 seconds.";
    }
    return "The audio stream stopped: its device delivered no audio within 5 seconds of the start.";
}

AudioEngine::AudioEngine(MeterQueue& queue, StatusPrinter::Sink status_sink)
    : meter_queue_(queue), printer_(std::move(status_sink), 2) {
    // PortAudio hands the callback nothing but the slot, which therefore has to lead back to the
    // engine. The engine must keep its address as long as the slots are in use.
    for (StreamSlot& slot : slots_) {
        slot.engine = this;
    }
}

AudioEngine::~AudioEngine() {
    // Destructors are noexcept by default, so an exception that got out of here would end the
    // program.
    try {
        stop();
    } catch (const std::exception&) {
        // A stream that fails to stop at destruction has nobody left to tell.
    }
}

double AudioEngine::now_s() noexcept {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

void AudioEngine::start(std::optional<int> input_device, std::optional<int> output_device,
                        const GateSettings& settings) {
    // A failure to stop the old stream is thrown from here, before anything of the new one is set
    // up.
    stop();
    // Cleared before the checks below, so a start that is refused does not leave the previous
    // stream's reason standing.
    stopped_reason_.reset();
    // Longer blocks serve no listener (LookAheadHushkeel::MAX_BLOCK_SIZE says
    // why), and the gate prepares for no longer ones.
    if (settings.block_size < 1 || settings.block_size > LookAheadHushkeel::MAX_BLOCK_SIZE) {
        throw std::invalid_argument("Block size must be between 1 and " +
                                    std::to_string(LookAheadHushkeel::MAX_BLOCK_SIZE) + " frames");
    }
    ensure_portaudio();
    const int input_index = input_device.value_or(Pa_GetDefaultInputDevice());
    const int output_index = output_device.value_or(Pa_GetDefaultOutputDevice());
    const PaDeviceInfo& input_info = portaudio_device(input_index);
    const PaDeviceInfo& output_info = portaudio_device(output_index);

    // No stream runs now, so the streams' shape and the callbacks' buffers
    // change without a hand-over.
    sample_rate_ = settings.sample_rate;
    block_frames_ = static_cast<std::size_t>(settings.block_size);
    // Each side is limited by its own device and keeps at least one channel. Two channels asked
    // for with a mono microphone and stereo speakers give 1 in and 2 out; adapt_output_channels
    // makes up the difference.
    input_channels_ = std::max(1, std::min(settings.channels, input_info.maxInputChannels));
    output_channels_ = std::max(1, std::min(settings.channels, output_info.maxOutputChannels));
    // Must follow the assignments above, as for_stream reads the rate, block size and input
    // channels from the members.
    const GateSettings stream_settings = for_stream(settings);
    settings_ = stream_settings;
    settings_exchange_.publish(stream_settings);
    auto gate = std::make_unique<LookAheadHushkeel>(stream_settings);
    gate_latency_frames_.store(gate->latency_frames());
    gates_.reset();
    gates_.publish(std::move(gate));
    has_gate_ = true;
    // Sized here for the longest block a callback will process, so that the audio thread writes
    // into them without allocating. The callbacks compare their frame count with block_frames_
    // before they use them.
    input_copy_.assign(block_frames_ * static_cast<std::size_t>(input_channels_), 0.0F);
    processed_.assign(input_copy_.size(), 0.0F);
    fitted_.assign(block_frames_ * static_cast<std::size_t>(output_channels_), 0.0F);
    // A block of n real samples has n / 2 + 1 frequency bins, so 512 frames give 257. The room is
    // reserved now, both in the callback's own record and in the queue.
    const std::size_t bins = block_frames_ / 2 + 1;
    block_meter_.spectrum.reserve(bins);
    meter_queue_.reserve_spectrum(bins);
    fallback_meter_.emplace(block_frames_);
    callback_error_reported_ = false;
    callback_latency_s_.store(0.0);
    playback_cpu_load_.store(0.0);
    // The key under which stop() files a bridge's correction and open_bridged finds it again for
    // the same pair of devices.
    device_names_ = {input_info.name, output_info.name};
    for (StreamSlot& slot : slots_) {
        slot.dropouts.store(0);
    }

    const bool bridge = bridging_ == Bridging::always || (SYSTEM_CLOCKS_DIFFER && input_index != output_index);
    try {
        if (bridge) {
            open_bridged(input_info, output_info, input_index, output_index);
        } else {
            open_duplex(input_info, output_info, input_index, output_index);
        }
    } catch (const std::exception&) {
        // A stream that never started is closed at once, as it goes: it
        // has no host to wait for, and no later refresh must mistake it for
        // one whose server went away.
        for (StreamSlot& slot : slots_) {
            // The stream it may point to was a local of the opening function and is already
            // destroyed.
            slot.load_source.store(nullptr);
        }
        bridge_.reset();
        gates_.reset();
        has_gate_ = false;
        throw;
    }
    // Set last, when the streams have started and their slots own them.
    running_ = true;
}

// The rate, block size and channels are fixed while a stream is open, because the buffers were
// sized for them. Asking for blocks of 1024 during a stream of 512 keeps 512; the other settings
// pass through.
GateSettings AudioEngine::for_stream(const GateSettings& settings) const {
    GateSettings copy = settings;
    copy.sample_rate = sample_rate_;
    copy.block_size = static_cast<int>(block_frames_);
    copy.channels = input_channels_;
    return copy;
}

namespace {

// A slot's watch starts afresh for a stream about to start.
template <class Slot>
void arm_watch(Slot& slot) {
    // Start and last callback get the same time, so silence is measured from now and not from the
    // callbacks of an earlier stream.
    const auto now = now_ticks();
    slot.started_at = now;
    slot.last_callback.store(now);
    slot.called_back.store(false);
    slot.dropouts.store(0);
}

// One direction of a stream: float samples at the device's safe (high) latency.
PaStreamParameters stream_parameters(int device, int channels, double latency_s) {
    // The null pointer means no options specific to a host API.
    return {device, channels, paFloat32, latency_s, nullptr};
}

}  // namespace

void AudioEngine::open_duplex(const PaDeviceInfo& input_info, const PaDeviceInfo& output_info, int input_index,
                              int output_index) {
    // Only the first slot is used. The second has no stream, and the stopping and failure checks
    // pass over it.
    StreamSlot& slot = slots_[0];
    slot.side = Side::duplex;
    slot.device = input_index;
    const PaStreamParameters input = stream_parameters(input_index, input_channels_, input_info.defaultHighInputLatency);
    const PaStreamParameters output =
        stream_parameters(output_index, output_channels_, output_info.defaultHighOutputLatency);
    // Done before the stream starts, because from then on the callback writes these same fields.
    arm_watch(slot);
    auto stream = std::make_unique<Stream>(&input, &output, sample_rate_, block_frames_, &stream_callback, &slot);
    stream_latency_s_ = stream->latency_s();
    // The counter and load_source are also in place before the start, since note_callback uses
    // both from the first block on.
    slot.counter = DropoutCounter(sample_rate_, block_frames_, stream_latency_s_.value_or(0.0));
    slot.load_source.store(stream.get());
    start_stream(*stream);
    // The slot becomes the owner only after a successful start. If start_stream throws, the local
    // pointer destroys the stream and the slot stays empty.
    slot.stream = std::move(stream);
}

void AudioEngine::open_bridged(const PaDeviceInfo& input_info, const PaDeviceInfo& output_info, int input_index,
                               int output_index) {
    StreamSlot& capture_slot = slots_[0];
    StreamSlot& playback_slot = slots_[1];
    capture_slot.side = Side::capture;
    capture_slot.device = input_index;
    playback_slot.side = Side::playback;
    playback_slot.device = output_index;
    const PaStreamParameters input = stream_parameters(input_index, input_channels_, input_info.defaultHighInputLatency);
    const PaStreamParameters output =
        stream_parameters(output_index, output_channels_, output_info.defaultHighOutputLatency);
    // The streams run at the rate asked for, or do not open.
    const auto settled = settled_corrections_.find(device_names_);
    // The bridge carries the output's channel count, because the capture callback fits the audio
    // to that width before writing it. A pair of devices that has run before begins with its
    // settled correction, a new pair with 0.
    bridge_ = std::make_unique<DriftBridge>(
        DriftBridge::Config{.capture_rate_hz = static_cast<double>(sample_rate_),
                            .playback_rate_hz = static_cast<double>(sample_rate_),
                            .channels = output_channels_,
                            .capture_callback_frames = block_frames_,
                            .playback_callback_frames = block_frames_,
                            .initial_correction = settled != settled_corrections_.end() ? settled->second : 0.0},
        std::make_unique<SincResampler>(output_channels_));
    arm_watch(capture_slot);
    arm_watch(playback_slot);
    auto capture = std::make_unique<Stream>(&input, nullptr, sample_rate_, block_frames_, &stream_callback,
                                            &capture_slot);
    auto playback = std::make_unique<Stream>(nullptr, &output, sample_rate_, block_frames_, &stream_callback,
                                             &playback_slot);
    // A one-way stream's latency is that of its one direction.
    capture_slot.counter = DropoutCounter(sample_rate_, block_frames_, capture->latency_s().value_or(0.0));
    playback_slot.counter = DropoutCounter(sample_rate_, block_frames_, playback->latency_s().value_or(0.0));
    // Playback first: it plays silence until the ring has filled to its target.
    playback_slot.load_source.store(playback.get());
    start_stream(*playback);
    capture_slot.load_source.store(capture.get());
    start_stream(*capture);
    // Only the playback side's own delay; latency_ms adds the bridge's fill to it.
    stream_latency_s_ = playback->output_latency_s();
    capture_slot.stream = std::move(capture);
    playback_slot.stream = std::move(playback);
}

void AudioEngine::stop_stream(StreamSlot& slot) {
    if (!slot.stream) {
        return;
    }
    const bool silent_host =
        std::chrono::steady_clock::duration(now_ticks() - slot.last_callback.load()) > SILENT_HOST;
    // Has to be worked out before the stream is moved out below, as stream_failure reports nothing
    // for an empty slot.
    const bool host_gone = stream_failure(slot).has_value() || silent_host;
    // From here the slot is empty whichever way the function ends, so a second stop() does not
    // touch this stream again.
    std::unique_ptr<Stream> stream = std::move(slot.stream);
    if (host_gone && stream->stop_waits_for_host()) {
        // Stopping would wait, for minutes, on a host that no longer calls back.
        slot.load_source.store(nullptr);
        stream->abandon();
        return;
    }
    try {
        stream->stop();
    } catch (const std::exception&) {
        // Closing aborts the stream, so no callback runs once `stream` is gone.
        slot.load_source.store(nullptr);
        throw;
    }
    // Cleared only after stop() has returned, because the last callbacks still read the clock and
    // the load through it, and before the stream itself goes.
    slot.load_source.store(nullptr);
    stream->close();
}

void AudioEngine::stop() {
    running_ = false;
    std::exception_ptr failure;
    // The capture stream first: the playback side then fades out as the ring runs dry.
    for (StreamSlot& slot : slots_) {
        // A failure on one side does not keep the other from being stopped. The first one is kept
        // and thrown at the very end, when everything has been released.
        try {
            stop_stream(slot);
        } catch (const std::exception&) {
            if (!failure) {
                failure = std::current_exception();
            }
        }
    }
    // No callback runs any more: what the audio threads used goes now.
    if (bridge_) {
        // A bridge that is still priming leaves the correction stored for this pair as it was.
        if (bridge_->status().state != BridgeStatus::State::priming) {
            settled_corrections_[device_names_] = bridge_->settled_correction();
        }
        bridge_.reset();
    }
    gates_.reset();
    has_gate_ = false;
    tones_.collect();
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void AudioEngine::update_settings(const GateSettings& settings) {
    // A record the gate would refuse fails here, on the caller's thread,
    // and never reaches the callback.
    LookAheadHushkeel::validate(settings);
    // Before the first start() there is no stream shape to impose, so the record is kept as given.
    // After a stop the last stream's shape still applies, until start() sets another.
    settings_ = sample_rate_ > 0 ? for_stream(settings) : settings;
    settings_exchange_.publish(settings_);
    gates_.collect();
}

void AudioEngine::reset_memory() {
    if (!has_gate_) {
        return;
    }
    // Built here and freed here, never on an audio thread.
    gates_.publish(std::make_unique<LookAheadHushkeel>(settings_));
    // An empty order takes the place of a tone that is still playing.
    tones_.publish(std::make_unique<ToneOrder>());
}

void AudioEngine::inject_test_tone(int sample_rate, int channels) {
    const int width = std::max(1, channels);
    // The tone is computed in full on the caller's thread; the callback merely takes over the
    // finished samples. The width travels with them, as it may differ from the output's.
    tones_.publish(std::make_unique<ToneOrder>(ToneOrder{make_test_tone(sample_rate, width), width}));
}

// Asking is what discovers a dead stream. The first failure found is kept: running_ turns false,
// later calls check no more, and the reason stays until the next start(). The streams remain in
// their slots until stop() is called.
bool AudioEngine::running() const {
    if (running_) {
        if (std::optional<std::string> failure = any_stream_failure()) {
            running_ = false;
            stopped_reason_ = std::move(failure);
        }
    }
    return running_;
}

std::optional<std::string> AudioEngine::stream_failure(const StreamSlot& slot) const {
    if (!slot.stream) {
        return std::nullopt;
    }
    StreamHealth health;
    health.active = slot.stream->active();
    health.called_back = slot.called_back.load();
    // A stream that has not called back yet is measured from its start.
    const auto since = health.called_back ? slot.last_callback.load() : slot.started_at;
    health.silent_for = std::chrono::steady_clock::duration(now_ticks() - since);
    // The device list is consulted only once the stream has been quiet for a while. STALL_TIMEOUT
    // is the shorter of the two limits, so the answer is there by the time stream_stop_reason
    // needs it.
    if (health.silent_for > STALL_TIMEOUT) {
        // The flag asks for an input device. A duplex slot holds its input's index, so only the
        // playback side looks for an output.
        health.device_listed = device_still_listed(slot.device, slot.side != Side::playback);
    }
    return stream_stop_reason(health);
}

std::optional<std::string> AudioEngine::any_stream_failure() const {
    for (const StreamSlot& slot : slots_) {
        if (std::optional<std::string> failure = stream_failure(slot)) {
            return failure;
        }
    }
    return std::nullopt;
}

std::optional<std::string> AudioEngine::stopped_reason() const {
    (void)running();
    // Returns the reason after running() has had the chance to find a failure and fill it in.
    return stopped_reason_;
}

std::optional<BridgeStatus> AudioEngine::bridge_status() const {
    if (!bridge_) {
        return std::nullopt;
    }
    return bridge_->status();
}

AudioEngine::DropoutCounts AudioEngine::dropout_counts() const noexcept {
    DropoutCounts counts;
    // The first slot is also the duplex slot, so a duplex stream's dropouts are counted as capture
    // and playback stays 0.
    counts.capture = slots_[0].dropouts.load(std::memory_order_relaxed);
    counts.playback = slots_[1].dropouts.load(std::memory_order_relaxed);
    if (bridge_) {
        const BridgeStatus status = bridge_->status();
        counts.bridge = status.underruns + status.overruns;
    }
    return counts;
}

std::optional<double> AudioEngine::latency_ms() const {
    if (!running()) {
        return std::nullopt;
    }
    // Gate, bridge and stream delays are added in seconds. At 48000 Hz a gate of 480 frames is 10
    // ms and a fill of 960 frames 20 ms; with a stream latency of 15 ms the result is 45 ms.
    const double gate_s = static_cast<double>(gate_latency_frames_.load()) / static_cast<double>(sample_rate_);
    // The latency the stream reported when it was opened comes first; without one, the value
    // note_callback took from the buffer times stands in.
    const double stream_s = stream_latency_s_.value_or(callback_latency_s_.load());
    if (!bridge_) {
        return (gate_s + stream_s) * 1000.0;
    }
    const BridgeStatus status = bridge_->status();
    // Until the bridge runs, its fill says little about the delay to come, so the target is used.
    const double fill = status.state == BridgeStatus::State::running ? status.fill_frames : status.target_frames;
    return (gate_s + fill / bridge_->config().capture_rate_hz + stream_s) * 1000.0;
}

int AudioEngine::stream_callback(const void* input, void* output, unsigned long frames,
                                 const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags status, void* slot) {
    // The floating-point mode belongs to the thread, so it has to be set on the audio thread
    // itself and not in start().
    enable_flush_to_zero();
    auto& target = *static_cast<StreamSlot*>(slot);
    AudioEngine& engine = *target.engine;
    // The two hooks stand here and not in callback(), which returns early on several paths, so
    // that they enclose each block.
    engine.block_begins(target.side);
    engine.callback(target, static_cast<const float*>(input), static_cast<float*>(output), frames, time, status);
    engine.block_ends(target.side);
    return paContinue;
}

void AudioEngine::note_callback(StreamSlot& slot, std::size_t frames, const PaStreamCallbackTimeInfo* time,
                                PaStreamCallbackFlags status) noexcept {
    const std::chrono::steady_clock::rep arrival = now_ticks();
    slot.last_callback.store(arrival, std::memory_order_relaxed);
    slot.called_back.store(true, std::memory_order_relaxed);
    const Stream* clock = slot.load_source.load(std::memory_order_relaxed);
    // The counter gets two times for the same block, the stream's own clock and the moment of
    // arrival, along with whether the host flagged a dropout.
    slot.counter.observe({clock != nullptr ? clock->clock_s(time) : 0.0, ticks_to_s(arrival)}, frames,
                         (status & XRUN_FLAGS) != 0);
    slot.dropouts.store(slot.counter.count(), std::memory_order_relaxed);
    if (time != nullptr) {
        // Buffer times are used only when they make sense, as a host may leave them at zero. An
        // input time of 10.000 s and an output time of 10.030 s give 0.030 s. The limit is doubled
        // because a duplex stream spans two directions.
        if (slot.side == Side::duplex && time->inputBufferAdcTime > 0.0 &&
            time->outputBufferDacTime >= time->inputBufferAdcTime &&
            time->outputBufferDacTime - time->inputBufferAdcTime <= 2.0 * MAX_PLAUSIBLE_LATENCY_S) {
            callback_latency_s_.store(time->outputBufferDacTime - time->inputBufferAdcTime, std::memory_order_relaxed);
        } else if (slot.side == Side::playback && time->outputBufferDacTime >= time->currentTime &&
                   time->outputBufferDacTime - time->currentTime <= MAX_PLAUSIBLE_LATENCY_S) {
            // Measured from now to the moment of playing. The capture side stores nothing, so the
            // two streams do not overwrite each other's value.
            callback_latency_s_.store(time->outputBufferDacTime - time->currentTime, std::memory_order_relaxed);
        }
    }
    if (status != 0) {
        // Each queue may have only one producer: the playback callback posts to its own, the
        // duplex and capture callbacks to the one run_gate also uses.
        printer_.post_stream_status(status, slot.side == Side::playback ? PLAYBACK_LINES : CAPTURE_LINES);
    }
}

void AudioEngine::callback(StreamSlot& slot, const float* input, float* output, std::size_t frames,
                           const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags status) noexcept {
    const double begun_s = now_s();
    // Comes before any early return, so a block that ends up silent still shows that the host is
    // alive.
    note_callback(slot, frames, time, status);
    switch (slot.side) {
    case Side::duplex: {
        const BlockView out{output, frames, output_channels_};
        // The stream was opened with this fixed block size; anything longer has no room.
        if (frames > block_frames_ || gates_.pick_up() == nullptr) {
            // The host plays whatever the buffer holds on return, so it has to be filled even when
            // there is nothing to play.
            std::fill_n(output, out.samples(), 0.0F);
            return;
        }
        run_gate(input, frames);
        adapt_output_channels({processed_.data(), frames, input_channels_}, out);
        // The tone joins after the gate, so it is neither held back by the gate nor part of the
        // meter record.
        mix_test_tone(out);
        block_played(out);
        queue_meter(slot);
        return;
    }
    case Side::capture: {
        bridge_->capture_begins(begun_s, frames);
        if (frames > block_frames_) {
            return;
        }
        const BlockView fitted{fitted_.data(), frames, output_channels_};
        if (gates_.pick_up() == nullptr) {
            // Silence is written rather than nothing, so the ring keeps receiving frames at the
            // capture rate.
            std::fill_n(fitted.data, fitted.samples(), 0.0F);
            write_to_bridge(*bridge_, fitted, now_s());
            return;
        }
        run_gate(input, frames);
        adapt_output_channels({processed_.data(), frames, input_channels_}, fitted);
        // The time is taken afresh, as the gate has used up part of the block's time since
        // begun_s.
        write_to_bridge(*bridge_, fitted, now_s());
        queue_meter(slot);
        return;
    }
    case Side::playback: {
        const BlockView out{output, frames, output_channels_};
        bridge_->read(out, begun_s);
        mix_test_tone(out);
        block_played(out);
        const Stream* stream = slot.load_source.load();
        // Left for the capture callback, which adds it to its own load in queue_meter.
        playback_cpu_load_.store(stream != nullptr ? stream->cpu_load() : 0.0, std::memory_order_relaxed);
        return;
    }
    }
}

// Needs a gate from pick_up() and at most block_frames_ frames; both callers check this first.
// Leaves the result in processed_ and block_meter_, whether the gate succeeded or threw.
void AudioEngine::run_gate(const float* input, std::size_t frames) noexcept {
    LookAheadHushkeel& gate = *gates_.pick_up();
    // The one copy a settings push costs the audio thread: none when nothing changed.
    const GateSettings& settings = settings_exchange_.read();
    const BlockView in{input_copy_.data(), frames, input_channels_};
    const BlockView processed{processed_.data(), frames, input_channels_};
    bool failed = false;
    try {
        if (input != nullptr) {
            std::copy_n(input, in.samples(), in.data);
        } else {
            // A missing input is treated as silence, so the gate still advances by one block.
            std::fill_n(in.data, in.samples(), 0.0F);
        }
        before_gate();
        gate.update_settings(settings);
        gate.process(in, processed, block_meter_);
        gate_latency_frames_.store(gate.latency_frames(), std::memory_order_relaxed);
    } catch (const std::exception& error) {
        callback_error_.set(typeid(error).name(), error.what());
        failed = true;
    } catch (...) {
        callback_error_.set("unknown", "unknown error");
        failed = true;
    }
    if (failed) {
        // One line per change of message, formatted by the printer.
        if (!callback_error_reported_ || !(callback_error_ == last_callback_error_)) {
            last_callback_error_ = callback_error_;
            callback_error_reported_ = true;
            printer_.post_callback_error(callback_error_, CAPTURE_LINES);
        }
        // After an error the block goes out as it came in, over anything the gate had already
        // written. Nothing delays it then, hence the latency of 0, and the meter is taken from the
        // input.
        std::copy_n(in.data, in.samples(), processed.data);
        fallback_meter_->measure(in, sample_rate_, block_meter_);
        gate_latency_frames_.store(0, std::memory_order_relaxed);
    } else {
        // A good block arms the report again, so the same error is printed once more if it returns
        // later.
        callback_error_reported_ = false;
    }
    block_captured(in, processed);
}

void AudioEngine::mix_test_tone(BlockView output) noexcept {
    ToneOrder* order = tones_.pick_up();
    // pick_up() may return the same order block after block. Without this comparison the next
    // block would swap the old samples, now held by the order, back in.
    if (order != nullptr && order != applied_tone_) {
        // The new tone's storage goes in, the old one's out with the order,
        // back to the window's thread to be freed there.
        order->samples = test_tone_.replace(std::move(order->samples), order->channels);
        applied_tone_ = order;
    }
    test_tone_.mix_into(output);
}

void AudioEngine::queue_meter(const StreamSlot& slot) noexcept {
    const Stream* stream = slot.load_source.load();
    double load = stream != nullptr ? stream->cpu_load() : 0.0;
    // With a bridge the work is split over two callbacks: loads of 0.10 and 0.05 are shown as
    // 0.15.
    if (bridge_) {
        load += playback_cpu_load_.load(std::memory_order_relaxed);
    }
    block_meter_.cpu_load = load;
    // The result is not looked at: a record the queue does not take is lost, and the callback goes
    // on.
    meter_queue_.try_push(block_meter_);
}

}  // namespace hushkeel
