/*
 * Holds the routing code to its choices: which input and output are preselected, which outputs are
 * offered beside an input, how a device picked earlier is found again in a renumbered list, and
 * what the window says about it. The routing tests build a RouteMaps from a hand-written device
 * list with build_route_maps, pass it to a choosing or lookup function and compare whole labels.
 * Where a test begins with DeviceInfo, route_devices runs first, so the labels themselves are
 * results too. An input is chosen before its outputs, because outputs_for_input takes the chosen
 * input. The tests share no state and can run in any order.
 */
#include "ui/routing.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace hushkeel {
namespace {

// These numbers are the keys of outputs_by_hostapi. The tests tie them to labels by hand: nothing
// here derives the number from the name in a label, so a WASAPI device needs both.
constexpr int MME = 0;
constexpr int WASAPI = 1;

// The default argument puts the "(JACK)" labels on host API 0 too, which is enough wherever a list
// needs only one host API. The last field of RouteDevice stays at its default; rows that need it
// set spell out all five fields.
RouteDevice in(std::string label, int hostapi = MME) { return {std::move(label), hostapi, true, false}; }
RouteDevice out(std::string label, int hostapi = MME) { return {std::move(label), hostapi, false, true}; }

// The rules are tried one after another over the whole list, so a late label passing an early rule
// beats an earlier label passing a later one. The rows fix the order: CABLE Output on MME at index
// 2, then on MME at another index, then on another host API, then Hushkeel Cable, then simply the
// first label.
TEST(PreferredInput, FirstRuleThatAnyLabelPasses) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::string expected;
    };
    // Example: of "2: CABLE Output (Windows WASAPI)" and "9: CABLE Output (MME)", the first has
    // the index without MME and the second has MME without the index, so the index rule passes
    // neither and the next rule takes 9. In the case-sensitive row, "2: cable output (MME)" has
    // the index and MME and still loses, so that rule needs the cable's exact spelling as well.
    const std::vector<Case> cases{
        {"cable at index 2 on MME",
         {"1: Microphone (Realtek Audio) (MME)", "2: CABLE Output (Virtual Cable) (MME)"},
         "2: CABLE Output (Virtual Cable) (MME)"},
        {"cable on MME at another index",
         {"1: Microphone (Realtek Audio) (MME)", "5: CABLE Output (Virtual Cable) (MME)"},
         "5: CABLE Output (Virtual Cable) (MME)"},
        {"index rule beats an earlier cable on MME",
         {"0: CABLE Output (Virtual Cable) (MME)", "2: CABLE Output (Virtual Cable) (MME)"},
         "2: CABLE Output (Virtual Cable) (MME)"},
        {"index 2 without MME loses to a cable on MME",
         {"2: CABLE Output (Windows WASAPI)", "9: CABLE Output (MME)"}, "9: CABLE Output (MME)"},
        {"cable anywhere", {"1: Microphone (JACK)", "4: CABLE Output (JACK)"}, "4: CABLE Output (JACK)"},
        {"the cable the program makes",
         {"1: Speakers (JACK)", "4: Hushkeel Cable (JACK)", "5: Mono (JACK)"}, "4: Hushkeel Cable (JACK)"},
        {"a VB-CABLE before the program's cable",
         {"1: Hushkeel Cable (JACK)", "4: CABLE Output (JACK)"}, "4: CABLE Output (JACK)"},
        {"index 20 is not index 2", {"1: Microphone (MME)", "20: Line In (MME)"}, "1: Microphone (MME)"},
        {"matching is case-sensitive", {"1: Line (MME)", "2: cable output (MME)"}, "1: Line (MME)"},
        {"otherwise the first label", {"3: Microphone (MME)", "4: Line In (MME)"}, "3: Microphone (MME)"},
    };
    // EXPECT lets the loop go on after a failed row, so one run reports all the failing rows, each
    // with its `what` text.
    for (const Case& c : cases) {
        EXPECT_EQ(preferred_input(c.names), c.expected) << c.what;
    }
}

// The order expected is Speakers at index 7, the first Speakers, Headphones, Realtek, then the
// first label offered, and an empty string when nothing is offered. The keyword rules pass over
// labels naming the cable, but the index rule does not: "2: Speakers (CABLE Audio)" is skipped,
// while "7: Speakers (CABLE)" wins over ordinary speakers at 3.
TEST(PreferredOutput, FirstRuleThatAnyLabelPasses) {
    struct Case {
        const char* what;
        std::vector<std::string> offered;
        std::string expected;
    };
    // Real labels can hold two keywords, as "Speakers (Realtek Audio)" does, so the order of the
    // rules matters. With "5: Realtek Digital Output" in front of "6: Headphones", 6 is chosen
    // although 5 comes first, because the whole list is searched for Headphones before Realtek
    // counts.
    const std::vector<Case> cases{
        {"speakers at index 7",
         {"4: Headphones (USB Audio) (MME)", "7: Speakers (Realtek Audio) (MME)"},
         "7: Speakers (Realtek Audio) (MME)"},
        {"first speakers without index 7",
         {"4: Headphones (USB Audio) (MME)", "3: Speakers (USB Audio) (MME)", "8: Speakers (Realtek Audio) (MME)"},
         "3: Speakers (USB Audio) (MME)"},
        {"headphones before a Realtek-only label",
         {"5: Realtek Digital Output (Realtek Audio) (MME)", "6: Headphones (USB Audio) (MME)"},
         "6: Headphones (USB Audio) (MME)"},
        {"Realtek when nothing else", {"1: Digital (MME)", "5: Realtek Digital Output (MME)"},
         "5: Realtek Digital Output (MME)"},
        {"a keyword label naming the cable is skipped",
         {"2: Speakers (CABLE Audio) (MME)", "3: Headphones (USB) (MME)"}, "3: Headphones (USB) (MME)"},
        {"index 7 wins even when naming the cable",
         {"3: Speakers (USB) (MME)", "7: Speakers (CABLE) (MME)"}, "7: Speakers (CABLE) (MME)"},
        {"index 7 without speakers does not count",
         {"7: Headphones (MME)", "9: Speakers (MME)"}, "9: Speakers (MME)"},
        {"first offered label otherwise", {"1: Digital Audio (MME)", "2: Monitor (MME)"}, "1: Digital Audio (MME)"},
        {"nothing offered", {}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(preferred_output(c.offered), c.expected) << c.what;
    }
}

TEST(RouteMaps, DeviceInBothDirectionsStandsInBothMapsAndOutputsGroupByHostApi) {
    // The third device has both direction flags set and the last one leaves them out, so it is
    // neither input nor output. The labels are numbered by their place in the list, which is why
    // the maps are expected to give 2 for the third.
    const RouteMaps maps = build_route_maps({in("0: Microphone (MME)"), out("1: Speakers (MME)"),
                                             {"2: Speakers and Mic (MME)", MME, true, true},
                                             out("3: Speakers (Windows WASAPI)", WASAPI), {"4: Ignored", MME}});
    // Comparing vectors checks the order as well as the content: names must stay in the order of
    // the device list, since the preference rules fall back to the first one.
    EXPECT_EQ(maps.input_names, (std::vector<std::string>{"0: Microphone (MME)", "2: Speakers and Mic (MME)"}));
    EXPECT_EQ(maps.input_map.at("2: Speakers and Mic (MME)"), 2);
    EXPECT_EQ(maps.output_map.at("2: Speakers and Mic (MME)"), 2);
    EXPECT_EQ(maps.outputs_by_hostapi.at(MME),
              (std::vector<std::string>{"1: Speakers (MME)", "2: Speakers and Mic (MME)"}));
    EXPECT_EQ(maps.outputs_by_hostapi.at(WASAPI), (std::vector<std::string>{"3: Speakers (Windows WASAPI)"}));
    EXPECT_FALSE(maps.input_map.contains("4: Ignored"));
    EXPECT_FALSE(maps.output_map.contains("4: Ignored"));
}

// The input's host API decides what is offered. The text then comes from the current output, the
// previous one or preferred_output, in that order, and the first two count only while they are
// offered.
TEST(OutputsForInput, OffersTheInputsHostApiAndKeepsWhatIsStillOffered) {
    const RouteMaps maps = build_route_maps({in("0: Microphone (MME)"), in("1: Line (WASAPI)", WASAPI),
                                             out("2: Headphones (MME)"), out("3: Speakers (WASAPI)", WASAPI),
                                             out("4: Speakers (MME)")});
    struct Case {
        const char* what;
        std::string input;
        std::string current;
        std::string previous;
        std::vector<std::string> offered;
        std::string text;
    };
    // In the second row the current output is on WASAPI, so it is not offered beside an MME input,
    // and the previous "2: Headphones (MME)" is taken although preferred_output would pick "4:
    // Speakers (MME)". An unknown input has no host API to go by, so even an output that still
    // exists is neither offered nor kept.
    const std::vector<Case> cases{
        {"current output stays", "0: Microphone (MME)", "2: Headphones (MME)", "4: Speakers (MME)",
         {"2: Headphones (MME)", "4: Speakers (MME)"}, "2: Headphones (MME)"},
        {"previous output when the current is not offered", "0: Microphone (MME)", "3: Speakers (WASAPI)",
         "2: Headphones (MME)", {"2: Headphones (MME)", "4: Speakers (MME)"}, "2: Headphones (MME)"},
        {"preferred output otherwise", "0: Microphone (MME)", "", "", {"2: Headphones (MME)", "4: Speakers (MME)"},
         "4: Speakers (MME)"},
        {"other host API", "1: Line (WASAPI)", "4: Speakers (MME)", "", {"3: Speakers (WASAPI)"},
         "3: Speakers (WASAPI)"},
        {"unknown input offers nothing", "9: Gone (MME)", "4: Speakers (MME)", "4: Speakers (MME)", {}, ""},
        {"empty input offers nothing", "", "", "", {}, ""},
    };
    for (const Case& c : cases) {
        const OutputChoice choice = outputs_for_input(maps, c.input, c.current, c.previous);
        EXPECT_EQ(choice.offered, c.offered) << c.what;
        EXPECT_EQ(choice.text, c.text) << c.what;
    }
}

// Here the input is known but its host API has no outputs. The MME speakers must not be offered in
// their place, and the lookup has to end in an empty choice instead of a failure.
TEST(OutputsForInput, HostApiWithoutOutputsOffersNothing) {
    const RouteMaps maps = build_route_maps({in("0: Line (WASAPI)", WASAPI), out("1: Speakers (MME)")});
    const OutputChoice choice = outputs_for_input(maps, "0: Line (WASAPI)", "", "");
    EXPECT_TRUE(choice.offered.empty());
    EXPECT_EQ(choice.text, "");
}

// The maps hold no outputs and the callers pass an empty previous output, so choose_input has no
// output to steer clear of. What is left to see is how it keeps a label and when it falls back to
// preferred_input.
RouteMaps inputs_only(const std::vector<std::string>& labels) {
    std::vector<RouteDevice> devices;
    for (const std::string& label : labels) {
        devices.push_back(in(label));
    }
    return build_route_maps(devices);
}

// The previous input wins over the preferred cable as long as it is listed. Once it is gone, or
// when there was none, the preference decides. With no inputs at all the result is empty, even if
// a previous label is passed.
TEST(ChooseInput, KeepsThePreviousInputWhileOfferedEvenBesideThePreferredOne) {
    const RouteMaps maps = inputs_only({"1: Microphone (MME)", "2: CABLE Output (MME)"});
    EXPECT_EQ(choose_input(maps, "1: Microphone (MME)", ""), "1: Microphone (MME)");
    EXPECT_EQ(choose_input(maps, "3: Gone (MME)", ""), "2: CABLE Output (MME)");
    EXPECT_EQ(choose_input(maps, "", ""), "2: CABLE Output (MME)");
    EXPECT_EQ(choose_input(inputs_only({}), "1: Microphone (MME)", ""), "");
}

TEST(ChooseInput, KeepsThePreviousInputByNameWhenTheIndicesShift) {
    // A device that came before it moved the previous input from 3 to 4.
    const RouteMaps maps = inputs_only({"2: New Sink (JACK)", "3: CABLE Output (JACK)", "4: Speakers (JACK)"});
    // The number in front of the colon does not count as part of the name. Index 3 now belongs to
    // the cable, so looking up the old index would silently switch the device; name and host API
    // lead to 4 instead.
    EXPECT_EQ(choose_input(maps, "3: Speakers (JACK)", ""), "4: Speakers (JACK)");
    // The same name on another host API is another device.
    EXPECT_EQ(choose_input(maps, "3: Speakers (ALSA)", ""), "3: CABLE Output (JACK)");
    // Two of that name: the one at the previous index, else the first.
    const RouteMaps twins = inputs_only({"1: Speakers (JACK)", "2: Speakers (JACK)"});
    EXPECT_EQ(choose_input(twins, "2: Speakers (JACK)", ""), "2: Speakers (JACK)");
    EXPECT_EQ(choose_input(twins, "5: Speakers (JACK)", ""), "1: Speakers (JACK)");
}

// What a refresh preselects, from device lists as the catalogue reads them:
// never an input that records the output shown beside it.
TEST(Preselection, NeverPairsAnInputWithTheOutputItRecords) {
    // The host API's long name goes in and "(JACK)" is expected at the end of the labels, so the
    // rows also check that route_devices shortens it.
    const std::string jack = "JACK Audio Connection Kit";
    // A sink under PipeWire's JACK layer: playback ports and their monitor.
    const auto sink = [](const char* name) { return DeviceInfo{name, 0, 2, 2, false, true}; };
    // Two input channels and no output channels make a plain source. The "system" card below has 2
    // and 2 like a sink but leaves out the sink's last flag, and that flag alone lets the card
    // stand on both sides of a route where a sink may not.
    const auto source = [](const char* name) { return DeviceInfo{name, 0, 2, 0}; };
    struct Case {
        const char* what;
        std::vector<DeviceInfo> devices;
        std::string hostapi;
        HostApiProfile profile;
        std::string previous_input;
        std::string previous_output;
        std::string input;
        std::string output;
    };
    // Example with two sinks and no cable: the output would be "0: Speakers (JACK)", whose monitor
    // must not be the input, so the input becomes "1: Headphones (JACK)". If Headphones was the
    // output before, the pair turns around. The MME rows set no flag, so there the tie has to be
    // read from the names: "Monitor of Speakers" belongs to "Speakers", and "Stereo Mix (Realtek
    // Audio)" shares its card's name with "Speakers (Realtek Audio)".
    const std::vector<Case> cases{
        {"the test server with its cable",
         {sink("CABLE Output"), sink("Speakers"), sink("Headphones"), sink("Mono")}, jack, linux_profile(), "", "",
         "0: CABLE Output (JACK)", "1: Speakers (JACK)"},
        {"the program's cable", {sink("Speakers"), sink("Hushkeel Cable")}, jack, linux_profile(), "", "",
         "1: Hushkeel Cable (JACK)", "0: Speakers (JACK)"},
        {"no cable, one sink: nothing to record", {sink("Speakers")}, jack, linux_profile(), "", "", "", ""},
        {"no cable, a second sink: its monitor", {sink("Speakers"), sink("Headphones")}, jack, linux_profile(), "",
         "", "1: Headphones (JACK)", "0: Speakers (JACK)"},
        {"no cable, the second sink listed first", {sink("Headphones"), sink("Speakers")}, jack, linux_profile(),
         "", "", "0: Headphones (JACK)", "1: Speakers (JACK)"},
        {"no cable, a source", {sink("Speakers"), source("Microphone")}, jack, linux_profile(), "", "",
         "1: Microphone (JACK)", "0: Speakers (JACK)"},
        {"the output kept from before decides", {sink("Speakers"), sink("Headphones")}, jack, linux_profile(), "",
         "0: Headphones (JACK)", "0: Speakers (JACK)", "1: Headphones (JACK)"},
        {"the user's own pick stays, to be refused at start", {sink("Speakers"), sink("Headphones")}, jack,
         linux_profile(), "0: Speakers (JACK)", "0: Speakers (JACK)", "0: Speakers (JACK)", "0: Speakers (JACK)"},
        {"a real JACK server's card records its capture ports", {DeviceInfo{"system", 0, 2, 2}}, jack,
         linux_profile(), "", "", "0: system (JACK)", "0: system (JACK)"},
        {"Wine's MME devices with the cable",
         {source("Monitor of Speakers"), source("Monitor of CABLE Output"), DeviceInfo{"Speakers", 0, 0, 2},
          DeviceInfo{"CABLE Output", 0, 0, 2}},
         "MME", windows_profile(), "", "", "1: Monitor of CABLE Output (MME)", "2: Speakers (MME)"},
        {"Wine's MME devices without the cable", {source("Monitor of Speakers"), DeviceInfo{"Speakers", 0, 0, 2}},
         "MME", windows_profile(), "", "", "", ""},
        {"Windows' loopback of the speakers' card",
         {source("Stereo Mix (Realtek Audio)"), DeviceInfo{"Speakers (Realtek Audio)", 0, 0, 2}}, "MME",
         windows_profile(), "", "", "", ""},
    };
    for (const Case& c : cases) {
        // route_devices takes one host API name per device, in the same order, so the row's single
        // name is repeated to the length of the device list.
        const RouteMaps maps =
            build_route_maps(route_devices(c.devices, std::vector<std::string>(c.devices.size(), c.hostapi), c.profile));
        // The input is settled first, yet it depends on the output that will stand beside it. That
        // is why choose_input is given the previous output as well.
        const std::string input = choose_input(maps, c.previous_input, c.previous_output);
        EXPECT_EQ(input, c.input) << c.what;
        // The previous output is passed as the current one, the first to be tried. Where a row
        // expects an empty input, nothing is offered beside it, so its output is empty too.
        const OutputChoice output = outputs_for_input(maps, input, c.previous_output, "");
        EXPECT_EQ(output.text, c.output) << c.what;
    }
}

TEST(OutputsForInput, APickedInputIsNotGivenTheOutputItRecords) {
    // The fifth field marks a device whose input side records its own output, as a sink's monitor
    // does.
    const RouteMaps maps = build_route_maps({{"0: Speakers (JACK)", 0, true, true, true},
                                             {"1: Headphones (JACK)", 0, true, true, true},
                                             {"2: Mono (JACK)", 0, true, true, true}});
    // By preference alone the output would be "0: Speakers (JACK)", but the chosen input records
    // it, so the preference goes to the remaining outputs and finds Headphones. With Headphones as
    // the input, Speakers is free again.
    EXPECT_EQ(outputs_for_input(maps, "0: Speakers (JACK)", "", "").text, "1: Headphones (JACK)");
    EXPECT_EQ(outputs_for_input(maps, "1: Headphones (JACK)", "", "").text, "0: Speakers (JACK)");
    // The output the user picked stays; the start names the loop.
    EXPECT_EQ(outputs_for_input(maps, "0: Speakers (JACK)", "0: Speakers (JACK)", "").text, "0: Speakers (JACK)");
    EXPECT_EQ(outputs_for_input(maps, "0: Speakers (JACK)", "", "0: Speakers (JACK)").text, "0: Speakers (JACK)");
    // Only its own output offered: none is preselected.
    const RouteMaps alone = build_route_maps({{"0: Speakers (JACK)", 0, true, true, true}});
    const OutputChoice choice = outputs_for_input(alone, "0: Speakers (JACK)", "", "");
    // The input's own output stays in the offered list, so the user can still pick it; only the
    // preselected text is left empty.
    EXPECT_EQ(choice.offered, (std::vector<std::string>{"0: Speakers (JACK)"}));
    EXPECT_EQ(choice.text, "");
}

TEST(OutputsForInput, KeepsTheOutputByNameWhenTheIndicesShift) {
    // Each device is entered once as an input and once as an output, without the mark of a
    // monitor, so Mono may be paired with itself here.
    const RouteMaps maps = build_route_maps(
        {in("0: Mono (JACK)"), out("0: Mono (JACK)"), in("1: Speakers (JACK)"), out("1: Speakers (JACK)")});
    // "2: Mono (JACK)" is found again as "0: Mono (JACK)", whether it comes in as the current or
    // as the previous output. A name that is gone falls through to preferred_output, which takes
    // the speakers at 1.
    EXPECT_EQ(outputs_for_input(maps, "0: Mono (JACK)", "2: Mono (JACK)", "").text, "0: Mono (JACK)");
    EXPECT_EQ(outputs_for_input(maps, "0: Mono (JACK)", "", "5: Mono (JACK)").text, "0: Mono (JACK)");
    EXPECT_EQ(outputs_for_input(maps, "0: Mono (JACK)", "7: Gone (JACK)", "").text, "1: Speakers (JACK)");
}

// The offer needs at least one device, of either direction, and no input whose label contains
// "cable" in any case. This test is wider than the spelling preferred_input looks for, so "my
// virtual CABLE" is enough to withdraw the offer.
TEST(VirtualCableOffer, OfferedWhileDevicesAreButNoInputLooksLikeACable) {
    struct Case {
        const char* what;
        std::vector<RouteDevice> devices;
        bool offered;
    };
    const std::vector<Case> cases{
        {"a desktop without a cable", {in("0: Speakers (JACK)"), out("0: Speakers (JACK)")}, true},
        {"only an output", {out("0: Speakers (JACK)")}, true},
        {"VB-CABLE", {in("2: CABLE Output (VB-Audio Virtual Cable) (MME)"), out("7: Speakers (MME)")}, false},
        {"the program's own cable", {in("3: Hushkeel Cable (JACK)"), out("0: Speakers (JACK)")}, false},
        {"another cable, in any case", {in("5: my virtual CABLE (JACK)"), out("0: Speakers (JACK)")}, false},
        {"no devices: no server to make one in", {}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(offers_virtual_cable(build_route_maps(c.devices)), c.offered) << c.what;
    }
    // label_names_virtual_cable is the narrow check: it accepts the program's own cable and
    // refuses a VB-CABLE, although both withdraw the offer above.
    EXPECT_TRUE(label_names_virtual_cable("4: Hushkeel Cable (JACK)"));
    EXPECT_FALSE(label_names_virtual_cable("4: CABLE Output (JACK)"));
}

// The input label is looked up among the inputs and the output label among the outputs. A label
// that fails its lookup throws std::invalid_argument, whose text is meant for the user.
TEST(RouteIndices, LooksUpBothLabelsOrFailsWithTheRouteMessage) {
    const RouteMaps maps = build_route_maps({in("0: CABLE Output (MME)"), out("1: Speakers (MME)")});
    const RouteIndices route = route_indices(maps, "0: CABLE Output (MME)", "1: Speakers (MME)");
    EXPECT_EQ(route.input, 0);
    EXPECT_EQ(route.output, 1);
    EXPECT_EQ(output_index(maps, "1: Speakers (MME)"), 1);

    // Turns a call into the text of its std::invalid_argument, or "no failure" if it returns, so
    // that outcomes compare as strings. Another type of exception passes through and fails the
    // test.
    const auto message_of = [](const auto& call) {
        try {
            call();
        } catch (const std::invalid_argument& error) {
            return std::string(error.what());
        }
        return std::string("no failure");
    };
    const std::string both = "Choose both an input and an output device.";
    EXPECT_EQ(message_of([&] { (void)route_indices(maps, "", "1: Speakers (MME)"); }), both);
    EXPECT_EQ(message_of([&] { (void)route_indices(maps, "0: CABLE Output (MME)", ""); }), both);
    // Both labels exist but stand on the wrong sides. They must fail just like empty ones, which
    // shows that each side is searched in its own map.
    EXPECT_EQ(message_of([&] { (void)route_indices(maps, "1: Speakers (MME)", "0: CABLE Output (MME)"); }), both);
    EXPECT_EQ(message_of([&] { (void)output_index(maps, ""); }), "Choose an output device first.");

    // A route whose input records its output names both.
    const RouteMaps sinks = build_route_maps({{"0: Speakers (JACK)", 0, true, true, true},
                                              {"1: Headphones (JACK)", 0, true, true, true}});
    // Preselection keeps a looping pair that the user picked; route_indices is the place where it
    // is refused.
    const std::string loop = message_of([&] { (void)route_indices(sinks, "0: Speakers (JACK)", "0: Speakers (JACK)"); });
    EXPECT_EQ(loop, records_own_output_message("0: Speakers (JACK)", "0: Speakers (JACK)"));
    // The comparison above would still pass if the wording changed in records_own_output_message,
    // so part of the sentence is also checked literally.
    EXPECT_NE(loop.find("The input \"0: Speakers (JACK)\" records what the output \"0: Speakers (JACK)\" plays"),
              std::string::npos)
        << loop;
    EXPECT_EQ(route_indices(sinks, "1: Headphones (JACK)", "0: Speakers (JACK)").input, 1);
    // Finding a route again must not bring back a loop either, although both labels are still in
    // the list.
    EXPECT_THROW((void)find_route_again(sinks, "0: Speakers (JACK)", "0: Speakers (JACK)"), std::invalid_argument);
}

TEST(RoutingTexts, TheTestButtonNamesWhatItTests) {
#ifdef _WIN32
    // On Windows the button's text is the same for each of these inputs, the empty one included;
    // on other systems it depends on whether the input is the program's own cable.
    for (const char* input : {"", "2: CABLE Output (VB-Audio Virtual Cable) (MME)", "1: Microphone (MME)"}) {
        EXPECT_EQ(test_button_text(input), "Test VB-CABLE Output") << input;
    }
#else
    EXPECT_EQ(test_button_text("4: Hushkeel Cable (JACK)"), "Test Hushkeel Cable");
    EXPECT_EQ(test_button_text("2: CABLE Output (JACK)"), "Test Output");
    EXPECT_EQ(test_button_text(""), "Test Output");
#endif
}

TEST(RoutingTexts, ProtectionSaysWhereTheSoundGoesAndWhatWasGivenBack) {
    // Adjacent string literals are joined without a separator, so the spaces at the ends of these
    // lines belong to the expected text.
    EXPECT_EQ(protecting_help("Speakers", 0, 30),
              "All playback now goes through \"Hushkeel Cable\" to \"Speakers\", and Hushkeel calibrates on it for 30 "
              "seconds: play normal audio. Stop protecting all playback (or closing Hushkeel) gives the desktop its "
              "default output back.");
    // An empty output name turns into "the output below" without quotes, and a count of 1 needs
    // the singular "stream" and "it".
    EXPECT_EQ(protecting_help("", 1, 30),
              "All playback now goes through \"Hushkeel Cable\" to the output below, and Hushkeel calibrates on it "
              "for 30 seconds: play normal audio. Stop protecting all playback (or closing Hushkeel) gives the "
              "desktop its default output back. 1 stream could not be moved into the cable: move it with "
              "pavucontrol.");
    EXPECT_NE(protecting_help("Speakers", 3, 30).find(" 3 streams could not be moved"), std::string::npos);
    // The countdown keeps saying so; with every stream moved it adds nothing.
    EXPECT_EQ(unmoved_streams_note(0), "");
    // The note begins with a space because it is appended to a finished sentence; for 0 streams it
    // is wholly empty, so no stray space is left behind.
    EXPECT_EQ(unmoved_streams_note(2), " 2 streams could not be moved into the cable: move them with pavucontrol.");
    EXPECT_EQ(stopped_protecting_help("Speakers"),
              "\"Speakers\" is the default output again and plays the desktop directly: Hushkeel no longer protects "
              "all playback. Click Protect all playback to protect it again.");
    // The reason comes in with a full stop, "the device went away.", and goes into brackets in
    // mid-sentence, so the stop has to be dropped. The error text in the next check loses its stop
    // in the same way.
    EXPECT_EQ(protection_restarted_help(protection_event("The audio stopped by itself", "the device went away."),
                                        "Headphones"),
              "The audio stopped by itself (the device went away): all playback goes on through \"Hushkeel Cable\" "
              "to \"Headphones\", and the audio started again unarmed. Click Start Calibration to calibrate and arm "
              "again.");
    EXPECT_EQ(protection_given_back_help("Choose both an input and an output device.", "Speakers"),
              "The audio did not start again on \"Hushkeel Cable\" (Choose both an input and an output device), so "
              "Hushkeel stopped protecting all playback: \"Speakers\" is the default output again and plays the "
              "desktop directly. Click Protect all playback to try again.");
    // The first argument is used as a complete sentence at the start, so here its full stop stays.
    EXPECT_EQ(protection_kept_help("Hushkeel still protects all playback.", "Speakers"),
              "Hushkeel still protects all playback. The audio server did not answer to give the desktop its default "
              "output back: click Stop protecting all playback once it answers, or pick \"Speakers\" as the default "
              "output in the sound settings.");
    // Without the name of a default output the sentence closes with "the desktop has its default
    // output back" instead of quoting an empty name.
    EXPECT_EQ(protection_left_help("Microphone", ""),
              "Hushkeel now records \"Microphone\", not \"Hushkeel Cable\", so it stopped protecting all playback: "
              "the desktop has its default output back. Click Start Calibration to calibrate on the new route.");
    EXPECT_EQ(recovered_help("Headphones"),
              "Hushkeel ended without closing while it protected all playback: \"Headphones\" is the default "
              "output again.");

    const RouteMaps maps = build_route_maps({{"0: Speakers (JACK)", 0, true, true, true},
                                             {"1: Headphones (JACK)", 0, true, true, true}, in("2: Mic (JACK)")});
    // output_named goes from a bare device name to the full label and searches outputs only: "Mic"
    // is listed, but as an input, so the result is empty.
    EXPECT_EQ(output_named(maps, "Headphones"), "1: Headphones (JACK)");
    EXPECT_EQ(output_named(maps, "Mic"), "");
    EXPECT_EQ(output_named(maps, ""), "");
}

TEST(FindRouteAgain, FindsThePickedDevicesByNameAndHostApiInAListNumberedAnew) {
    const std::string cable = "2: CABLE Output (MME)";
    const std::string speakers = "4: Speakers (Realtek Audio) (MME)";
    struct Case {
        const char* what;
        std::vector<RouteDevice> devices;
        Route route;  // empty labels: the route fails
    };
    // In the second row index 2 now belongs to "Line In", so the route must move to {3, 5} by
    // name. In the WASAPI row in() still passes host API number 0, so only the name at the end of
    // the label tells that cable from the picked one. The last row still has its cable, but one
    // lost side is enough to fail the whole route.
    const std::vector<Case> cases{
        {"numbered as before",
         {in("0: Microphone (MME)"), in("1: Line In (MME)"), in(cable), out("3: Headphones (MME)"), out(speakers)},
         {cable, speakers, {2, 4}}},
        {"a device added in front",
         {in("0: Microphone (MME)"), in("1: USB Mic (MME)"), in("2: Line In (MME)"), in("3: CABLE Output (MME)"),
          out("4: Headphones (MME)"), out("5: Speakers (Realtek Audio) (MME)")},
         {"3: CABLE Output (MME)", "5: Speakers (Realtek Audio) (MME)", {3, 5}}},
        {"two devices of one name: the first",
         {in("0: CABLE Output (MME)"), in("1: CABLE Output (MME)"), out("2: Speakers (Realtek Audio) (MME)"),
          out("3: Speakers (Realtek Audio) (MME)")},
         {"0: CABLE Output (MME)", "2: Speakers (Realtek Audio) (MME)", {0, 2}}},
        {"the same name on another host API is another device",
         {in("0: CABLE Output (Windows WASAPI)"), out("1: Speakers (Realtek Audio) (MME)")},
         {}},
        {"the output went away", {in("0: CABLE Output (MME)"), out("1: Headphones (MME)")}, {}},
    };
    for (const Case& c : cases) {
        const RouteMaps maps = build_route_maps(c.devices);
        // Failing rows leave their Route empty. The continue matters: calling find_route_again
        // once more outside EXPECT_THROW would let the exception end the test before the remaining
        // rows ran.
        if (c.route.input_label.empty()) {
            EXPECT_THROW((void)find_route_again(maps, cable, speakers), std::invalid_argument) << c.what;
            continue;
        }
        const Route route = find_route_again(maps, cable, speakers);
        EXPECT_EQ(route.input_label, c.route.input_label) << c.what;
        EXPECT_EQ(route.output_label, c.route.output_label) << c.what;
        EXPECT_EQ(route.indices.input, c.route.indices.input) << c.what;
        EXPECT_EQ(route.indices.output, c.route.indices.output) << c.what;
    }
}

// A Windows machine's list as PortAudio gives it: MME with its mapper and
// primary-driver devices, then the same devices again on WASAPI.
TEST(RouteDevices, WindowsListPreselectsTheCableAndTheSpeakers) {
    const std::vector<DeviceInfo> devices{
        {"Microsoft Sound Mapper - Input", 0, 2, 0},
        {"Microphone (Realtek Audio)", 0, 2, 0},
        {"CABLE Output (VB-Audio Virtual Cable)", 0, 2, 0},
        {"Microsoft Sound Mapper - Output", 0, 0, 2},
        {"CABLE Input (VB-Audio Virtual Cable)", 0, 0, 2},
        {"Headphones (USB Audio)", 0, 0, 2},
        {"Primary Sound Driver", 0, 0, 2},
        {"Speakers (Realtek Audio)", 0, 0, 2},
        {"Speakers (Realtek Audio)", 1, 0, 2},
        {"CABLE Output (VB-Audio Virtual Cable)", 1, 2, 0},
    };
    // These positions must match the two WASAPI entries at the end of the list above; adding a
    // device before them shifts both.
    std::vector<std::string> hostapis(devices.size(), "MME");
    hostapis[8] = hostapis[9] = "Windows WASAPI";
    const RouteMaps maps = build_route_maps(route_devices(devices, hostapis, windows_profile()));

    // Labels are numbered before devices are filtered out: the sound mapper at 0 is dropped and
    // the microphone still is number 1. The cable's second entry, 9 on WASAPI, is not listed.
    EXPECT_EQ(maps.input_names, (std::vector<std::string>{"1: Microphone (Realtek Audio) (MME)",
                                                          "2: CABLE Output (VB-Audio Virtual Cable) (MME)"}));
    const std::string input = choose_input(maps, "", "");
    EXPECT_EQ(input, "2: CABLE Output (VB-Audio Virtual Cable) (MME)");
    const OutputChoice outputs = outputs_for_input(maps, input, "", "");
    // The output mapper at 3, the cable's own playback side at 4 and the primary driver at 6 are
    // left out. Speakers at 8 are the same device on WASAPI and do not appear beside an MME input.
    EXPECT_EQ(outputs.offered, (std::vector<std::string>{"5: Headphones (USB Audio) (MME)",
                                                         "7: Speakers (Realtek Audio) (MME)"}));
    EXPECT_EQ(outputs.text, "7: Speakers (Realtek Audio) (MME)");
    const RouteIndices route = route_indices(maps, input, outputs.text);
    // 2 and 7 are places in the unfiltered device list. Places among the offered labels would be 1
    // and 1 and would open the wrong devices.
    EXPECT_EQ(route.input, 2);
    EXPECT_EQ(route.output, 7);
}

}  // namespace
}  // namespace hushkeel
