#include "audio/audio_engine.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <typeinfo>
#include <utility>

#include "audio/channel_fit.h"
#include "audio/test_tone.h"

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif

namespace hushkeel {

namespace {

std::chrono::steady_clock::rep now_ticks() noexcept { return std::chrono::steady_clock::now().time_since_epoch().count(); }

// "{kind}: {text}" for a failure, the kind being the exception's class name.
void describe_exception(const std::exception& error, std::array<char, 512>& message) noexcept {
    const char* kind = typeid(error).name();
#if __has_include(<cxxabi.h>)
    int status = 0;
    char* demangled = abi::__cxa_demangle(kind, nullptr, nullptr, &status);
    std::snprintf(message.data(), message.size(), "%s: %s", status == 0 ? demangled : kind, error.what());
    std::free(demangled);
#else
    std::snprintf(message.data(), message.size(), "%s: %s", kind, error.what());
#endif
}

void print_line(const char* line) noexcept {
    std::fputs(line, stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

void print_status(PaStreamCallbackFlags status) noexcept {
    static constexpr std::pair<PaStreamCallbackFlags, const char*> names[] = {
        {paInputUnderflow, "input underflow"},   {paInputOverflow, "input overflow"},
        {paOutputUnderflow, "output underflow"}, {paOutputOverflow, "output overflow"},
        {paPrimingOutput, "priming output"},
    };
    std::array<char, 160> line{};
    int used = std::snprintf(line.data(), line.size(), "Hushkeel audio stream status:");
    const char* separator = " ";
    for (const auto& [flag, name] : names) {
        if ((status & flag) != 0 && used > 0 && static_cast<std::size_t>(used) < line.size()) {
            used += std::snprintf(line.data() + used, line.size() - static_cast<std::size_t>(used), "%s%s", separator,
                                  name);
            separator = ", ";
        }
    }
    print_line(line.data());
}

}  // namespace

AudioEngine::AudioEngine(MeterQueue& queue) : meter_queue_(queue) {}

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
    {
        const std::scoped_lock lock(lock_);
        settings_ = settings;
    }
    stopped_reason_.reset();
    if (settings.block_size < 1) {
        throw std::invalid_argument("Block size must be at least 1 frame");
    }
    ensure_portaudio();
    const int input_index = input_device.value_or(Pa_GetDefaultInputDevice());
    const int output_index = output_device.value_or(Pa_GetDefaultOutputDevice());
    const PaDeviceInfo& input_info = portaudio_device(input_index);
    const PaDeviceInfo& output_info = portaudio_device(output_index);
    input_channels_ = std::max(1, std::min(settings.channels, input_info.maxInputChannels));
    output_channels_ = std::max(1, std::min(settings.channels, output_info.maxOutputChannels));

    // No stream runs now, so the gate and the callback's buffers change without the lock.
    gate_ = std::make_unique<LookAheadHushkeel>(settings.with(&GateSettings::channels, input_channels_));
    block_frames_ = static_cast<std::size_t>(settings.block_size);
    input_copy_.assign(block_frames_ * static_cast<std::size_t>(input_channels_), 0.0F);
    processed_.assign(input_copy_.size(), 0.0F);
    const std::size_t bins = block_frames_ / 2 + 1;
    block_meter_.spectrum.reserve(bins);
    meter_queue_.reserve_spectrum(bins);
    fallback_meter_.emplace(block_frames_);
    last_callback_error_[0] = '\0';

    const PaStreamParameters input{input_index, input_channels_, paFloat32, input_info.defaultHighInputLatency,
                                   nullptr};
    const PaStreamParameters output{output_index, output_channels_, paFloat32, output_info.defaultHighOutputLatency,
                                    nullptr};
    stream_ = std::make_unique<Stream>(&input, &output, settings.sample_rate, block_frames_, &stream_callback, this);
    load_source_.store(stream_.get());
    last_callback_time_.store(now_ticks());
    stream_->start();
    running_ = true;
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
    const std::scoped_lock lock(lock_);
    settings_ = settings;
}

void AudioEngine::reset_memory() {
    GateSettings fresh;
    {
        const std::scoped_lock lock(lock_);
        if (!gate_) {
            return;
        }
        fresh = settings_.with(&GateSettings::channels, gate_->settings().channels);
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

std::optional<std::string> AudioEngine::stream_failure() const {
    if (!stream_) {
        return std::nullopt;
    }
    if (!stream_->active()) {
        return "The audio stream stopped: its device or audio server went away.";
    }
    const auto silent_for = std::chrono::steady_clock::duration(now_ticks() - last_callback_time_.load());
    if (silent_for > STALL_TIMEOUT) {
        return "The audio stream stopped: no audio arrived for a second.";
    }
    return std::nullopt;
}

std::optional<std::string> AudioEngine::stopped_reason() const {
    (void)running();
    return stopped_reason_;
}

int AudioEngine::stream_callback(const void* input, void* output, unsigned long frames,
                                 const PaStreamCallbackTimeInfo* /*time*/, PaStreamCallbackFlags status,
                                 void* engine) {
    auto* self = static_cast<AudioEngine*>(engine);
    self->block_begins();
    self->process_block(static_cast<const float*>(input), static_cast<float*>(output), frames, status);
    self->block_ends();
    return paContinue;
}

void AudioEngine::process_block(const float* input, float* output, std::size_t frames,
                                PaStreamCallbackFlags status) noexcept {
    last_callback_time_.store(now_ticks(), std::memory_order_relaxed);
    if (status != 0) {
        print_status(status);
    }
    const BlockView out{output, frames, output_channels_};
    // The stream was opened with this fixed block size; anything longer has no room.
    if (frames > block_frames_) {
        std::fill_n(output, out.samples(), 0.0F);
        return;
    }
    const BlockView in{input_copy_.data(), frames, input_channels_};
    const BlockView processed{processed_.data(), frames, input_channels_};
    double sample_rate = 0.0;
    bool failed = false;
    {
        std::unique_lock lock(lock_);
        GateSettings block_settings = settings_;
        if (!gate_) {
            lock.unlock();
            std::fill_n(output, out.samples(), 0.0F);
            return;
        }
        sample_rate = block_settings.sample_rate;
        try {
            if (input != nullptr) {
                std::copy_n(input, in.samples(), in.data);
            } else {
                std::fill_n(in.data, in.samples(), 0.0F);
            }
            block_settings.channels = input_channels_;
            gate_->update_settings(block_settings);
            gate_->process(in, processed, block_meter_);
        } catch (const std::exception& error) {
            describe_exception(error, callback_error_);
            failed = true;
        } catch (...) {
            std::snprintf(callback_error_.data(), callback_error_.size(), "unknown: unknown error");
            failed = true;
        }
    }
    if (failed) {
        report_callback_error();
        std::copy_n(in.data, in.samples(), processed.data);
        fallback_meter_->measure(in, sample_rate, block_meter_);
    } else {
        last_callback_error_[0] = '\0';
    }

    adapt_output_channels(processed, out);
    {
        const std::scoped_lock lock(lock_);
        mix_test_tone(out);
    }
    const Stream* stream = load_source_.load();
    block_meter_.cpu_load = stream != nullptr ? stream->cpu_load() : 0.0;
    meter_queue_.try_push(block_meter_);
}

void AudioEngine::mix_test_tone(BlockView output) noexcept { test_tone_.mix_into(output); }

void AudioEngine::report_callback_error() noexcept {
    if (std::strcmp(callback_error_.data(), last_callback_error_.data()) == 0) {
        return;
    }
    last_callback_error_ = callback_error_;
    std::array<char, 600> line{};
    std::snprintf(line.data(), line.size(), "Hushkeel audio callback passed through after error: %s",
                  callback_error_.data());
    print_line(line.data());
}

}  // namespace hushkeel
