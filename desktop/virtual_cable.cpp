/*
 * Makes, finds and removes the null sink that serves as the cable, all through pactl. A cable is
 * first looked for in the server's module list and loaded only when none is there. The loading
 * process writes its number into the sink's properties; a later lookup reads it back to decide
 * whether the cable may be taken over or only shared. The module index held by the object stands
 * for ownership: while it is set, destruction unloads the module.
 */
#include "desktop/virtual_cable.h"

#include <charconv>
#include <sstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "desktop/pactl.h"
#include "desktop/running_instance.h"

namespace hushkeel {

namespace {

constexpr std::string_view NULL_SINK_MODULE = "module-null-sink";

// The sink's property that names the process that made it.
constexpr std::string_view OWNER_PROPERTY = "hushkeel.owner=";

std::string sink_name_argument() { return "sink_name=" + std::string(VIRTUAL_CABLE_SINK); }

std::optional<CableModule> find_cable_module() {
    const CommandResult listing = pactl({"list", "short", "modules"});
    // A failed listing must not pass for "no cable", or make() would go on to load a second one.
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
    // The single quotes keep the property list one module argument; the inner double quotes hold
    // the space in the description.
    const CommandResult loaded =
        pactl({"load-module", std::string(NULL_SINK_MODULE), sink_name_argument(),
               "sink_properties='device.description=\"" + std::string(VIRTUAL_CABLE_NAME) + "\" " +
                   std::string(OWNER_PROPERTY) + std::to_string(own_process_id()) + "'"});
    if (loaded.status != 0) {
        throw std::runtime_error("The audio server refused the virtual cable: " + first_line(loaded.err));
    }
    std::string module = loaded.out.substr(0, loaded.out.find_first_of("\r\n"));
    if (module.empty()) {
        throw std::runtime_error("The audio server made the virtual cable but did not say which module holds it.");
    }
    return VirtualCable(std::move(module));
}

std::optional<VirtualCable> VirtualCable::adopt() {
    std::optional<CableModule> module = find_cable_module();
    if (!module) {
        return std::nullopt;
    }
    // An empty index owns nothing: remove() then returns at once, while make() still gets a value
    // and loads no second sink. An owner of 0 counts as not running, so that cable is taken over.
    if (another_instance_runs(module->owner)) {
        return VirtualCable(std::string());
    }
    return VirtualCable(std::move(module->index));
}

VirtualCable::VirtualCable(VirtualCable&& other) noexcept : module_(std::exchange(other.module_, {})) {}

VirtualCable& VirtualCable::operator=(VirtualCable&& other) noexcept {
    if (this != &other) {
        // Unload the cable held so far before its index is overwritten, since nothing else here
        // remembers it.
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
    // The index is cleared before pactl runs, so a later call or the destructor does not unload
    // twice.
    try {
        (void)pactl({"unload-module", std::exchange(module_, {})});
    } catch (const std::exception&) {
        // Nothing is left to remove without pactl or a server.
    }
}

std::optional<CableModule> cable_module(std::string_view modules_listing) {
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
        bool cable = false;
        long owner = 0;
        std::istringstream words(arguments);
        for (std::string word; words >> word;) {
            // The whole word must match, so a sink named hushkeel_cable2 is not taken for the
            // cable.
            if (word == sink_name_argument()) {
                cable = true;
            } else if (word.starts_with(OWNER_PROPERTY)) {
                // The last of the properties: the closing quote follows the number.
                const char* digits = word.data() + OWNER_PROPERTY.size();
                const char* end = word.data() + word.size();
                long number = 0;
                const auto [past, error] = std::from_chars(digits, end, number);
                const std::string_view rest(past, static_cast<std::size_t>(end - past));
                // For "hushkeel.owner=4711'" the number is 4711 and the rest a single quote, so it
                // counts; "4711x" leaves the owner at 0.
                if (error == std::errc() && number > 0 && (rest.empty() || rest == "'" || rest == "\"")) {
                    owner = number;
                }
            }
        }
        if (cable) {
            return CableModule{index, owner};
        }
    }
    return std::nullopt;
}

}  // namespace hushkeel
