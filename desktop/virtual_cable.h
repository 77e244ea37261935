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
    // Takes over the cable an earlier run left behind, when there is one. The
    // cable of another Hushkeel that still runs serves this one too, but
    // stays that one's: it is not removed here.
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

// The cable's module as `pactl list short modules` lists it (index, name
// and arguments, tab-separated, one module a line).
struct CableModule {
    std::string index;
    // The process number of the Hushkeel that made it; 0 when not named.
    long owner = 0;
    bool operator==(const CableModule&) const = default;
};
[[nodiscard]] std::optional<CableModule> cable_module(std::string_view modules_listing);

}  // namespace hushkeel
