#include "audio/portaudio.h"

#include <mutex>

namespace hushkeel {

namespace {

// Guards PortAudio's initialisation, so that a re-initialisation never runs
// under a blocking playback on another thread.
std::mutex g_library_mutex;
bool g_initialised = false;

void ensure_initialised_locked() {
    if (!g_initialised) {
        check_portaudio(Pa_Initialize());
        g_initialised = true;
    }
}

}  // namespace

PortAudioError::PortAudioError(PaError code) : PortAudioError(code, Pa_GetErrorText(code)) {}

PortAudioError::PortAudioError(PaError code, const std::string& message)
    : std::runtime_error(message), code_(code) {}

void check_portaudio(PaError result) {
    if (result < 0) {
        throw PortAudioError(result);
    }
}

void ensure_portaudio() {
    const std::scoped_lock lock(g_library_mutex);
    ensure_initialised_locked();
}

void refresh_audio_backend() {
    const std::scoped_lock lock(g_library_mutex);
    if (g_initialised) {
        if (Pa_Terminate() != paNoError) {
            return;
        }
        g_initialised = false;
    }
    g_initialised = Pa_Initialize() == paNoError;
}

const PaDeviceInfo& portaudio_device(int device) {
    ensure_portaudio();
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (info == nullptr) {
        throw PortAudioError(paInvalidDevice);
    }
    return *info;
}

int max_output_channels(int device) { return portaudio_device(device).maxOutputChannels; }

Stream::Stream(const PaStreamParameters* input, const PaStreamParameters* output, double sample_rate,
               unsigned long frames_per_buffer, PaStreamCallback* callback, void* user_data) {
    check_portaudio(Pa_OpenStream(&stream_, input, output, sample_rate, frames_per_buffer, paNoFlag, callback,
                                  user_data));
}

Stream::~Stream() {
    if (stream_ != nullptr) {
        Pa_CloseStream(stream_);
    }
}

void Stream::start() { check_portaudio(Pa_StartStream(stream_)); }

void Stream::stop() { check_portaudio(Pa_StopStream(stream_)); }

void Stream::close() {
    PaStream* stream = stream_;
    stream_ = nullptr;
    check_portaudio(Pa_CloseStream(stream));
}

void Stream::write(const float* interleaved, unsigned long frames) {
    const PaError result = Pa_WriteStream(stream_, interleaved, frames);
    // An underflow only means the device waited for us; the samples still play.
    if (result != paOutputUnderflowed) {
        check_portaudio(result);
    }
}

bool Stream::active() const noexcept { return Pa_IsStreamActive(stream_) == 1; }

double Stream::cpu_load() const noexcept { return Pa_GetStreamCpuLoad(stream_); }

void play_blocking(int output_device, int sample_rate, int channels, std::span<const float> interleaved) {
    if (channels < 1 || interleaved.size() % static_cast<std::size_t>(channels) != 0) {
        throw std::invalid_argument("Playback buffer must hold whole frames of at least one channel");
    }
    const std::scoped_lock lock(g_library_mutex);
    ensure_initialised_locked();
    const PaDeviceInfo* info = Pa_GetDeviceInfo(output_device);
    if (info == nullptr) {
        throw PortAudioError(paInvalidDevice);
    }
    const PaStreamParameters output{output_device, channels, paFloat32, info->defaultHighOutputLatency, nullptr};
    Stream stream(nullptr, &output, sample_rate, paFramesPerBufferUnspecified, nullptr, nullptr);
    stream.start();
    stream.write(interleaved.data(), static_cast<unsigned long>(interleaved.size() / static_cast<std::size_t>(channels)));
    stream.stop();
    stream.close();
}

}  // namespace hushkeel
