// The virtual cable the program makes on Linux: a sink named "Hushkeel Cable"
// that a browser or player plays into, and whose monitor the program records.
// It is made and removed through the desktop's PulseAudio server (PulseAudio
// itself, or PipeWire's pipewire-pulse) with its own client, pactl. On Windows
// the cable is VB-CABLE's and the program makes none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hushkeel {

// What players and the device lists show.
inline constexpr std::string_view VIRTUAL_CABLE_NAME = "Hushkeel Cable";
// The sink's name inside the server, by which an earlier run's cable is found.
inline constexpr std::string_view VIRTUAL_CABLE_SINK = "hushkeel_cable";

// Whether this build can make the cable.
[[nodiscard]] bool virtual_cable_supported() noexcept;

// A cable the program owns, removed from the server when destroyed.
class VirtualCable {
public:
    // Makes the cable, or takes over the one an earlier run left behind (a
    // crash leaves it in the server), so that there is never a second one.
    // Throws std::runtime_error with a message for the user.
    [[nodiscard]] static VirtualCable make();
    // Takes over the cable an earlier run left behind, when there is one.
    [[nodiscard]] static std::optional<VirtualCable> adopt();

    VirtualCable(VirtualCable&& other) noexcept;
    VirtualCable& operator=(VirtualCable&& other) noexcept;
    VirtualCable(const VirtualCable&) = delete;
    VirtualCable& operator=(const VirtualCable&) = delete;
    ~VirtualCable();

    // Removes the cable now. A server that no longer answers has lost it anyway.
    void remove() noexcept;

private:
    explicit VirtualCable(std::string module) : module_(std::move(module)) {}
    // The server's index of the module that holds the sink; empty once removed.
    std::string module_;
};

// The index of the cable's module in the output of `pactl list short
// modules` (index, name and arguments, tab-separated, one module a line).
[[nodiscard]] std::optional<std::string> cable_module(std::string_view modules_listing);

}  // namespace hushkeel
