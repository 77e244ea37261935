/*
 * Turns a list of audio devices into the input and output choices of a window, decides which are
 * preselected, and words the messages about routes and playback protection. route_devices labels
 * the devices, build_route_maps indexes those labels, and the choosing functions read the
 * resulting RouteMaps without changing it. A device's index is its position in the list, so maps,
 * labels and indices belong to one reading of that list; find_route_again carries a picked route
 * over to a newer one. choose_input and outputs_for_input may keep an earlier pick that
 * route_indices then refuses, so route_indices decides whether a route may be used. Apart from one
 * constant empty list, no state is kept between calls.
 */
#include "ui/routing.h"

#include <algorithm>
#include <iterator>
#include <stdexcept>
#include <string_view>

#include "desktop/virtual_cable.h"
#include "dsp/constants.h"
#include "ui/workflow.h"

namespace hushkeel {

namespace {

// The match is case-sensitive: "CABLE" is not found in "Virtual Cable".
bool contains(std::string_view label, std::string_view text) { return label.find(text) != std::string_view::npos; }

// The offered label that names the same device as `label`: the label itself,
// else one under another index.
const std::string* offered(const std::vector<std::string>& labels, const std::string& label) {
    // An empty label means nothing was picked, so it must not reach same_device and match some
    // device.
    if (label.empty()) {
        return nullptr;
    }
    // The exact label is tried over the whole list first, so that with two devices of one name the
    // picked one wins over its twin under another index.
    if (const auto same = std::find(labels.begin(), labels.end(), label); same != labels.end()) {
        // The pointer refers into `labels`, so it is valid only while that list lives unchanged.
        return &*same;
    }
    const auto moved =
        std::find_if(labels.begin(), labels.end(), [&](const std::string& other) { return same_device(other, label); });
    return moved == labels.end() ? nullptr : &*moved;
}

// "to "Speakers"", or the output picked when the user's default is unknown.
std::string to_output(std::string_view output_name) {
    return output_name.empty() ? std::string("to the output below") : "to \"" + std::string(output_name) + "\"";
}

// "7: " for device 7: the label of the device at that index begins with it.
std::string index_prefix(int index) { return std::to_string(index) + ": "; }

template <class Test>
const std::string* first_label(const std::vector<std::string>& labels, Test test) {
    // The first match in list order wins, and as in offered the result points into `labels`.
    const auto found = std::find_if(labels.begin(), labels.end(), test);
    return found == labels.end() ? nullptr : &*found;
}

// The inputs in the order they are preferred: the cable at its usual index on
// MME, the cable on MME, the cable anywhere, the program's virtual cable, then
// the others; each group in list order.
std::vector<std::string> inputs_by_preference(const std::vector<std::string>& input_names) {
    // The colon in the prefix keeps indices apart: "1: " does not match a label that begins with
    // "12: ".
    const std::string usual = index_prefix(DEFAULT_INPUT_DEVICE_INDEX);
    const auto cable_on_mme = [](std::string_view label) {
        return contains(label, "CABLE Output") && contains(label, "(MME)");
    };
    // A lower rank is preferred. The tests run from narrowest to widest, since a cable on MME at
    // the usual index would also pass the next two; moving a wider test up would hide the narrower
    // ones.
    const auto rank = [&](std::string_view label) {
        if (label.starts_with(usual) && cable_on_mme(label)) {
            return 0;
        }
        if (cable_on_mme(label)) {
            return 1;
        }
        if (contains(label, "CABLE Output")) {
            return 2;
        }
        return contains(label, VIRTUAL_CABLE_NAME) ? 3 : 4;
    };
    std::vector<std::string> order = input_names;
    // The sort has to be stable, because labels of equal rank must stay in device order; two plain
    // microphones, both rank 4, keep their places.
    std::stable_sort(order.begin(), order.end(),
                     [&](const std::string& a, const std::string& b) { return rank(a) < rank(b); });
    return order;
}

// The outputs offered on the host API of an input; none for a label that is
// not an offered input.
const std::vector<std::string>& outputs_on_hostapi_of(const RouteMaps& maps, const std::string& input_label) {
    // The function returns a reference, so the empty result needs an object that outlives the
    // call. The other results refer into `maps` and live only as long as it does.
    static const std::vector<std::string> none;
    const auto input = maps.input_map.find(input_label);
    if (input == maps.input_map.end()) {
        return none;
    }
    const auto outputs = maps.outputs_by_hostapi.find(maps.devices.at(static_cast<std::size_t>(input->second)).hostapi);
    return outputs == maps.outputs_by_hostapi.end() ? none : outputs->second;
}

}  // namespace

// A device's position i becomes the index in its label, so `devices` must be passed whole and in
// order: leaving one out would renumber those after it. hostapi_names needs an entry for each
// device, or at() throws std::out_of_range.
std::vector<RouteDevice> route_devices(const std::vector<DeviceInfo>& devices,
                                       const std::vector<std::string>& hostapi_names,
                                       const HostApiProfile& profile) {
    std::vector<RouteDevice> routes;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const DeviceInfo& device = devices[i];
        const std::string& hostapi = hostapi_names.at(i);
        routes.push_back({format_device(static_cast<int>(i), device, hostapi), device.hostapi,
                          is_user_input_device(device, hostapi, profile),
                          is_user_output_device(device, hostapi, profile), device.monitors_output});
    }
    return routes;
}

// Every device is kept in `devices`, offered or not, so that an index from either map can be used
// there directly. A device that is both input and output enters both sides under one index, which
// is how records_output recognises it. Labels must be unique, since a repeated one would overwrite
// the earlier index in the map; the index at the front of each label ensures that.
RouteMaps build_route_maps(const std::vector<RouteDevice>& devices) {
    RouteMaps maps;
    maps.devices = devices;
    for (std::size_t i = 0; i < devices.size(); ++i) {
        const RouteDevice& device = devices[i];
        const int index = static_cast<int>(i);
        if (device.input) {
            maps.input_map[device.label] = index;
            maps.input_names.push_back(device.label);
        }
        if (device.output) {
            maps.output_map[device.label] = index;
            // operator[] creates the list at a host API's first output, so a host API without
            // outputs has no entry and outputs_on_hostapi_of must allow for that.
            maps.outputs_by_hostapi[device.hostapi].push_back(device.label);
        }
    }
    return maps;
}

std::string preferred_input(const std::vector<std::string>& input_names) {
    const std::vector<std::string> order = inputs_by_preference(input_names);
    return order.empty() ? std::string() : order.front();
}

// Passes both device names to input_records_output, along with whether the two labels share one
// index. The monitors_output flag counts only for a shared index, because it says that a device's
// inputs carry its own output and nothing about other devices.
bool records_output(const RouteMaps& maps, const std::string& input_label, const std::string& output_label) {
    const auto input = maps.input_map.find(input_label);
    const auto output = maps.output_map.find(output_label);
    if (input == maps.input_map.end() || output == maps.output_map.end()) {
        return false;
    }
    const bool one_device = input->second == output->second;
    return input_records_output(device_name_of_label(input_label), device_name_of_label(output_label), one_device,
                                one_device && maps.devices.at(static_cast<std::size_t>(input->second)).monitors_output);
}

std::string records_own_output_message(std::string_view input_label, std::string_view output_label) {
#ifdef _WIN32
    constexpr std::string_view instead = "Pick the virtual cable's \"CABLE Output\" (VB-CABLE) as the input";
#else
    constexpr std::string_view instead =
        "Pick \"Hushkeel Cable\" as the input (Protect all playback or Create virtual cable makes it)";
#endif
    return "The input \"" + std::string(input_label) + "\" records what the output \"" + std::string(output_label) +
           "\" plays: Hushkeel would hear itself and repeat every sound without end. " + std::string(instead) +
           ", or another output.";
}

bool label_names_virtual_cable(std::string_view label) { return contains(label, VIRTUAL_CABLE_NAME); }

bool offers_virtual_cable(const RouteMaps& maps) {
    // none_of is true for an empty list, so without this check a list with no devices at all would
    // also lead to the offer. With outputs but no inputs the offer is still made.
    const bool devices_offered = !maps.input_names.empty() || !maps.output_map.empty();
    return devices_offered && std::none_of(maps.input_names.begin(), maps.input_names.end(),
                                           [](const std::string& label) { return looks_like_cable(label_without_index(label)); });
}

// Works through three stages and returns at the first hit: the usual index, the keywords, then
// whatever comes first.
std::string preferred_output(const std::vector<std::string>& offered_labels) {
    const std::string usual = index_prefix(DEFAULT_OUTPUT_DEVICE_INDEX);
    if (const auto* found = first_label(offered_labels, [&](const std::string& label) {
            return label.starts_with(usual) && contains(label, "Speakers");
        })) {
        return *found;
    }
    // The keyword is the outer loop, so its order outweighs list order: from "3: Headphones" and
    // "5: Speakers" the result is "5: Speakers". Labels with "CABLE" are passed over, since
    // playing into the cable would not reach the listener.
    for (const std::string_view keyword : {"Speakers", "Headphones", "Realtek"}) {
        if (const auto* found = first_label(offered_labels, [&](const std::string& label) {
                return contains(label, keyword) && !contains(label, "CABLE");
            })) {
            return *found;
        }
    }
    // This last resort has no cable test, so a list that holds only a cable output yields that
    // cable.
    return offered_labels.empty() ? std::string() : offered_labels.front();
}

// A previous input that is still offered is returned without asking records_output, so a refresh
// does not change the user's pick. Only a fresh choice is tested against the output it would get.
std::string choose_input(const RouteMaps& maps, const std::string& previous, const std::string& current_output) {
    if (const std::string* still_offered = offered(maps.input_names, previous)) {
        return *still_offered;
    }
    for (const std::string& input : inputs_by_preference(maps.input_names)) {
        // Outputs are looked up anew for each candidate, because inputs on different host APIs are
        // offered different outputs and the current output may exist for one and not another.
        const std::vector<std::string>& outputs = outputs_on_hostapi_of(maps, input);
        const std::string* current = offered(outputs, current_output);
        // With no outputs on the host API, preferred_output gives an empty label, records_output
        // is false for it, and the input is accepted.
        if (!records_output(maps, input, current != nullptr ? *current : preferred_output(outputs))) {
            return input;
        }
    }
    // Reached when there are no inputs or each one would record its output; an empty choice is
    // better than preselecting a feedback loop.
    return {};
}

OutputChoice outputs_for_input(const RouteMaps& maps, const std::string& input_text,
                               const std::string& current_output, const std::string& preferred_previous_output) {
    const auto input = maps.input_map.find(input_text);
    if (input == maps.input_map.end()) {
        return {};
    }
    OutputChoice choice;
    choice.offered = outputs_on_hostapi_of(maps, input_text);
    // Both earlier picks are matched through offered, so the text becomes the label as it reads
    // now: "4: Speakers (MME)" may come back as "5: Speakers (MME)". Neither is tested with
    // records_output.
    if (const std::string* current = offered(choice.offered, current_output)) {
        choice.text = *current;
    } else if (const std::string* previous = offered(choice.offered, preferred_previous_output)) {
        choice.text = *previous;
    } else {
        // Filtering comes before preferred_output, so that a recorded output is not picked while
        // another remains. If none remains, preferred_output gets an empty list and the text stays
        // empty.
        std::vector<std::string> not_recorded;
        std::copy_if(choice.offered.begin(), choice.offered.end(), std::back_inserter(not_recorded),
                     [&](const std::string& output) { return !records_output(maps, input_text, output); });
        choice.text = preferred_output(not_recorded);
    }
    return choice;
}

// The labels are checked first because records_output also answers false for an unknown label,
// which must not pass for a usable route.
RouteIndices route_indices(const RouteMaps& maps, const std::string& input_text, const std::string& output_text) {
    const auto input = maps.input_map.find(input_text);
    const auto output = maps.output_map.find(output_text);
    if (input == maps.input_map.end() || output == maps.output_map.end()) {
        throw std::invalid_argument("Choose both an input and an output device.");
    }
    if (records_output(maps, input_text, output_text)) {
        throw std::invalid_argument(records_own_output_message(input_text, output_text));
    }
    return {input->second, output->second};
}

Route find_route_again(const RouteMaps& maps, const std::string& input_label, const std::string& output_label) {
    // The same label if it is still offered; else, of the devices with its
    // name and host API, the first in the list.
    const auto find_again = [&](const std::map<std::string, int>& labels, const std::string& picked) {
        if (labels.contains(picked)) {
            return picked;
        }
        // Points at a key of the map, which stays in place while the loop runs; the label is
        // copied on return.
        const std::string* best = nullptr;
        int best_index = 0;
        // The map is sorted by text, where "10: " comes before "2: ", so the first match need not
        // be the first device. The index is compared as a number to find it.
        for (const auto& [label, index] : labels) {
            if (same_device(label, picked) && (best == nullptr || index < best_index)) {
                best = &label;
                best_index = index;
            }
        }
        return best == nullptr ? std::string() : *best;
    };
    Route route{find_again(maps.input_map, input_label), find_again(maps.output_map, output_label), {}};
    // A label not found again is empty here, which route_indices rejects with its exception, so a
    // Route is returned only with both devices present and no feedback between them.
    route.indices = route_indices(maps, route.input_label, route.output_label);
    return route;
}

int output_index(const RouteMaps& maps, const std::string& output_text) {
    const auto output = maps.output_map.find(output_text);
    if (output == maps.output_map.end()) {
        throw std::invalid_argument("Choose an output device first.");
    }
    return output->second;
}

std::string_view test_button_text(std::string_view input_label) {
#ifdef _WIN32
    // The parameter is used only on the other platforms; the cast avoids an unused-parameter
    // warning here.
    static_cast<void>(input_label);
    return "Test VB-CABLE Output";
#else
    return label_names_virtual_cable(input_label) ? "Test Hushkeel Cable" : "Test Output";
#endif
}

std::string output_named(const RouteMaps& maps, std::string_view device_name) {
    for (const auto& [label, index] : maps.output_map) {
        // The whole device name must be equal, not just part of it. If several outputs share the
        // name, the first in the map's text order is returned, so "10: " comes before "2: ".
        if (!device_name.empty() && device_name_of_label(label) == device_name) {
            return label;
        }
    }
    return {};
}

std::string protecting_help(std::string_view output_name, int unmoved_streams, int seconds) {
    return "All playback now goes through \"" + std::string(VIRTUAL_CABLE_NAME) + "\" " + to_output(output_name) +
           ", and Hushkeel calibrates on it for " + std::to_string(seconds) +
           " seconds: play normal audio. Stop protecting all playback (or closing Hushkeel) gives the desktop its "
           "default output back." +
           unmoved_streams_note(unmoved_streams);
}

std::string unmoved_streams_note(int unmoved_streams) {
    // Zero and negative counts both give an empty text, so callers can append the result
    // unconditionally. Otherwise it begins with a space to follow the sentence before it.
    if (unmoved_streams <= 0) {
        return {};
    }
    return " " + std::to_string(unmoved_streams) +
           (unmoved_streams == 1 ? " stream could not be moved into the cable: move it with pavucontrol."
                                 : " streams could not be moved into the cable: move them with pavucontrol.");
}

std::string stopped_protecting_help(std::string_view output_name) {
    // Starts with a capital because it opens the message; the similar clauses in
    // protection_given_back_help and protection_left_help follow a colon and start in lower case.
    const std::string back = output_name.empty() ? std::string("The desktop has its default output back")
                                                 : "\"" + std::string(output_name) + "\" is the default output again";
    return back + " and plays the desktop directly: Hushkeel no longer protects all playback. Click Protect all "
                  "playback to protect it again.";
}

std::string protection_event(std::string_view event, std::string_view reason) {
    // The reason passes through without_full_stop because it sits inside parentheses, in the
    // middle of a longer sentence.
    return std::string(event) + " (" + std::string(without_full_stop(reason)) + ")";
}

std::string protection_restarted_help(std::string_view event, std::string_view output_name) {
    // `event` is followed by a colon, so it should come without a full stop; the text
    // protection_event builds, ending in ")", fits.
    return std::string(event) + ": all playback goes on through \"" + std::string(VIRTUAL_CABLE_NAME) + "\" " +
           to_output(output_name) + ", and the audio started again unarmed. Click Start Calibration to calibrate and "
           "arm again.";
}

std::string protection_given_back_help(std::string_view failure, std::string_view output_name) {
    const std::string back = output_name.empty() ? std::string("the desktop has its default output back")
                                                 : "\"" + std::string(output_name) + "\" is the default output again";
    return "The audio did not start again on \"" + std::string(VIRTUAL_CABLE_NAME) + "\" (" +
           std::string(without_full_stop(failure)) + "), so Hushkeel stopped protecting all playback: " + back +
           " and plays the desktop directly. Click Protect all playback to try again.";
}

std::string protection_kept_help(std::string_view why, std::string_view output_name) {
    // `why` is placed before a new sentence, so it must bring its own full stop, unlike `event` in
    // protection_restarted_help.
    return std::string(why) + " The audio server did not answer to give the desktop its default output back: click "
           "Stop protecting all playback once it answers, or pick " +
           (output_name.empty() ? std::string("your speakers") : "\"" + std::string(output_name) + "\"") +
           " as the default output in the sound settings.";
}

std::string protection_left_help(std::string_view input_name, std::string_view output_name) {
    const std::string back = output_name.empty() ? std::string("the desktop has its default output back")
                                                 : "\"" + std::string(output_name) + "\" is the default output again";
    return "Hushkeel now records \"" + std::string(input_name) + "\", not \"" + std::string(VIRTUAL_CABLE_NAME) +
           "\", so it stopped protecting all playback: " + back + ". Click Start Calibration to calibrate on the new "
           "route.";
}

std::string recovered_help(std::string_view output_name) {
    // The name is quoted as given, with no other wording for an empty one, so the caller must have
    // a name to pass.
    return "Hushkeel ended without closing while it protected all playback: \"" + std::string(output_name) +
           "\" is the default output again.";
}

}  // namespace hushkeel
