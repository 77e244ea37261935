/*
 * Loads a null sink into the sound server through pactl and ties it to a move-only handle that
 * holds the module's index as text. Making a cable first looks for one already loaded and takes
 * that over, so the handle unloads a module it found just as it unloads one it loaded. An empty
 * index marks a handle that owns nothing.
 */
#include "audio/virtual_cable.h"

#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "audio/pactl.h"

namespace hushkeel {

namespace {

constexpr std::string_view NULL_SINK_MODULE = "module-null-sink";

std::string sink_name_argument() { return "sink_name=" + std::string(VIRTUAL_CABLE_SINK); }

// Throws when the listing fails, so nullopt means the server answered and has no such module.
std::optional<std::string> find_cable_module() {
    const CommandResult listing = pactl({"list", "short", "modules"});
    if (listing.status != 0) {
        throw std::runtime_error(no_pulse_server_message(listing));
    }
    return cable_module(listing.out);
}

}  // namespace

bool virtual_cable_supported() noexcept {
#ifdef _WIN32
    return false;
#else
    return true;
#endif
}

VirtualCable VirtualCable::make() {
    if (std::optional<VirtualCable> left_behind = adopt()) {
        return std::move(*left_behind);
    }
    const CommandResult loaded =
        pactl({"load-module", std::string(NULL_SINK_MODULE), sink_name_argument(),
               "sink_properties='device.description=\"" + std::string(VIRTUAL_CABLE_NAME) + "\"'"});
    if (loaded.status != 0) {
        throw std::runtime_error("The audio server refused the virtual cable: " + first_line(loaded.err));
    }
    // Keeps the first line of the reply: "42\r\n" gives "42", and a reply without a line break is
    // kept whole.
    std::string module = loaded.out.substr(0, loaded.out.find_first_of("\r\n"));
    if (module.empty()) {
        throw std::runtime_error("The audio server made the virtual cable but did not say which module holds it.");
    }
    return VirtualCable(std::move(module));
}

std::optional<VirtualCable> VirtualCable::adopt() {
    std::optional<std::string> module = find_cable_module();
    if (!module) {
        return std::nullopt;
    }
    return VirtualCable(std::move(*module));
}

// Emptying the source keeps its destructor from unloading the module that moved here.
VirtualCable::VirtualCable(VirtualCable&& other) noexcept : module_(std::exchange(other.module_, {})) {}

VirtualCable& VirtualCable::operator=(VirtualCable&& other) noexcept {
    if (this != &other) {
        // Unloads the module held so far before its index is overwritten; afterwards nothing could
        // name it.
        remove();
        module_ = std::exchange(other.module_, {});
    }
    return *this;
}

VirtualCable::~VirtualCable() { remove(); }

void VirtualCable::remove() noexcept {
    if (module_.empty()) {
        return;
    }
    // The index is cleared before pactl runs, so a failed unload is not tried again.
    try {
        (void)pactl({"unload-module", std::exchange(module_, {})});
    } catch (const std::exception&) {
        // Nothing is left to remove without pactl or a server.
    }
}

// Fields are split at tabs: "7\tmodule-null-sink\tsink_name=..." returns "7" if the sink name
// matches. The first match wins.
std::optional<std::string> cable_module(std::string_view modules_listing) {
    std::istringstream lines{std::string(modules_listing)};
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string index;
        std::string name;
        std::string arguments;
        std::getline(fields, index, '\t');
        std::getline(fields, name, '\t');
        std::getline(fields, arguments, '\t');
        if (name != NULL_SINK_MODULE || index.empty()) {
            continue;
        }
        std::istringstream words(arguments);
        for (std::string word; words >> word;) {
            // Compares the whole word, so a longer sink name that merely begins the same does not
            // match.
            if (word == sink_name_argument()) {
                return index;
            }
        }
    }
    return std::nullopt;
}

}  // namespace hushkeel
