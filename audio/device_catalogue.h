// The device catalogue: PortAudio's device list, one label per device, and
// the verdicts on which devices a user is offered as input and as output.
#pragma once

#include <optional>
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
    // Another program's stream that the host API lists like a device: under
    // PipeWire's JACK layer every client with ports is listed, players and
    // this program's own stream among them. Never offered.
    bool program_stream = false;
    // Its input channels are the monitor of its own output channels, as a
    // sink's are under PipeWire's JACK layer: recording it hears what
    // playing to it plays.
    bool monitors_output = false;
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

// Every device, in index order. Under PipeWire's JACK layer, other programs'
// streams are marked as such.
std::vector<DeviceInfo> list_audio_devices(bool refresh = true);
// Throws AudioServerMissing (audio/audio_server.h) when PortAudio offers no
// host API of the platform's profile: on Linux, when no JACK server answered.
void require_audio_server();
std::string hostapi_name(const DeviceInfo& device);
// The host API's name as labels show it: "JACK" for "JACK Audio Connection
// Kit", which would take a third of a label; other names as they are.
[[nodiscard]] std::string_view short_hostapi_name(std::string_view hostapi) noexcept;
// "{index}: {name} ({hostapi})", with the short host API name.
std::string format_device(int index, const DeviceInfo& device);
std::string format_device(int index, const DeviceInfo& device, std::string_view hostapi);

// A label without its leading "{index}: ": the device's name and host API.
// Indices shift when devices come and go; this part stays.
[[nodiscard]] std::string_view label_without_index(std::string_view label) noexcept;
// Whether two labels name the same device, whatever their indices.
[[nodiscard]] bool same_device(std::string_view label, std::string_view other) noexcept;
// The index of the device that `label` names in a list (hostapi_names[i]
// for devices[i]): the label's own index while the device there is the one
// named, else the first device of that name and host API; absent when none is.
[[nodiscard]] std::optional<int> find_device(const std::vector<DeviceInfo>& devices,
                                             const std::vector<std::string>& hostapi_names, std::string_view label);
// The same in PortAudio's current device list, which it does not re-read.
[[nodiscard]] std::optional<int> find_device(std::string_view label);

// Whether a device's name looks like a virtual cable's ("cable" in any case):
// what players play into, never an output of the program's own.
[[nodiscard]] bool looks_like_cable(std::string_view name);

// The device name in a label: the label without its index and host API.
[[nodiscard]] std::string_view device_name_of_label(std::string_view label) noexcept;

// Whether recording the input device hears what playing to the output device
// plays, so that a route from one to the other feeds the program its own
// output: an echo that repeats every look-ahead and never dies away. That is
// one device whose inputs monitor its own output (`one_device`, with that
// device's `monitors_output`), an input named as the output's monitor
// ("Monitor of Speakers" for "Speakers", Wine's MME devices on a PulseAudio
// server, the name cut to MME's 31 characters), or the loopback of the
// output's sound card ("Stereo Mix (Realtek Audio)" for "Speakers (Realtek
// Audio)" on Windows).
[[nodiscard]] bool input_records_output(std::string_view input_name, std::string_view output_name, bool one_device,
                                        bool monitors_output);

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
