#include "app/jack_layer.h"

#ifdef __linux__
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "audio/audio_server.h"
#endif

namespace hushkeel {

#ifdef __linux__

namespace {

// Set for the restarted program, so that it never restarts again.
constexpr const char* RESTARTED_VARIABLE = "HUSHKEEL_PIPEWIRE_JACK_LAYER";
constexpr const char* LIBRARY_PATH_VARIABLE = "LD_LIBRARY_PATH";

}  // namespace

void restart_on_pipewire_jack_layer(char** argv) {
    if (std::getenv(RESTARTED_VARIABLE) != nullptr || jack_layer_is_pipewire() || !pipewire_answers()) {
        return;
    }
    const auto layer = pipewire_jack_layer_dir();
    // A JACK server of its own (beside PipeWire or not) is served directly.
    if (!layer || jack_server_answers()) {
        return;
    }
    const char* previous = std::getenv(LIBRARY_PATH_VARIABLE);
    const std::string previous_path = previous != nullptr ? previous : "";
    const std::string path = layer->string() + (previous_path.empty() ? "" : ":" + previous_path);
    setenv(LIBRARY_PATH_VARIABLE, path.c_str(), 1);
    setenv(RESTARTED_VARIABLE, "1", 1);
    execv("/proc/self/exe", argv);
    if (previous != nullptr) {
        setenv(LIBRARY_PATH_VARIABLE, previous_path.c_str(), 1);
    } else {
        unsetenv(LIBRARY_PATH_VARIABLE);
    }
}

#else

void restart_on_pipewire_jack_layer(char** /*argv*/) {}

#endif

}  // namespace hushkeel
