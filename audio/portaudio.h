// A small RAII layer over PortAudio: the library's initialisation, one
// stream, and blocking one-shot playback. Every PortAudio failure becomes a
// PortAudioError carrying PortAudio's own message text.
#pragma once

#include <portaudio.h>

#include <chrono>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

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

// Terminates and re-initialises PortAudio. Failures of either are
// swallowed: the device list then reflects whatever state PortAudio is in.
// Waits for a blocking playback to end first. Closes every open stream, so
// callers refresh only while no stream runs. Abandoned streams (Stream::
// abandon) are closed with the rest once their host calls them back again,
// waited for up to ABANDONED_STREAM_WAIT. Raises PortAudioError with
// AUDIO_SERVER_LOST_MESSAGE, leaving PortAudio as it was, when one does not,
// or when the JACK server PortAudio connected to went away: PortAudio's JACK
// layer cannot be terminated after that.
void refresh_audio_backend();

inline constexpr std::chrono::milliseconds ABANDONED_STREAM_WAIT{1000};
// The longest latency one direction of a stream is believed to add.
inline constexpr double MAX_PLAUSIBLE_LATENCY_S = 2.0;
inline constexpr std::string_view AUDIO_SERVER_LOST_MESSAGE =
    "The audio server stopped answering while a stream was open; restart Hushkeel to use audio devices again.";

// A JACK client that is one of the audio server's devices.
struct DeviceClient {
    std::string name;
    // Its ports that the program records from are the monitor of its own
    // playback ports (a sink's "monitor_FL"...): recording it hears what
    // playing to it plays.
    bool monitors_output = false;
};

// The JACK clients that are the audio server's devices, when PipeWire's JACK
// layer serves JACK: it marks the ports of sinks and sources physical, never
// those of a program's stream. Absent under a real JACK server, whose every
// client may carry audio worth recording, and without a JACK server.
[[nodiscard]] std::optional<std::vector<DeviceClient>> pipewire_device_clients();

// The device's description; throws PortAudioError for an index PortAudio does not know.
[[nodiscard]] const PaDeviceInfo& portaudio_device(int device);
[[nodiscard]] int max_output_channels(int device);

// Whether the system still lists the device PortAudio knows at `device`, in
// that direction. PortAudio reads its devices only when initialised, so on
// Windows the system's MME devices are asked by name; elsewhere a device
// that went away ends its stream, and this is true.
[[nodiscard]] bool device_still_listed(int device, bool input);

struct StreamCallback;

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

    // Whether stopping or closing waits for the host to call the stream back
    // once more. JACK's does: with a server that froze or went away it waits
    // for ten minutes, so such a stream is abandoned instead.
    [[nodiscard]] bool stop_waits_for_host() const noexcept { return stop_waits_for_host_; }
    // Gives the stream up without asking PortAudio to stop or close it. The
    // callback is cut off first (a call in progress is waited out), so a host
    // that comes back calls nobody and the stream ends itself; the next
    // refresh_audio_backend closes it. Callback streams only.
    void abandon();

    [[nodiscard]] bool active() const noexcept;
    [[nodiscard]] double cpu_load() const noexcept;
    // The stream's own clock in a callback's time info, in seconds, or 0
    // where its host keeps none. MME takes a stream's output time from the
    // device's play position, so a callback handled late still carries the
    // time its samples play; a stream without output has no time there (its
    // input time restarts at 0 with every host buffer). JACK's current time
    // is its frame clock; its output time adds a port latency that changes
    // with the graph.
    [[nodiscard]] double clock_s(const PaStreamCallbackTimeInfo* time) const noexcept;
    // The stream's input plus output latency in seconds, as PortAudio's
    // stream info reports it; absent when a figure is not a plausible time
    // (PortAudio's JACK layer reports 89478 s under PipeWire).
    [[nodiscard]] std::optional<double> latency_s() const noexcept;
    // Its output latency alone, on the same terms.
    [[nodiscard]] std::optional<double> output_latency_s() const noexcept;

private:
    static int dispatch(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                        PaStreamCallbackFlags status, void* callback);

    PaStream* stream_ = nullptr;
    // Where PortAudio's calls go; kept apart so an abandoned handle can still reach it.
    std::unique_ptr<StreamCallback> callback_;
    bool stop_waits_for_host_ = false;
    enum class Clock { none, current_time, output_time };
    Clock clock_ = Clock::current_time;
};

// Plays an interleaved buffer once on an output device and returns when it
// has been played. Holds off refresh_audio_backend while it plays.
void play_blocking(int output_device, int sample_rate, int channels, std::span<const float> interleaved);

}  // namespace hushkeel
