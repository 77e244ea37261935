#include "server_playback.h"

#include <atomic>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include "audio/device_catalogue.h"
#include "audio/portaudio.h"
#include "wine_mme_devices.h"
#else
#include <signal.h>
#endif

namespace hushkeel::testing {

#ifdef _WIN32
// A stream on the cable's MME output that plays the audio once, then silence.
struct CablePlayer::Playback {
    explicit Playback(const Audio& audio)
        : samples(audio.samples),
          channels(audio.channels),
          parameters{cable_device(), audio.channels, paFloat32,
                     portaudio_device(cable_device()).defaultLowOutputLatency, nullptr},
          stream(nullptr, &parameters, audio.sample_rate, SERVER_QUANTUM, &callback, this) {
        stream.start();
    }

    static int cable_device() {
        const auto device = find_mme_device(list_audio_devices(), CABLE_DEVICE, Direction::output);
        if (!device) {
            throw std::runtime_error("The test audio server's cable is no MME output");
        }
        return *device;
    }

    static int callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* self_pointer) {
        auto& self = *static_cast<Playback*>(self_pointer);
        auto* out = static_cast<float*>(output);
        const std::size_t wanted = frames * static_cast<std::size_t>(self.channels);
        const std::size_t first = self.played.load();
        for (std::size_t k = 0; k < wanted; ++k) {
            out[k] = first + k < self.samples.size() ? self.samples[first + k] : 0.0F;
        }
        self.played.store(first + wanted);
        return paContinue;
    }

    std::vector<float> samples;
    int channels;
    std::atomic<std::size_t> played{0};
    PaStreamParameters parameters;
    Stream stream;
};

CablePlayer::CablePlayer(const Audio& audio, const std::filesystem::path&)
    : playback_(std::make_unique<Playback>(audio)) {}
#else
struct CablePlayer::Playback {
    std::optional<BackgroundProgram> player;
};

CablePlayer::CablePlayer(const Audio& audio, const std::filesystem::path& scratch)
    : playback_(std::make_unique<Playback>()) {
    const std::filesystem::path file = scratch / "cable-player.wav";
    write_wav(file, audio);
    playback_->player.emplace(
        std::vector<std::string>{"pw-play", "--target", std::string(CABLE_NODE), file.string()});
}
#endif

CablePlayer::~CablePlayer() = default;

namespace {

long server_pid() {
    std::ifstream file(std::filesystem::path(HUSHKEEL_AUDIO_SERVER_DIR) / "pids" / "pipewire.pid");
    long pid = 0;
    file >> pid;
    if (pid <= 0) {
        throw std::runtime_error("The test audio server's PipeWire PID is not recorded");
    }
    return pid;
}

#ifdef _WIN32
// Windows programs cannot signal a Linux process; Wine starts Linux programs,
// though it cannot wait for them. So /bin/kill sends the signal, and Linux's
// view of the process (drive Z: shows /proc) tells when it has arrived.
// Returns whether the server reached the state in time.
bool signal_server(long pid, const char* signal, bool stopped) {
    std::string command = "Z:\\bin\\kill -" + std::string(signal) + " " + std::to_string(pid);
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        throw std::runtime_error("Could not start " + command);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    const std::string stat_file = "Z:\\proc\\" + std::to_string(pid) + "\\stat";
    for (int attempt = 0; attempt < 250; ++attempt) {
        std::ifstream stat(stat_file);
        std::string id;
        std::string name;
        std::string state;
        stat >> id >> name >> state;
        if ((state == "T") == stopped) {
            return true;
        }
        Sleep(20);
    }
    return false;
}
#endif

}  // namespace

#ifdef _WIN32
ServerPause::ServerPause() : pid_(server_pid()) {
    if (!signal_server(pid_, "STOP", true)) {
        throw std::runtime_error("The test audio server did not stop");
    }
}
ServerPause::~ServerPause() { static_cast<void>(signal_server(pid_, "CONT", false)); }
#else
ServerPause::ServerPause() : pid_(server_pid()) { kill(static_cast<pid_t>(pid_), SIGSTOP); }
ServerPause::~ServerPause() { kill(static_cast<pid_t>(pid_), SIGCONT); }
#endif

}  // namespace hushkeel::testing
