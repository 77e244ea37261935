// Which input and output devices the window offers, and which it preselects.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "audio/device_catalogue.h"

namespace hushkeel {

// One device of the list with the catalogue's verdicts already applied.
struct RouteDevice {
    std::string label;  // "{index}: {name} ({hostapi})"
    int hostapi = 0;
    bool input = false;   // offered as an input
    bool output = false;  // offered as an output
    // Its input channels monitor its own output (DeviceInfo::monitors_output).
    bool monitors_output = false;
};

// The catalogue's labels and verdicts for a device list, given each device's
// host API name (hostapi_names[i] for devices[i]).
[[nodiscard]] std::vector<RouteDevice> route_devices(const std::vector<DeviceInfo>& devices,
                                                     const std::vector<std::string>& hostapi_names,
                                                     const HostApiProfile& profile);

// The route choices of one device list; a device's index is its place in the list.
struct RouteMaps {
    std::vector<std::string> input_names;  // in device order
    std::map<std::string, int> input_map;
    std::map<std::string, int> output_map;
    std::map<int, std::vector<std::string>> outputs_by_hostapi;  // output labels in device order
    std::vector<RouteDevice> devices;                             // by index
};

[[nodiscard]] RouteMaps build_route_maps(const std::vector<RouteDevice>& devices);

// The input to preselect from a non-empty list: the cable at its usual index on
// MME, else the cable on MME, else the cable anywhere, else the virtual cable
// the program makes on Linux, else the first label.
[[nodiscard]] std::string preferred_input(const std::vector<std::string>& input_names);

// Whether the input records what the output plays (input_records_output):
// a route between them would feed the program its own output. False for a
// label that is not offered.
[[nodiscard]] bool records_output(const RouteMaps& maps, const std::string& input_label,
                                  const std::string& output_label);

// The failure of a route whose input records its output: names both and
// says what to pick instead.
[[nodiscard]] std::string records_own_output_message(std::string_view input_label, std::string_view output_label);

// Whether a label names the virtual cable the program makes on Linux.
[[nodiscard]] bool label_names_virtual_cable(std::string_view label);

// Whether the program offers to make its virtual cable: devices are offered,
// yet no input looks like a cable ("cable" in any case).
[[nodiscard]] bool offers_virtual_cable(const RouteMaps& maps);

// The output to preselect among offered labels: the speakers at their usual
// index, else the first speakers, headphones or Realtek device that is not the
// cable, else the first label; empty when nothing is offered.
[[nodiscard]] std::string preferred_output(const std::vector<std::string>& offered);

// The input combo box's text after a refresh: the previous input while it is
// still offered, also under another index (devices that came or went shift
// the indices); else the first input in the order of preferred_input that
// does not record the output it would be given (the current output while
// offered for it, else its preferred output); else empty.
[[nodiscard]] std::string choose_input(const RouteMaps& maps, const std::string& previous,
                                       const std::string& current_output);

struct OutputChoice {
    std::vector<std::string> offered;
    std::string text;
};

// The outputs offered for an input (those on its host API) and the one shown:
// the current text while offered, else the preferred previous output while
// offered, else the preferred output of those the input does not record
// (empty when it records them all); a device offered under another index
// counts as offered. An unknown input offers nothing.
[[nodiscard]] OutputChoice outputs_for_input(const RouteMaps& maps, const std::string& input_text,
                                             const std::string& current_output,
                                             const std::string& preferred_previous_output);

// The two device indices of a route, or the failure "Choose both an input and
// an output device." (std::invalid_argument) when either label is not offered,
// or records_own_output_message when the input records the output.
struct RouteIndices {
    int input = 0;
    int output = 0;
};
[[nodiscard]] RouteIndices route_indices(const RouteMaps& maps, const std::string& input_text,
                                         const std::string& output_text);

// The route the two picked labels name in a device list read anew (after
// a backend refresh), which may number the devices differently: each device
// is found again by its name and host API, the label without its index.
// Throws the failure of route_indices when either is no longer offered.
struct Route {
    std::string input_label;
    std::string output_label;
    RouteIndices indices;
};
[[nodiscard]] Route find_route_again(const RouteMaps& maps, const std::string& input_label,
                                     const std::string& output_label);

// The output device index, or the failure "Choose an output device first.".
[[nodiscard]] int output_index(const RouteMaps& maps, const std::string& output_text);

// The test tone's button: on Windows "Test VB-CABLE Output"; elsewhere named
// after what it tests, "Test Hushkeel Cable" while the program's cable is the
// input, else "Test Output".
[[nodiscard]] std::string_view test_button_text(std::string_view input_label);

// The output offered under a device name (an output the device lists call
// so), empty when none is.
[[nodiscard]] std::string output_named(const RouteMaps& maps, std::string_view device_name);

// The help line once all playback is protected and the audio calibrates on
// it for `seconds`: where the sound goes, how to give it back, and how many
// streams that played could not be moved into the cable.
[[nodiscard]] std::string protecting_help(std::string_view output_name, int unmoved_streams, int seconds);
// What the countdown's help line adds while streams could not be moved into
// the cable; empty when all were.
[[nodiscard]] std::string unmoved_streams_note(int unmoved_streams);
// The help line once protection stopped and gave the default output back.
[[nodiscard]] std::string stopped_protecting_help(std::string_view output_name);
// What happened to the audio, with the reason: "The new route did not start (...)".
[[nodiscard]] std::string protection_event(std::string_view event, std::string_view reason);
// The help line after the audio stopped while all playback was protected
// (`event` says why) and started again on the cable to `output_name`.
[[nodiscard]] std::string protection_restarted_help(std::string_view event, std::string_view output_name);
// The help line when the audio could not start again on the cable while all
// playback was protected, so that the default output was given back.
[[nodiscard]] std::string protection_given_back_help(std::string_view failure, std::string_view output_name);
// The help line when protection was to end (`why`: its own sentence) and
// the audio server did not answer to give the default output back.
[[nodiscard]] std::string protection_kept_help(std::string_view why, std::string_view output_name);
// The help line when an input other than the cable was picked while all
// playback was protected, so that the default output was given back.
[[nodiscard]] std::string protection_left_help(std::string_view input_name, std::string_view output_name);
// The help line after a start that gave back the default output a run that
// did not close left to the cable.
[[nodiscard]] std::string recovered_help(std::string_view output_name);

}  // namespace hushkeel
