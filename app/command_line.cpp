/*
 * Turns the program's arguments into one CommandLine and builds the texts it prints about itself.
 * The parser first gathers every argument into flags and a string of unrecognized words, and picks
 * the action only afterwards, so the order of options before a bare "--" does not matter. The text
 * functions only return strings; the usage text opens both the help text and the error text.
 */
#include "app/command_line.h"

#include <array>

#include "dsp/constants.h"

namespace hushkeel {
namespace {

constexpr std::string_view HELP_LONG = "--help";
constexpr std::string_view LIST_DEVICES = "--list-devices";
constexpr std::string_view VERSION = "--version";
constexpr std::string_view PROTECT_ALL_PLAYBACK = "--protect-all-playback";

struct LongOption {
    std::string_view name;
    CommandLine::Action action;
};
// The action of --protect-all-playback is the one the parser ends with anyway, so that option has
// to be told by its name and not by its action.
constexpr std::array<LongOption, 4> LONG_OPTIONS{{
    {HELP_LONG, CommandLine::Action::help},
    {LIST_DEVICES, CommandLine::Action::list_devices},
    {VERSION, CommandLine::Action::version},
    {PROTECT_ALL_PLAYBACK, CommandLine::Action::open_window},
}};

// The long option that `argument` abbreviates or names in full. No two
// options share a prefix beyond "--", so a match is never ambiguous.
const LongOption* matching_long_option(std::string_view argument) {
    for (const LongOption& option : LONG_OPTIONS) {
        // The argument must be a prefix of the name, not the other way round: "--li" finds
        // --list-devices, while "--list-devices=1" is longer than the name and finds nothing.
        if (option.name.starts_with(argument)) {
            return &option;
        }
    }
    return nullptr;
}

}  // namespace

CommandLine parse_command_line(std::span<const std::string_view> arguments) {
    bool list_devices = false;
    bool version = false;
    bool help = false;
    bool protect_all_playback = false;
    std::string unrecognized;
    bool options_ended = false;
    for (const std::string_view argument : arguments) {
        // The first "--" is swallowed. Whatever follows, even "-h" or another "--", is collected
        // as unrecognized, since the program takes no positional arguments.
        if (!options_ended && argument == "--") {
            options_ended = true;
            continue;
        }
        if (!options_ended && argument == "-h") {
            help = true;
            continue;
        }
        if (!options_ended && argument.size() > 2 && argument.starts_with("--")) {
            // A "--" word that matches no option leaves this block and joins the unrecognized ones
            // below.
            if (const LongOption* option = matching_long_option(argument)) {
                help = help || option->action == CommandLine::Action::help;
                list_devices = list_devices || option->action == CommandLine::Action::list_devices;
                version = version || option->action == CommandLine::Action::version;
                protect_all_playback = protect_all_playback || option->name == PROTECT_ALL_PLAYBACK;
                continue;
            }
        }
        unrecognized += unrecognized.empty() ? "" : " ";
        unrecognized += argument;
    }
    // These tests set the precedence. "--version foo" still prints the version, while
    // "--list-devices foo" is a usage error; "--list-devices --protect-all-playback" lists the
    // devices and drops the other wish.
    if (help) {
        return {CommandLine::Action::help, {}, false};
    }
    if (version) {
        return {CommandLine::Action::version, {}, false};
    }
    if (!unrecognized.empty()) {
        return {CommandLine::Action::usage_error, "unrecognized arguments: " + unrecognized, false};
    }
    if (list_devices) {
        return {CommandLine::Action::list_devices, {}, false};
    }
    return {CommandLine::Action::open_window, {}, protect_all_playback};
}

std::string usage_text(std::string_view program) {
    return "usage: " + std::string(program) + " [-h] [--list-devices] [--version] [--protect-all-playback]\n";
}

std::string help_text(std::string_view program) {
    return usage_text(program) + "\n" + std::string(PROGRAM_DESCRIPTION) +
           "\n"
           "\n"
           "options:\n"
           "  -h, --help      show this help message and exit\n"
           "  --list-devices  print PortAudio devices and exit\n"
           "  --version       show the program's version number and exit\n"
           "  --protect-all-playback\n"
           "                  make the virtual cable the desktop's default output at\n"
           "                  start, as the window's \"Protect all playback\" does (Linux)\n";
}

std::string version_text() {
    return std::string(APP_NAME) + " " + HUSHKEEL_VERSION + "\n";
}

std::string usage_error_text(std::string_view program, std::string_view complaint) {
    return usage_text(program) + std::string(program) + ": error: " + std::string(complaint) + "\n";
}

std::string program_name(std::string_view argv0) {
#ifdef _WIN32
    // Windows accepts both separators in a path.
    const std::size_t slash = argv0.find_last_of("/\\");
#else
    const std::size_t slash = argv0.find_last_of('/');
#endif
    // "/usr/bin/keel" gives "keel". An empty argv[0], or one that ends in a separator, leaves no
    // name, and the fixed one is used.
    const std::string_view name = slash == std::string_view::npos ? argv0 : argv0.substr(slash + 1);
    return name.empty() ? std::string("hushkeel") : std::string(name);
}

}  // namespace hushkeel
