// The desktop's audio server as the program meets it. On Linux the program
// reaches devices through JACK: served by a JACK server, or by PipeWire's
// JACK layer (PipeWire's own JACK library, which `pw-jack` puts first in the
// library path). Elsewhere these questions do not arise and the answers are
// empty.
#pragma once

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace hushkeel {

// Raised when the platform's audio host API is not there at all; the message
// says what is missing and what to do.
class AudioServerMissing : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Keeps ALSA's and JACK's own messages off standard error (dozens of lines
// when no server runs): the program says in its own words what is missing.
// Safe to call any number of times, from any thread.
void silence_audio_library_messages();

// Whether the JACK library this program runs with is PipeWire's JACK layer.
[[nodiscard]] bool jack_layer_is_pipewire();

// Whether a JACK server answers through the JACK library in use (PipeWire's
// layer answers for PipeWire). Starts no server.
[[nodiscard]] bool jack_server_answers();

// Whether a PipeWire server answers on the socket its clients connect to.
[[nodiscard]] bool pipewire_answers();

// The directory of PipeWire's JACK layer that belongs with the JACK library
// in use, when it is installed.
[[nodiscard]] std::optional<std::filesystem::path> pipewire_jack_layer_dir();

// What to tell the user when no JACK server was reached.
[[nodiscard]] std::string missing_audio_server_message();

}  // namespace hushkeel
