// Whether the window can be shown: without a display the program says so in
// one line instead of letting the toolkit abort.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace hushkeel {

struct DisplayEnvironment {
    std::string qt_qpa_platform;  // QT_QPA_PLATFORM, empty when unset
    std::string display;          // DISPLAY
    std::string wayland_display;  // WAYLAND_DISPLAY
};

[[nodiscard]] DisplayEnvironment display_environment_from_process();

// The one-line complaint when no display can be reached, else absent.
// `x11_reachable` tries to connect to an X display by name.
[[nodiscard]] std::optional<std::string> missing_display_message(
    const DisplayEnvironment& environment, const std::function<bool(const std::string&)>& x11_reachable);

#ifdef __linux__
// Opens and closes a connection to the X display `name`.
[[nodiscard]] bool x11_display_reachable(const std::string& name);
#endif

// The complaint for this process; absent where windows need no display server (Windows).
[[nodiscard]] std::optional<std::string> missing_display_message();

}  // namespace hushkeel
