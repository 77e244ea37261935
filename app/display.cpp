/*
 * Decides whether a window can open, from three environment variables and a trial connection to
 * the X display. The deciding function gets both the environment and the connection test as
 * arguments; the overload without arguments supplies the real ones on Linux.
 */
#include "app/display.h"

#include <cstdlib>

#ifdef __linux__
#include <xcb/xcb.h>
#endif

namespace hushkeel {
namespace {

std::string environment_value(const char* name) {
    const char* value = std::getenv(name);
    // A std::string must not be built from a null pointer, so an unset variable becomes an empty
    // string, the same as one set to nothing.
    return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

DisplayEnvironment display_environment_from_process() {
    return {environment_value("QT_QPA_PLATFORM"), environment_value("DISPLAY"), environment_value("WAYLAND_DISPLAY")};
}

std::optional<std::string> missing_display_message(const DisplayEnvironment& environment,
                                                   const std::function<bool(const std::string&)>& x11_reachable) {
    const bool platform_chosen = !environment.qt_qpa_platform.empty();
    // A chosen platform other than X11 (offscreen, wayland, ...) is the toolkit's to judge.
    if (platform_chosen && !environment.qt_qpa_platform.starts_with("xcb")) {
        return std::nullopt;
    }
    // A DISPLAY that is set settles the matter: if it cannot be reached, WAYLAND_DISPLAY is not
    // consulted.
    if (!environment.display.empty()) {
        if (x11_reachable(environment.display)) {
            return std::nullopt;
        }
        return "hushkeel: cannot open the window: the display " + environment.display + " cannot be reached";
    }
    // With "xcb" chosen a Wayland display is of no use, so it counts only when no platform was
    // chosen.
    if (!platform_chosen && !environment.wayland_display.empty()) {
        return std::nullopt;
    }
    return std::string("hushkeel: cannot open the window: no display (DISPLAY is not set)");
}

#ifdef __linux__
bool x11_display_reachable(const std::string& name) {
    xcb_connection_t* connection = xcb_connect(name.c_str(), nullptr);
    const bool reachable = xcb_connection_has_error(connection) == 0;
    // xcb_connect returns a connection object even on failure, and that one has to be released
    // too.
    xcb_disconnect(connection);
    return reachable;
}
#endif

std::optional<std::string> missing_display_message() {
#ifdef __linux__
    return missing_display_message(display_environment_from_process(), x11_display_reachable);
#else
    return std::nullopt;
#endif
}

}  // namespace hushkeel
