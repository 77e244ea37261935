// The device catalogue: PortAudio's device list, one label per device, and
// the verdicts on which devices a user is offered as input and as output.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "audio/portaudio.h"

namespace hushkeel {

struct DeviceInfo {
    std::string name;
    int hostapi = 0;
    int max_input_channels = 0;
    int max_output_channels = 0;
};

// The host-API rules of one platform.
struct HostApiProfile {
    // Only devices of this host API are offered; the others duplicate them.
    std::string_view preferred_hostapi;
    // Whether "... sound mapper ..." and "primary sound ..." devices are the
    // system's pseudo-devices rather than real ones.
    bool mapper_rule = false;
    // Whether an output must name speakers, headphones or a Realtek device.
    bool output_word_rule = false;
};

// Windows: the MME host API, without its mapper and primary-driver devices.
[[nodiscard]] HostApiProfile windows_profile() noexcept;
// Elsewhere: JACK (served by JACK itself or by PipeWire's JACK layer).
[[nodiscard]] HostApiProfile linux_profile() noexcept;
// The profile of the platform the program was built for.
[[nodiscard]] HostApiProfile platform_profile() noexcept;

std::vector<DeviceInfo> list_audio_devices(bool refresh = true);
std::string hostapi_name(const DeviceInfo& device);
// "{index}: {name} ({hostapi})".
std::string format_device(int index, const DeviceInfo& device);
std::string format_device(int index, const DeviceInfo& device, std::string_view hostapi);

// The verdicts for a device of the named host API under a profile; they
// depend on the record and the host API name alone.
bool is_preferred_backend(std::string_view hostapi, const HostApiProfile& profile) noexcept;
bool is_mapper_or_duplicate_device(const DeviceInfo& device, std::string_view hostapi,
                                   const HostApiProfile& profile);
bool is_user_input_device(const DeviceInfo& device, std::string_view hostapi, const HostApiProfile& profile);
bool is_user_output_device(const DeviceInfo& device, std::string_view hostapi, const HostApiProfile& profile);

// The same verdicts under the platform's profile, with the host API name
// read from PortAudio. The index is taken so that callers can apply them
// uniformly while walking the list.
bool is_preferred_mme_backend(const DeviceInfo& device);
bool is_mapper_or_duplicate_device(int index, const DeviceInfo& device);
bool is_user_input_device(int index, const DeviceInfo& device);
bool is_user_output_device(int index, const DeviceInfo& device);

}  // namespace hushkeel
