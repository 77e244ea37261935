// Starts the program on the desktop's audio server. PipeWire serves JACK
// clients through its own JACK library, which `pw-jack` puts first in the
// library path; the program does the same for itself, so that on a PipeWire
// desktop it reaches the server without the user knowing.
#pragma once

namespace hushkeel {

// Restarts the program with the same arguments and PipeWire's JACK layer
// first in the library path when PipeWire answers, no JACK server does
// through the JACK library in use, and the layer is installed but not in use.
// Returns when there is nothing to do, or when the restart failed (the
// program then goes on with the library it has). Does nothing on Windows.
void restart_on_pipewire_jack_layer(char** argv);

}  // namespace hushkeel
