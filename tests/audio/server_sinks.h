// The private test audio server's sinks (scripts/audio-server.d/pipewire.conf).
#pragma once

#include <string_view>

namespace hushkeel::testing {

// Node names and the descriptions that PortAudio lists the sinks by.
inline constexpr std::string_view CABLE_NODE = "hushkeel-cable";
inline constexpr std::string_view CABLE_DEVICE = "CABLE Output";
inline constexpr std::string_view SPEAKERS_NODE = "hushkeel-speakers";
inline constexpr std::string_view SPEAKERS_DEVICE = "Speakers";
inline constexpr int SERVER_RATE = 48000;
inline constexpr int SERVER_QUANTUM = 256;

}  // namespace hushkeel::testing
