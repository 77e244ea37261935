#include "audio/audio_engine.h"

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <utility>

#include "audio/channel_fit.h"
#include "audio/test_tone.h"
#include "dsp/flush_to_zero.h"

namespace hushkeel {

namespace {

constexpr PaStreamCallbackFlags XRUN_FLAGS = paInputUnderflow | paInputOverflow | paOutputUnderflow | paOutputOverflow;

std::chrono::steady_clock::rep now_ticks() noexcept { return std::chrono::steady_clock::now().time_since_epoch().count(); }

double ticks_to_s(std::chrono::steady_clock::rep ticks) noexcept {
    return std::chrono::duration<double>(std::chrono::steady_clock::duration(ticks)).count();
}

}  // namespace

AudioEngine::AudioEngine(MeterQueue& queue, StatusPrinter::Sink status_sink)
    : meter_queue_(queue), printer_(std::move(status_sink)) {}

AudioEngine::~AudioEngine() {
    try {
        stop();
    } catch (const std::exception&) {
        // A stream that fails to stop at destruction has nobody left to tell.
    }
}

void AudioEngine::start(std::optional<int> input_device, std::optional<int> output_device,
                        const GateSettings& settings) {
    stop();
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

    // No stream runs now, so the stream's shape, the gate and the callback's
    // buffers change without the lock.
    sample_rate_ = settings.sample_rate;
    block_frames_ = static_cast<std::size_t>(settings.block_size);
    input_channels_ = std::max(1, std::min(settings.channels, input_info.maxInputChannels));
    output_channels_ = std::max(1, std::min(settings.channels, output_info.maxOutputChannels));
    const GateSettings stream_settings = for_stream(settings);
    gate_ = std::make_unique<LookAheadHushkeel>(stream_settings);
    {
        const std::scoped_lock lock(lock_);
        settings_ = stream_settings;
    }
    input_copy_.assign(block_frames_ * static_cast<std::size_t>(input_channels_), 0.0F);
    processed_.assign(input_copy_.size(), 0.0F);
    const std::size_t bins = block_frames_ / 2 + 1;
    block_meter_.spectrum.reserve(bins);
    meter_queue_.reserve_spectrum(bins);
    fallback_meter_.emplace(block_frames_);
    callback_error_reported_ = false;
    dropouts_.store(0);
    callback_latency_s_.store(0.0);
    gate_latency_frames_.store(gate_->latency_frames());

    const PaStreamParameters input{input_index, input_channels_, paFloat32, input_info.defaultHighInputLatency,
                                   nullptr};
    const PaStreamParameters output{output_index, output_channels_, paFloat32, output_info.defaultHighOutputLatency,
                                    nullptr};
    auto stream = std::make_unique<Stream>(&input, &output, sample_rate_, block_frames_, &stream_callback, this);
    stream_latency_s_ = stream->latency_s();
    dropout_counter_ = DropoutCounter(sample_rate_, block_frames_, stream_latency_s_.value_or(0.0));
    load_source_.store(stream.get());
    last_callback_time_.store(now_ticks());
    try {
        start_stream(*stream);
    } catch (const std::exception&) {
        // A stream that never started is closed at once, as it goes: it
        // has no host to wait for, and no later refresh must mistake it for
        // one whose server went away.
        load_source_.store(nullptr);
        gate_.reset();
        throw;
    }
    stream_ = std::move(stream);
    running_ = true;
}

GateSettings AudioEngine::for_stream(const GateSettings& settings) const {
    GateSettings copy = settings;
    copy.sample_rate = sample_rate_;
    copy.block_size = static_cast<int>(block_frames_);
    copy.channels = input_channels_;
    return copy;
}

void AudioEngine::stop() {
    running_ = false;
    if (stream_) {
        const bool host_gone = stream_failure().has_value();
        std::unique_ptr<Stream> stream = std::move(stream_);
        if (host_gone && stream->stop_waits_for_host()) {
            // Stopping would wait, for minutes, on a host that no longer calls back.
            load_source_.store(nullptr);
            stream->abandon();
        } else {
            try {
                stream->stop();
            } catch (const std::exception&) {
                // Closing aborts the stream, so no callback runs once `stream` is gone.
                load_source_.store(nullptr);
                throw;
            }
            load_source_.store(nullptr);
            stream->close();
        }
    }
    gate_.reset();
}

void AudioEngine::update_settings(const GateSettings& settings) {
    // A record the gate would refuse fails here, on the caller's thread,
    // and never reaches the callback.
    LookAheadHushkeel::validate(settings);
    const GateSettings applied = sample_rate_ > 0 ? for_stream(settings) : settings;
    const std::scoped_lock lock(lock_);
    settings_ = applied;
}

void AudioEngine::reset_memory() {
    GateSettings fresh;
    {
        const std::scoped_lock lock(lock_);
        if (!gate_) {
            return;
        }
        fresh = settings_;
    }
    // Built and destroyed outside the lock, so the callback never waits for either.
    auto gate = std::make_unique<LookAheadHushkeel>(fresh);
    std::vector<float> tone;
    {
        const std::scoped_lock lock(lock_);
        gate_.swap(gate);
        tone = test_tone_.drop();
    }
}

void AudioEngine::inject_test_tone(int sample_rate, int channels) {
    std::vector<float> tone = make_test_tone(sample_rate, channels);
    const std::scoped_lock lock(lock_);
    tone = test_tone_.replace(std::move(tone), std::max(1, channels));
}

bool AudioEngine::running() const {
    if (running_) {
        if (std::optional<std::string> failure = stream_failure()) {
            running_ = false;
            stopped_reason_ = std::move(failure);
        }
    }
    return running_;
}

std::optional<std::string> stream_stop_reason(bool active, bool stop_waits_for_host,
                                              std::chrono::steady_clock::duration silent_for) {
    if (!active) {
        return "The audio stream stopped: its device or audio server went away.";
    }
    if (stop_waits_for_host && silent_for > STALL_TIMEOUT) {
        return "The audio stream stopped: no audio arrived for a second.";
    }
    return std::nullopt;
}

std::optional<std::string> AudioEngine::stream_failure() const {
    if (!stream_) {
        return std::nullopt;
    }
    const auto silent_for = std::chrono::steady_clock::duration(now_ticks() - last_callback_time_.load());
    return stream_stop_reason(stream_->active(), stream_->stop_waits_for_host(), silent_for);
}

std::optional<std::string> AudioEngine::stopped_reason() const {
    (void)running();
    return stopped_reason_;
}

std::optional<double> AudioEngine::latency_ms() const {
    if (!running()) {
        return std::nullopt;
    }
    const double gate_s = static_cast<double>(gate_latency_frames_.load()) / static_cast<double>(sample_rate_);
    return (gate_s + stream_latency_s_.value_or(callback_latency_s_.load())) * 1000.0;
}

int AudioEngine::stream_callback(const void* input, void* output, unsigned long frames,
                                 const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags status,
                                 void* engine) {
    enable_flush_to_zero();
    auto* self = static_cast<AudioEngine*>(engine);
    self->block_begins();
    self->process_block(static_cast<const float*>(input), static_cast<float*>(output), frames, time, status);
    self->block_ends();
    return paContinue;
}

void AudioEngine::process_block(const float* input, float* output, std::size_t frames,
                                const PaStreamCallbackTimeInfo* time, PaStreamCallbackFlags status) noexcept {
    const std::chrono::steady_clock::rep arrival = now_ticks();
    last_callback_time_.store(arrival, std::memory_order_relaxed);
    const Stream* clock = load_source_.load(std::memory_order_relaxed);
    dropout_counter_.observe({clock != nullptr ? clock->clock_s(time) : 0.0, ticks_to_s(arrival)}, frames,
                             (status & XRUN_FLAGS) != 0);
    dropouts_.store(dropout_counter_.count(), std::memory_order_relaxed);
    if (time != nullptr && time->inputBufferAdcTime > 0.0 && time->outputBufferDacTime >= time->inputBufferAdcTime &&
        time->outputBufferDacTime - time->inputBufferAdcTime <= 2.0 * MAX_PLAUSIBLE_LATENCY_S) {
        callback_latency_s_.store(time->outputBufferDacTime - time->inputBufferAdcTime, std::memory_order_relaxed);
    }
    if (status != 0) {
        printer_.post_stream_status(status);
    }
    const BlockView out{output, frames, output_channels_};
    // The stream was opened with this fixed block size; anything longer has no room.
    if (frames > block_frames_) {
        std::fill_n(output, out.samples(), 0.0F);
        return;
    }
    const BlockView in{input_copy_.data(), frames, input_channels_};
    const BlockView processed{processed_.data(), frames, input_channels_};
    bool failed = false;
    {
        std::unique_lock lock(lock_);
        // The one copy a settings push costs the audio thread.
        GateSettings block_settings = settings_;
        if (!gate_) {
            lock.unlock();
            std::fill_n(output, out.samples(), 0.0F);
            return;
        }
        try {
            if (input != nullptr) {
                std::copy_n(input, in.samples(), in.data);
            } else {
                std::fill_n(in.data, in.samples(), 0.0F);
            }
            before_gate();
            // The gate runs at the stream's own rate, block size and channels.
            block_settings.sample_rate = sample_rate_;
            block_settings.block_size = static_cast<int>(block_frames_);
            block_settings.channels = input_channels_;
            gate_->update_settings(block_settings);
            gate_->process(in, processed, block_meter_);
            gate_latency_frames_.store(gate_->latency_frames(), std::memory_order_relaxed);
        } catch (const std::exception& error) {
            callback_error_.set(typeid(error).name(), error.what());
            failed = true;
        } catch (...) {
            callback_error_.set("unknown", "unknown error");
            failed = true;
        }
    }
    if (failed) {
        // One line per change of message, formatted by the printer.
        if (!callback_error_reported_ || !(callback_error_ == last_callback_error_)) {
            last_callback_error_ = callback_error_;
            callback_error_reported_ = true;
            printer_.post_callback_error(callback_error_);
        }
        std::copy_n(in.data, in.samples(), processed.data);
        fallback_meter_->measure(in, sample_rate_, block_meter_);
        gate_latency_frames_.store(0, std::memory_order_relaxed);
    } else {
        callback_error_reported_ = false;
    }
    block_captured(in, processed);

    adapt_output_channels(processed, out);
    {
        const std::scoped_lock lock(lock_);
        mix_test_tone(out);
    }
    block_played(out);
    const Stream* stream = load_source_.load();
    block_meter_.cpu_load = stream != nullptr ? stream->cpu_load() : 0.0;
    meter_queue_.try_push(block_meter_);
}

void AudioEngine::mix_test_tone(BlockView output) noexcept { test_tone_.mix_into(output); }

}  // namespace hushkeel
