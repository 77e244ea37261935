#include "audio/portaudio.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "audio/audio_server.h"

#ifdef HUSHKEEL_JACK_WATCH
#include <jack/jack.h>
#endif

#ifdef _WIN32
// clang-format off
#include <windows.h>
#include <mmsystem.h>
// clang-format on
#endif

namespace hushkeel {

// The callback a stream was opened with, and whether its owner has let go.
struct StreamCallback {
    PaStreamCallback* function = nullptr;
    void* user_data = nullptr;
    // Bytes of one interleaved output frame, for silencing after abandonment.
    std::size_t output_frame_bytes = 0;
    std::atomic<bool> abandoned{false};
    std::atomic<int> calls_in_progress{0};
    // Set by the first call after abandonment: the host runs the stream again.
    std::atomic<bool> called_since_abandoned{false};
};

namespace {

// Guards PortAudio's initialisation, so that a re-initialisation never runs
// under a blocking playback on another thread.
std::mutex g_library_mutex;
bool g_initialised = false;

struct AbandonedStream {
    std::unique_ptr<StreamCallback> callback;
    // A stream the host had already ended (its server shut down) never runs again.
    bool may_return = false;
};

// Guards the abandoned streams, apart from the library, so that abandoning
// a stream never waits for a blocking playback.
std::mutex g_abandoned_mutex;

// Guarded by g_abandoned_mutex. Never destroyed: PortAudio may call an
// abandoned stream until the process ends.
std::vector<AbandonedStream>& abandoned_streams() {
    static auto* streams = new std::vector<AbandonedStream>;
    return *streams;
}

// Whether every abandoned stream has been called back since it was
// abandoned, so that closing it will not wait on a dead host.
bool abandoned_streams_returned() {
    const auto deadline = std::chrono::steady_clock::now() + ABANDONED_STREAM_WAIT;
    for (const AbandonedStream& stream : abandoned_streams()) {
        if (!stream.may_return && !stream.callback->called_since_abandoned.load()) {
            return false;
        }
        while (!stream.callback->called_since_abandoned.load()) {
            if (std::chrono::steady_clock::now() >= deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    return true;
}

#ifdef HUSHKEEL_JACK_WATCH
// Notices when the JACK server that PortAudio connected to goes away.
// PortAudio's JACK layer keeps its client to that server and aborts on an
// assertion when it is terminated afterwards, so the library must then not
// be re-initialised. The watch is a client of its own, without ports:
// PortAudio does not tell its clients' fate.
class JackServerWatch {
public:
    JackServerWatch() : client_(jack_client_open("hushkeel-watch", JackNoStartServer, nullptr)) {
        if (client_ != nullptr) {
            jack_on_shutdown(client_, &JackServerWatch::server_gone, this);
            // Only an active client is told of the shutdown.
            if (jack_activate(client_) != 0) {
                jack_client_close(client_);
                client_ = nullptr;
            }
        }
    }
    // A watch whose server went away is left open: closing it would talk to nobody.
    ~JackServerWatch() {
        if (client_ != nullptr && !gone_.load()) {
            jack_client_close(client_);
        }
    }
    JackServerWatch(const JackServerWatch&) = delete;
    JackServerWatch& operator=(const JackServerWatch&) = delete;

    [[nodiscard]] bool gone() const noexcept { return gone_.load(); }

    // The clients owning a physical port, under PipeWire's JACK layer.
    [[nodiscard]] std::optional<std::vector<DeviceClient>> pipewire_device_clients() const {
        if (client_ == nullptr || gone() || !jack_layer_is_pipewire()) {
            return std::nullopt;
        }
        std::vector<DeviceClient> clients;
        for_each_port(JackPortIsPhysical, [&](std::string_view client, std::string_view /*port*/) {
            if (std::none_of(clients.begin(), clients.end(),
                             [&](const DeviceClient& known) { return known.name == client; })) {
                clients.push_back({std::string(client)});
            }
        });
        // A sink's monitor ports are outputs of its client, not physical ones.
        for_each_port(JackPortIsOutput, [&](std::string_view client, std::string_view port) {
            if (!port.starts_with(MONITOR_PORT_PREFIX)) {
                return;
            }
            for (DeviceClient& known : clients) {
                known.monitors_output = known.monitors_output || known.name == client;
            }
        });
        return clients;
    }

private:
    // PipeWire's JACK layer names a sink's monitor ports "monitor_FL", "monitor_FR"...
    static constexpr std::string_view MONITOR_PORT_PREFIX = "monitor_";

    struct JackFree {
        void operator()(const char** ports) const { jack_free(static_cast<void*>(ports)); }
    };

    static void server_gone(void* watch) { static_cast<JackServerWatch*>(watch)->gone_.store(true); }

    // Calls visit(client, port) for every port with these flags, by the two parts of its name.
    template <class Visit>
    void for_each_port(unsigned long flags, Visit visit) const {
        for (const std::string& port : copied_jack_port_names(flags)) {
            const std::string_view name(port);
            const std::size_t colon = name.find(':');
            if (colon != std::string_view::npos) {
                visit(name.substr(0, colon), name.substr(colon + 1));
            }
        }
    }

    // The full names of the ports with these flags. PipeWire's JACK layer
    // returns its own name strings, which its client thread may rewrite
    // meanwhile; this is the one place that reads them
    // (tests/sanitizers/thread.supp).
    [[nodiscard]] std::vector<std::string> copied_jack_port_names(unsigned long flags) const {
        const std::unique_ptr<const char*[], JackFree> ports(jack_get_ports(client_, nullptr, nullptr, flags));
        std::vector<std::string> names;
        for (const char** port = ports.get(); port != nullptr && *port != nullptr; ++port) {
            names.emplace_back(*port);
        }
        return names;
    }

    jack_client_t* client_;
    std::atomic<bool> gone_{false};
};

// Opened with the library and replaced with it. Never destroyed at exit,
// where the server may no longer answer.
std::unique_ptr<JackServerWatch>& jack_watch() {
    static auto* watch = new std::unique_ptr<JackServerWatch>;
    return *watch;
}

bool audio_server_gone() { return jack_watch() && jack_watch()->gone(); }
void watch_audio_server() { jack_watch() = std::make_unique<JackServerWatch>(); }
std::optional<std::vector<DeviceClient>> watched_device_clients() {
    return jack_watch() ? jack_watch()->pipewire_device_clients() : std::nullopt;
}
#else
bool audio_server_gone() { return false; }
void watch_audio_server() {}
std::optional<std::vector<DeviceClient>> watched_device_clients() { return std::nullopt; }
#endif

void ensure_initialised_locked() {
    if (!g_initialised) {
        silence_audio_library_messages();
        check_portaudio(Pa_Initialize());
        g_initialised = true;
        watch_audio_server();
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
    const std::scoped_lock lock(g_library_mutex, g_abandoned_mutex);
    if (g_initialised) {
        if (audio_server_gone() || !abandoned_streams_returned()) {
            throw PortAudioError(paDeviceUnavailable, std::string(AUDIO_SERVER_LOST_MESSAGE));
        }
        // Terminating closes the abandoned streams with every other open one.
        const PaError terminated = Pa_Terminate();
        abandoned_streams().clear();
        if (terminated != paNoError) {
            return;
        }
        g_initialised = false;
    }
    silence_audio_library_messages();
    g_initialised = Pa_Initialize() == paNoError;
    if (g_initialised) {
        watch_audio_server();
    }
}

std::optional<std::vector<DeviceClient>> pipewire_device_clients() {
    const std::scoped_lock lock(g_library_mutex);
    ensure_initialised_locked();
    return watched_device_clients();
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

#ifdef _WIN32
namespace {

std::string utf8_of(const wchar_t* text) {
    const int bytes = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (bytes <= 1) {
        return {};
    }
    std::string out(static_cast<std::size_t>(bytes - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), bytes, nullptr, nullptr);
    return out;
}

}  // namespace

bool device_still_listed(int device, bool input) {
    const PaDeviceInfo* info = Pa_GetDeviceInfo(device);
    if (info == nullptr || info->name == nullptr) {
        return false;
    }
    const std::string_view name(info->name);
    // PortAudio names an MME device by the name MME gives it, which MME cuts to 31 characters.
    const auto matches = [&](const wchar_t* mme_name) {
        const std::string listed = utf8_of(mme_name);
        return !listed.empty() && name.substr(0, listed.size()) == listed;
    };
    const UINT count = input ? waveInGetNumDevs() : waveOutGetNumDevs();
    for (UINT k = 0; k < count; ++k) {
        if (input) {
            WAVEINCAPSW caps{};
            if (waveInGetDevCapsW(k, &caps, sizeof caps) == MMSYSERR_NOERROR && matches(caps.szPname)) {
                return true;
            }
        } else {
            WAVEOUTCAPSW caps{};
            if (waveOutGetDevCapsW(k, &caps, sizeof caps) == MMSYSERR_NOERROR && matches(caps.szPname)) {
                return true;
            }
        }
    }
    return false;
}
#else
bool device_still_listed(int /*device*/, bool /*input*/) { return true; }
#endif

Stream::Stream(const PaStreamParameters* input, const PaStreamParameters* output, double sample_rate,
               unsigned long frames_per_buffer, PaStreamCallback* callback, void* user_data) {
    const PaStreamParameters* either = output != nullptr ? output : input;
    // Callers hold the library initialised; an unknown device is left for Pa_OpenStream to refuse.
    const PaDeviceInfo* device = either != nullptr ? Pa_GetDeviceInfo(either->device) : nullptr;
    const PaHostApiInfo* host = device != nullptr ? Pa_GetHostApiInfo(device->hostApi) : nullptr;
    stop_waits_for_host_ = host != nullptr && host->type == paJACK;
    if (host != nullptr && host->type == paMME) {
        clock_ = output != nullptr ? Clock::output_time : Clock::none;
    }
    if (callback != nullptr) {
        callback_ = std::make_unique<StreamCallback>();
        callback_->function = callback;
        callback_->user_data = user_data;
        if (output != nullptr && (output->sampleFormat & paNonInterleaved) == 0) {
            const PaError sample_bytes = Pa_GetSampleSize(output->sampleFormat);
            callback_->output_frame_bytes =
                sample_bytes > 0 ? static_cast<std::size_t>(sample_bytes * output->channelCount) : 0;
        }
    }
    check_portaudio(Pa_OpenStream(&stream_, input, output, sample_rate, frames_per_buffer, paNoFlag,
                                  callback_ ? &Stream::dispatch : nullptr, callback_.get()));
}

Stream::~Stream() {
    if (stream_ != nullptr) {
        Pa_CloseStream(stream_);
    }
}

int Stream::dispatch(const void* input, void* output, unsigned long frames, const PaStreamCallbackTimeInfo* time,
                     PaStreamCallbackFlags status, void* callback) {
    auto* target = static_cast<StreamCallback*>(callback);
    // Counted before the check, so that abandon() either sees this call or this call sees it.
    target->calls_in_progress.fetch_add(1);
    if (target->abandoned.load()) {
        if (output != nullptr) {
            std::memset(output, 0, frames * target->output_frame_bytes);
        }
        target->called_since_abandoned.store(true);
        target->calls_in_progress.fetch_sub(1);
        return paAbort;
    }
    const int result = target->function(input, output, frames, time, status, target->user_data);
    target->calls_in_progress.fetch_sub(1);
    return result;
}

void Stream::abandon() {
    if (stream_ == nullptr || !callback_) {
        return;
    }
    const bool may_return = active();
    callback_->abandoned.store(true);
    while (callback_->calls_in_progress.load() != 0) {
        std::this_thread::yield();
    }
    const std::scoped_lock lock(g_abandoned_mutex);
    abandoned_streams().push_back({std::move(callback_), may_return});
    stream_ = nullptr;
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

namespace {

bool plausible_latency(double s) { return std::isfinite(s) && s >= 0.0 && s <= MAX_PLAUSIBLE_LATENCY_S; }

}  // namespace

double Stream::clock_s(const PaStreamCallbackTimeInfo* time) const noexcept {
    if (time == nullptr) {
        return 0.0;
    }
    switch (clock_) {
    case Clock::none:
        return 0.0;
    case Clock::current_time:
        return time->currentTime;
    case Clock::output_time:
        return time->outputBufferDacTime;
    }
    return 0.0;
}

std::optional<double> Stream::latency_s() const noexcept {
    const PaStreamInfo* info = Pa_GetStreamInfo(stream_);
    if (info == nullptr || !plausible_latency(info->inputLatency) || !plausible_latency(info->outputLatency)) {
        return std::nullopt;
    }
    return info->inputLatency + info->outputLatency;
}

std::optional<double> Stream::output_latency_s() const noexcept {
    const PaStreamInfo* info = Pa_GetStreamInfo(stream_);
    if (info == nullptr || !plausible_latency(info->outputLatency)) {
        return std::nullopt;
    }
    return info->outputLatency;
}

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
