/*
 * Turns PortAudio's devices into plain records and decides from those records which ones a user
 * may pick. Listing joins each JACK device with the PipeWire client of the same name, when such a
 * client list is to be had, to tell devices from program streams. Labels are built by
 * format_device and taken apart by split_label, so the two must agree on the format. The verdicts
 * take a record, a host API name and a profile; the overloads at the end look up the last two and
 * pass them on.
 */
#include "audio/device_catalogue.h"

#include <algorithm>
#include <cctype>
#include <charconv>

#include "audio/audio_server.h"

namespace hushkeel {

namespace {

std::string lower_case(std::string_view text) {
    std::string lower(text);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // bytes of a UTF-8 name can be where char is signed.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

// A label split into the index it begins with ("{index}: ") and the rest;
// a text without that beginning is all rest.
struct SplitLabel {
    std::optional<int> index;
    std::string_view rest;
};

// "3: Mic (MME)" gives index 3 and "Mic (MME)". "3 Mic", "-3: Mic" and a number too large for int
// all come back whole, without an index. The views point into the caller's text, which must
// outlive them.
SplitLabel split_label(std::string_view label) noexcept {
    constexpr std::string_view separator = ": ";
    int index = 0;
    const char* const end = label.data() + label.size();
    const auto [digits_end, error] = std::from_chars(label.data(), end, index);
    const std::string_view rest(digits_end, static_cast<std::size_t>(end - digits_end));
    // from_chars accepts a minus sign, so negative numbers are turned away here; find_device
    // relies on that when it casts the index to an unsigned size.
    if (error != std::errc() || label.starts_with('-') || !rest.starts_with(separator)) {
        return {std::nullopt, label};
    }
    return {index, rest.substr(separator.size())};
}

}  // namespace

HostApiProfile windows_profile() noexcept {
    return {.preferred_hostapi = "MME", .mapper_rule = true, .output_word_rule = true};
}

HostApiProfile linux_profile() noexcept {
    return {.preferred_hostapi = "JACK Audio Connection Kit", .mapper_rule = false, .output_word_rule = false};
}

HostApiProfile platform_profile() noexcept {
#ifdef _WIN32
    return windows_profile();
#else
    return linux_profile();
#endif
}

std::vector<DeviceInfo> list_audio_devices(bool refresh) {
    if (refresh) {
        refresh_audio_backend();
    }
    ensure_portaudio();
    const PaDeviceIndex count = Pa_GetDeviceCount();
    // PortAudio reports failure as a negative count, which has to be caught before the cast below
    // would make it a huge size.
    check_portaudio(count);
    // Kept to the end of the function, since `client` points into this list. Without a list, no
    // device is marked as a stream or as a monitor.
    const std::optional<std::vector<DeviceClient>> device_clients = pipewire_device_clients();
    std::vector<DeviceInfo> devices;
    devices.reserve(static_cast<std::size_t>(count));
    for (PaDeviceIndex index = 0; index < count; ++index) {
        const PaDeviceInfo& info = portaudio_device(index);
        const PaHostApiInfo* host = Pa_GetHostApiInfo(info.hostApi);
        // PortAudio's JACK devices are JACK clients, named as the client.
        const DeviceClient* client = nullptr;
        if (device_clients && host != nullptr && host->type == paJACK) {
            const auto found = std::find_if(device_clients->begin(), device_clients->end(),
                                            [&](const DeviceClient& known) { return known.name == info.name; });
            client = found == device_clients->end() ? nullptr : &*found;
        }
        // A JACK entry missing from the client list counts as a program stream, but only when
        // there is a list; otherwise a plain JACK server would lose all its devices.
        const bool program_stream = device_clients && host != nullptr && host->type == paJACK && client == nullptr;
        devices.push_back({info.name, info.hostApi, info.maxInputChannels, info.maxOutputChannels, program_stream,
                           client != nullptr && client->monitors_output});
    }
    return devices;
}

// PortAudio can start without error and still lack the wanted host API, so the test is whether
// that API is among those it lists.
void require_audio_server() {
    ensure_portaudio();
    const PaHostApiIndex count = Pa_GetHostApiCount();
    check_portaudio(count);
    const HostApiProfile profile = platform_profile();
    for (PaHostApiIndex index = 0; index < count; ++index) {
        const PaHostApiInfo* host = Pa_GetHostApiInfo(index);
        if (host != nullptr && is_preferred_backend(host->name, profile)) {
            return;
        }
    }
    throw AudioServerMissing(missing_audio_server_message());
}

std::string hostapi_name(const DeviceInfo& device) {
    ensure_portaudio();
    const PaHostApiInfo* info = Pa_GetHostApiInfo(device.hostapi);
    if (info == nullptr) {
        throw PortAudioError(paInvalidHostApi);
    }
    return info->name;
}

std::string_view short_hostapi_name(std::string_view hostapi) noexcept {
    return hostapi == "JACK Audio Connection Kit" ? std::string_view("JACK") : hostapi;
}

std::string format_device(int index, const DeviceInfo& device, std::string_view hostapi) {
    return std::to_string(index) + ": " + device.name + " (" + std::string(short_hostapi_name(hostapi)) + ")";
}

std::string format_device(int index, const DeviceInfo& device) {
    return format_device(index, device, hostapi_name(device));
}

std::string_view label_without_index(std::string_view label) noexcept {
    return split_label(label).rest;
}

bool same_device(std::string_view label, std::string_view other) noexcept {
    return label_without_index(label) == label_without_index(other);
}

// Two devices may share a name and host API, so the label's own index is tried first and keeps
// them apart. With "4: Mic (JACK)", device 4 is taken if it is still that Mic; if the list has
// shifted, the search starts from 0 and takes the first match. A label without an index goes
// straight to the search. Throws std::out_of_range if it reaches a device that has no entry in
// hostapi_names.
std::optional<int> find_device(const std::vector<DeviceInfo>& devices, const std::vector<std::string>& hostapi_names,
                               std::string_view label) {
    const auto names_it = [&](std::size_t index) {
        return same_device(format_device(static_cast<int>(index), devices[index], hostapi_names.at(index)), label);
    };
    // The size check comes before names_it, because a remembered index may lie past the end of a
    // list that has shrunk.
    if (const std::optional<int> own = split_label(label).index;
        own && static_cast<std::size_t>(*own) < devices.size() && names_it(static_cast<std::size_t>(*own))) {
        return own;
    }
    for (std::size_t index = 0; index < devices.size(); ++index) {
        if (names_it(index)) {
            return static_cast<int>(index);
        }
    }
    return std::nullopt;
}

std::optional<int> find_device(std::string_view label) {
    const std::vector<DeviceInfo> devices = list_audio_devices(false);
    std::vector<std::string> hostapi_names;
    hostapi_names.reserve(devices.size());
    for (const DeviceInfo& device : devices) {
        hostapi_names.push_back(hostapi_name(device));
    }
    return find_device(devices, hostapi_names, label);
}

// "2: Speakers (Realtek Audio) (MME)" gives "Speakers (Realtek Audio)": only the last bracket
// goes. A text that does not end in ')' is returned without its index and otherwise whole.
std::string_view device_name_of_label(std::string_view label) noexcept {
    const std::string_view rest = label_without_index(label);
    // Host API names hold no parenthesis, so the last " (" opens the host API.
    const std::size_t hostapi = rest.rfind(" (");
    return rest.ends_with(')') && hostapi != std::string_view::npos ? rest.substr(0, hostapi) : rest;
}

// Compares names in lower case, except for one device used both ways, where names say nothing and
// the monitor flag decides alone.
bool input_records_output(std::string_view input_name, std::string_view output_name, bool one_device,
                          bool monitors_output) {
    if (one_device) {
        return monitors_output;
    }
    const std::string input = lower_case(input_name);
    const std::string output = lower_case(output_name);
    // MME cuts names to 31 characters, so a part cut short at the end of
    // either name matches the beginning of the other's.
    constexpr std::size_t mme_name_max = 31;
    // A length of exactly 31 is the only sign of a cut, so a full name of that length is treated
    // as cut too. "Monitor of " takes 11 characters and leaves 20 of the output's name, which then
    // need only match its beginning.
    const bool input_cut = input.size() == mme_name_max;
    const bool output_cut = output.size() == mme_name_max;
    const auto same_part = [&](std::string_view input_part, std::string_view output_part) {
        return input_part == output_part || (input_cut && output_part.starts_with(input_part)) ||
               (output_cut && input_part.starts_with(output_part));
    };
    constexpr std::string_view monitor_prefix = "monitor of ";
    if (input.starts_with(monitor_prefix)) {
        return same_part(std::string_view(input).substr(monitor_prefix.size()), output);
    }
    // "Stereo Mix (card)" records what "Speakers (card)" plays.
    constexpr std::string_view stereo_mix = "stereo mix ";
    const std::size_t output_card = output.find(" (");
    // The bracket is checked so that both parts compared start at '(': "stereo mix (realtek
    // audio)" and "speakers (realtek audio)" each leave "(realtek audio)".
    if (input.starts_with(stereo_mix) && input.size() > stereo_mix.size() && input[stereo_mix.size()] == '(' &&
        output_card != std::string::npos) {
        return same_part(std::string_view(input).substr(stereo_mix.size()),
                         std::string_view(output).substr(output_card + 1));
    }
    return false;
}

bool looks_like_cable(std::string_view name) { return contains(lower_case(name), "cable"); }

bool is_preferred_backend(std::string_view hostapi, const HostApiProfile& profile) noexcept {
    return hostapi == profile.preferred_hostapi;
}

// Devices of every other host API count as duplicates, whatever their names. The name test applies
// only under a profile that asks for it, so a JACK client called "Primary Sound" stays on offer.
bool is_mapper_or_duplicate_device(const DeviceInfo& device, std::string_view hostapi,
                                   const HostApiProfile& profile) {
    if (!is_preferred_backend(hostapi, profile)) {
        return true;
    }
    if (!profile.mapper_rule) {
        return false;
    }
    const std::string name = lower_case(device.name);
    return contains(name, "sound mapper") || name.starts_with("primary sound");
}

bool is_user_input_device(const DeviceInfo& device, std::string_view hostapi, const HostApiProfile& profile) {
    // Cable endpoints are welcome here: the cable's output is the usual input.
    return device.max_input_channels > 0 && !device.program_stream &&
           !is_mapper_or_duplicate_device(device, hostapi, profile);
}

bool is_user_output_device(const DeviceInfo& device, std::string_view hostapi, const HostApiProfile& profile) {
    if (device.max_output_channels <= 0 || device.program_stream ||
        is_mapper_or_duplicate_device(device, hostapi, profile)) {
        return false;
    }
    // Playing into the cable would feed the program its own output.
    if (looks_like_cable(device.name)) {
        return false;
    }
    const std::string name = lower_case(device.name);
    // Under the Windows profile an output that names none of these words is refused, even if it is
    // a real device; under the Linux profile the name is not held against it here.
    return !profile.output_word_rule || contains(name, "speaker") || contains(name, "headphone") ||
           contains(name, "realtek");
}

bool is_preferred_mme_backend(const DeviceInfo& device) {
    return is_preferred_backend(hostapi_name(device), platform_profile());
}

bool is_mapper_or_duplicate_device(int /*index*/, const DeviceInfo& device) {
    return is_mapper_or_duplicate_device(device, hostapi_name(device), platform_profile());
}

bool is_user_input_device(int /*index*/, const DeviceInfo& device) {
    return is_user_input_device(device, hostapi_name(device), platform_profile());
}

bool is_user_output_device(int /*index*/, const DeviceInfo& device) {
    return is_user_output_device(device, hostapi_name(device), platform_profile());
}

}  // namespace hushkeel
