#include "server_playback.h"

#include <cmath>
#include <fstream>
#include <numbers>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#endif

namespace hushkeel::testing {

#ifdef _WIN32
namespace {

// The Linux path of a file, for the Linux programs Wine starts.
std::string unix_path(const std::filesystem::path& path) {
    using ToUnix = char*(CDECL*)(LPCWSTR);
    // Through void (*)(), the type GCC lets any function pointer pass as.
    const auto to_unix = reinterpret_cast<ToUnix>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (to_unix == nullptr) {
        throw std::runtime_error("The test audio server is reached only under Wine");
    }
    char* unix = to_unix(std::filesystem::absolute(path).wstring().c_str());
    if (unix == nullptr) {
        throw std::runtime_error("No Linux path for " + path.string());
    }
    std::string result(unix);
    HeapFree(GetProcessHeap(), 0, unix);
    return result;
}

// Windows programs cannot signal a Linux process; Wine starts Linux programs,
// though it cannot wait for them or end them. So Linux commands are started
// through their path on drive Z:, and Linux's view of a process (drive Z:
// shows /proc) tells its state.
void start_linux_program(std::string command) {
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &process)) {
        throw std::runtime_error("Could not start " + command);
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

// The state letter of a Linux process ("R", "S", "T", "Z"...), empty once it is gone.
std::string linux_process_state(long pid) {
    std::ifstream stat("Z:\\proc\\" + std::to_string(pid) + "\\stat");
    std::string id;
    std::string name;
    std::string state;
    stat >> id >> name >> state;
    return state;
}

// Sends a signal to a Linux process and waits up to five seconds until
// `reached` holds for its state; returns whether it did.
bool signal_linux_process(long pid, const char* signal, const std::function<bool(const std::string&)>& reached) {
    start_linux_program("Z:\\bin\\kill -" + std::string(signal) + " " + std::to_string(pid));
    for (int attempt = 0; attempt < 250; ++attempt) {
        if (reached(linux_process_state(pid))) {
            return true;
        }
        Sleep(20);
    }
    return false;
}

// Starts `command` through a shell that first writes its PID into `pid_file`.
void start_recorded(const std::string& command, const std::filesystem::path& pid_file) {
    start_linux_program("Z:\\bin\\sh -c \"echo $$ >'" + unix_path(pid_file) + "'; exec " + command + "\"");
}

// Ends the process that start_recorded() started with that PID file.
void end_recorded(const std::filesystem::path& pid_file) {
    long pid = 0;
    for (int attempt = 0; attempt < 250 && pid <= 0; ++attempt) {
        std::ifstream(pid_file) >> pid;
        if (pid <= 0) {
            Sleep(20);
        }
    }
    if (pid <= 0) {
        throw std::runtime_error("A player did not start: " + pid_file.string());
    }
    // Ended, or a zombie nobody reaps: either way no longer playing.
    static_cast<void>(signal_linux_process(pid, "TERM", [](const std::string& state) { return state.empty() || state == "Z"; }));
}

}  // namespace
#endif

struct CablePlayer::Playback {
    std::filesystem::path scratch;
    int clips = 0;
#ifdef _WIN32
    std::optional<std::filesystem::path> pid_file;  // of the clip playing
    std::filesystem::path silence_pid_file;
#else
    std::optional<BackgroundProgram> player;
#endif
};

CablePlayer::CablePlayer(std::filesystem::path scratch) : playback_(std::make_unique<Playback>()) {
    playback_->scratch = std::move(scratch);
#ifdef _WIN32
    // Silence plays into the cable for the player's whole life, the clips on
    // top of it: under Wine the MME recording of the cable's monitor ends when
    // the last stream into the cable does, which a cable's driver on Windows
    // never does.
    playback_->silence_pid_file = playback_->scratch / "cable-silence.pid";
    start_recorded("pw-cat --playback --target " + std::string(CABLE_NODE) +
                       " --rate 48000 --channels 2 --format s16 - </dev/zero",
                   playback_->silence_pid_file);
#endif
}

void CablePlayer::play(const Audio& audio) {
    stop();
    const std::string name = "cable-player-" + std::to_string(playback_->clips++);
    const std::filesystem::path file = playback_->scratch / (name + ".wav");
    write_wav(file, audio);
#ifdef _WIN32
    const std::filesystem::path pid_file = playback_->scratch / (name + ".pid");
    start_recorded("pw-play --target " + std::string(CABLE_NODE) + " '" + unix_path(file) + "'", pid_file);
    playback_->pid_file = pid_file;
#else
    playback_->player.emplace(std::vector<std::string>{"pw-play", "--target", std::string(CABLE_NODE), file.string()});
#endif
}

#ifdef _WIN32
void CablePlayer::stop() {
    if (playback_->pid_file) {
        end_recorded(*std::exchange(playback_->pid_file, std::nullopt));
    }
}
#else
void CablePlayer::stop() { playback_->player.reset(); }
#endif

CablePlayer::~CablePlayer() {
    try {
        stop();
#ifdef _WIN32
        end_recorded(playback_->silence_pid_file);
#endif
    } catch (const std::exception&) {
        // A player that never started has nothing to end.
    }
}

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

}  // namespace

#ifdef _WIN32
ServerPause::ServerPause() : pid_(server_pid()) {
    if (!signal_linux_process(pid_, "STOP", [](const std::string& state) { return state == "T"; })) {
        throw std::runtime_error("The test audio server did not stop");
    }
}
ServerPause::~ServerPause() {
    static_cast<void>(signal_linux_process(pid_, "CONT", [](const std::string& state) { return state != "T"; }));
}
#else
ServerPause::ServerPause() : pid_(server_pid()) { kill(static_cast<pid_t>(pid_), SIGSTOP); }
ServerPause::~ServerPause() { kill(static_cast<pid_t>(pid_), SIGCONT); }
#endif

Audio normal_audio(double seconds) {
    Audio audio{SERVER_RATE, 2, {}};
    const auto frames = static_cast<std::size_t>(seconds * SERVER_RATE);
    for (std::size_t n = 0; n < frames; ++n) {
        const double t = static_cast<double>(n) / SERVER_RATE;
        const double sample = 0.05 * std::sin(2 * std::numbers::pi * 440.0 * t);
        audio.samples.push_back(static_cast<float>(sample));
        audio.samples.push_back(static_cast<float>(sample));
    }
    return audio;
}

}  // namespace hushkeel::testing
