/*
 * Probes which Linux audio servers can be reached and turns the result into advice for the user.
 * PipeWire and PulseAudio are tested by connecting to a socket path worked out from the
 * environment, JACK by briefly opening a client through its library. The search for PipeWire's
 * JACK layer starts from the libjack this process has loaded. Without HUSHKEEL_LINUX_AUDIO the
 * same functions return fixed answers and probe nothing.
 */
#include "audio/audio_server.h"

#ifdef HUSHKEEL_LINUX_AUDIO
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <link.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#endif

namespace hushkeel {

#ifdef HUSHKEEL_LINUX_AUDIO

namespace {

void ignore_jack_message(const char* /*message*/) {}

void ignore_alsa_message(const char* /*file*/, int /*line*/, const char* /*function*/, int /*error*/,
                         const char* /*format*/, ...) {}

// An unset variable and an empty one both give an empty string, so callers need only one test.
std::string environment_value(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string(value) : std::string();
}

// Where PipeWire's clients find the server: $PIPEWIRE_REMOTE (default
// "pipewire-0") in $PIPEWIRE_RUNTIME_DIR, else in $XDG_RUNTIME_DIR.
std::optional<std::filesystem::path> pipewire_socket() {
    std::string remote = environment_value("PIPEWIRE_REMOTE");
    if (remote.empty()) {
        remote = "pipewire-0";
    }
    // An absolute remote is already the whole socket path: "/tmp/pw" is returned as it stands,
    // without consulting the directory variables.
    if (remote.starts_with('/')) {
        return std::filesystem::path(remote);
    }
    // The first variable that is set wins, even if no socket exists in its directory.
    for (const char* variable : {"PIPEWIRE_RUNTIME_DIR", "XDG_RUNTIME_DIR"}) {
        const std::string directory = environment_value(variable);
        if (!directory.empty()) {
            return std::filesystem::path(directory) / remote;
        }
    }
    return std::nullopt;
}

// Where PulseAudio's clients find the server: $PULSE_SERVER when it names a
// local socket, else pulse/native in $XDG_RUNTIME_DIR.
std::optional<std::filesystem::path> pulseaudio_socket() {
    const std::string server = environment_value("PULSE_SERVER");
    if (server.starts_with("unix:")) {
        return std::filesystem::path(server.substr(5));
    }
    const std::string directory = environment_value("XDG_RUNTIME_DIR");
    // A server set to anything but a "unix:" path, such as "tcp:host", yields nothing: the default
    // socket could belong to a different server.
    if (!server.empty() || directory.empty()) {
        return std::nullopt;
    }
    return std::filesystem::path(directory) / "pulse" / "native";
}

// Makes a real connection, because a socket file can outlive the server that created it.
bool socket_answers(const std::optional<std::filesystem::path>& socket_path) {
    sockaddr_un address{};
    // The path must leave room for its terminating null: a 108-byte sun_path takes at most 107
    // characters. A longer one is refused, since cutting it would name another socket.
    if (!socket_path || socket_path->native().size() >= sizeof(address.sun_path)) {
        return false;
    }
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket_path->c_str(), sizeof(address.sun_path) - 1);
    const int connection = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connection < 0) {
        return false;
    }
    const bool answered = connect(connection, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    close(connection);
    return answered;
}

// The file of the JACK library this process loaded.
std::optional<std::filesystem::path> loaded_jack_library() {
    std::optional<std::filesystem::path> found;
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* result) {
            const std::string_view name = info->dlpi_name != nullptr ? info->dlpi_name : "";
            if (std::filesystem::path(name).filename().string().starts_with("libjack.so")) {
                *static_cast<std::optional<std::filesystem::path>*>(result) = std::filesystem::path(name);
                // A nonzero return ends the walk, so the first matching library is kept.
                return 1;
            }
            return 0;
        },
        &found);
    return found;
}

}  // namespace

void silence_audio_library_messages() {
    // The handlers are process-wide, so installing them once is enough, whichever thread comes
    // first.
    static std::once_flag silenced;
    std::call_once(silenced, [] {
        jack_set_error_function(ignore_jack_message);
        jack_set_info_function(ignore_jack_message);
        snd_lib_error_set_handler(ignore_alsa_message);
    });
}

// Tells which JACK library is loaded, not whether a server is running.
bool jack_layer_is_pipewire() {
    const char* version = jack_get_version_string();
    return version != nullptr && std::strstr(version, "PipeWire") != nullptr;
}

bool jack_server_answers() {
    silence_audio_library_messages();
    // JackNoStartServer keeps the probe from launching the very server it is looking for.
    jack_client_t* client = jack_client_open("hushkeel-probe", JackNoStartServer, nullptr);
    if (client == nullptr) {
        return false;
    }
    jack_client_close(client);
    return true;
}

bool pipewire_answers() { return socket_answers(pipewire_socket()); }

std::optional<std::filesystem::path> pipewire_jack_layer_dir() {
    const std::optional<std::filesystem::path> library = loaded_jack_library();
    if (!library) {
        return std::nullopt;
    }
    if (jack_layer_is_pipewire()) {
        return library->parent_path();
    }
    // Debian and most distributions keep it in pipewire-0.3/jack beside the system's own JACK library.
    const std::filesystem::path layer = library->parent_path() / "pipewire-0.3" / "jack";
    std::error_code error;
    // With /usr/lib/libjack.so.0 loaded, this looks for /usr/lib/pipewire-0.3/jack/libjack.so.0.
    // Passing the error code makes a failed lookup count as absent instead of throwing.
    if (!std::filesystem::exists(layer / library->filename(), error)) {
        return std::nullopt;
    }
    return layer;
}

std::string missing_audio_server_message() {
    if (!pipewire_answers()) {
        // Asked only after PipeWire failed to answer, because pipewire-pulse can serve this same
        // socket.
        if (socket_answers(pulseaudio_socket())) {
            return "Only PulseAudio answers, and Hushkeel reaches devices through PipeWire or JACK: switch the "
                   "desktop to PipeWire (pipewire-pulse) or start a JACK server, then start Hushkeel again.";
        }
        return "No audio server answers: start PipeWire or a JACK server, then start Hushkeel again.";
    }
    if (!pipewire_jack_layer_dir()) {
        return "PipeWire runs, but its JACK layer is not installed: install pipewire-jack, then start Hushkeel "
               "again.";
    }
    // Reached by elimination: the server answers and the layer is present. The failure to reach it
    // is taken from the caller, not tested here.
    return "PipeWire runs, but Hushkeel did not reach it (it started before PipeWire): start Hushkeel again.";
}

#else

void silence_audio_library_messages() {}
bool jack_layer_is_pipewire() { return false; }
bool jack_server_answers() { return false; }
bool pipewire_answers() { return false; }
std::optional<std::filesystem::path> pipewire_jack_layer_dir() { return std::nullopt; }
std::string missing_audio_server_message() { return "The audio system offers no MME devices."; }

#endif

}  // namespace hushkeel
