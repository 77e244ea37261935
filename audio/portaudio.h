// A small RAII layer over PortAudio: the library's initialisation, one
// stream, and blocking one-shot playback. Every PortAudio failure becomes a
// PortAudioError carrying PortAudio's own message text.
#pragma once

#include <portaudio.h>

#include <span>
#include <stdexcept>
#include <string>

namespace hushkeel {

class PortAudioError : public std::runtime_error {
public:
    explicit PortAudioError(PaError code);
    PortAudioError(PaError code, const std::string& message);
    [[nodiscard]] PaError code() const noexcept { return code_; }

private:
    PaError code_;
};

// Throws PortAudioError unless `result` is paNoError (or a non-negative count).
void check_portaudio(PaError result);

// PortAudio stays initialised from the first use to the end of the program;
// re-initialising (refresh_audio_backend) makes it re-read the system's devices.
void ensure_portaudio();

// Terminates and re-initialises PortAudio. Failures are swallowed: the
// device list then reflects whatever state PortAudio is in. Waits for a
// blocking playback to end first. Closes every open stream, so callers
// refresh only while no stream runs.
void refresh_audio_backend();

// The device's description; throws PortAudioError for an index PortAudio does not know.
[[nodiscard]] const PaDeviceInfo& portaudio_device(int device);
[[nodiscard]] int max_output_channels(int device);

// One open PortAudio stream; closing (and so stopping) it when destroyed.
class Stream {
public:
    Stream(const PaStreamParameters* input, const PaStreamParameters* output, double sample_rate,
           unsigned long frames_per_buffer, PaStreamCallback* callback, void* user_data);
    ~Stream();
    Stream(const Stream&) = delete;
    Stream& operator=(const Stream&) = delete;

    void start();
    void stop();
    // Closes now, raising a failure; the destructor then has nothing left to do.
    void close();
    // Blocking streams only.
    void write(const float* interleaved, unsigned long frames);

    [[nodiscard]] bool active() const noexcept;
    [[nodiscard]] double cpu_load() const noexcept;

private:
    PaStream* stream_ = nullptr;
};

// Plays an interleaved buffer once on an output device and returns when it
// has been played. Holds off refresh_audio_backend while it plays.
void play_blocking(int output_device, int sample_rate, int channels, std::span<const float> interleaved);

}  // namespace hushkeel
