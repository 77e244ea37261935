#include "audio/device_catalogue.h"

#include <algorithm>
#include <cctype>

namespace hushkeel {

namespace {

std::string lower_case(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

bool contains(std::string_view text, std::string_view word) { return text.find(word) != std::string_view::npos; }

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
    check_portaudio(count);
    std::vector<DeviceInfo> devices;
    devices.reserve(static_cast<std::size_t>(count));
    for (PaDeviceIndex index = 0; index < count; ++index) {
        const PaDeviceInfo& info = portaudio_device(index);
        devices.push_back({info.name, info.hostApi, info.maxInputChannels, info.maxOutputChannels});
    }
    return devices;
}

std::string hostapi_name(const DeviceInfo& device) {
    ensure_portaudio();
    const PaHostApiInfo* info = Pa_GetHostApiInfo(device.hostapi);
    if (info == nullptr) {
        throw PortAudioError(paInvalidHostApi);
    }
    return info->name;
}

std::string format_device(int index, const DeviceInfo& device, std::string_view hostapi) {
    return std::to_string(index) + ": " + device.name + " (" + std::string(hostapi) + ")";
}

std::string format_device(int index, const DeviceInfo& device) {
    return format_device(index, device, hostapi_name(device));
}

bool is_preferred_backend(std::string_view hostapi, const HostApiProfile& profile) noexcept {
    return hostapi == profile.preferred_hostapi;
}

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
    return device.max_input_channels > 0 && !is_mapper_or_duplicate_device(device, hostapi, profile);
}

bool is_user_output_device(const DeviceInfo& device, std::string_view hostapi, const HostApiProfile& profile) {
    if (device.max_output_channels <= 0 || is_mapper_or_duplicate_device(device, hostapi, profile)) {
        return false;
    }
    // Playing into the cable would feed the program its own output.
    const std::string name = lower_case(device.name);
    if (contains(name, "cable")) {
        return false;
    }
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
