/*
 * Checks the command-line parser and the texts printed for its results, without starting the
 * program. A table sends argument lists through parse_command_line and compares the action, the
 * complaint and the playback flag. The other tests compare help, usage, version and program-name
 * texts with exact strings, so a change of wording or spacing there must be made here too.
 */
#include "app/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace hushkeel {
namespace {

using Action = CommandLine::Action;

CommandLine parse(std::vector<std::string_view> arguments) {
    return parse_command_line(arguments);
}

// The rows fix the precedence: help beats version, version beats both a listing and stray
// arguments, and a stray argument beats a listing. Long options may be shortened, as "--l" and
// "--he" are. A complaint holds just the leftovers in their order: "--list-devices a -x" complains
// of "a -x". After "--" everything counts as stray, even "--list-devices", while "--" alone opens
// the window.
TEST(CommandLine, ArgumentsChooseTheAction) {
    const struct {
        std::vector<std::string_view> arguments;
        Action action;
        std::string complaint;
    } cases[] = {
        {{}, Action::open_window, ""},
        {{"--list-devices"}, Action::list_devices, ""},
        {{"--list"}, Action::list_devices, ""},
        {{"--l"}, Action::list_devices, ""},
        {{"--list-devices", "--list"}, Action::list_devices, ""},
        {{"-h"}, Action::help, ""},
        {{"--help"}, Action::help, ""},
        {{"--he"}, Action::help, ""},
        {{"--list-devices", "-h"}, Action::help, ""},
        {{"stray", "--help"}, Action::help, ""},
        {{"--version"}, Action::version, ""},
        {{"--v"}, Action::version, ""},
        {{"--list-devices", "--version"}, Action::version, ""},
        {{"--version", "stray"}, Action::version, ""},
        {{"--version", "-h"}, Action::help, ""},
        {{"--bogus"}, Action::usage_error, "unrecognized arguments: --bogus"},
        {{"stray"}, Action::usage_error, "unrecognized arguments: stray"},
        {{"--list-devices", "a", "-x"}, Action::usage_error, "unrecognized arguments: a -x"},
        {{"--list-devicesx"}, Action::usage_error, "unrecognized arguments: --list-devicesx"},
        {{"-"}, Action::usage_error, "unrecognized arguments: -"},
        {{"--", "--list-devices"}, Action::usage_error, "unrecognized arguments: --list-devices"},
        {{"--"}, Action::open_window, ""},
        {{"--protect-all-playback"}, Action::open_window, ""},
        {{"--p"}, Action::open_window, ""},
        {{"--protect-all-playback", "--list"}, Action::list_devices, ""},
        {{"--protect-all-playback", "stray"}, Action::usage_error, "unrecognized arguments: stray"},
    };
    // The playback flag's expected value is derived from the row, by its first argument alone, so
    // a new row that asks for playback protection must put that option first.
    for (const auto& c : cases) {
        std::string shown;
        for (std::string_view argument : c.arguments) {
            shown += std::string(argument) + " ";
        }
        SCOPED_TRACE(shown);
        const CommandLine line = parse(c.arguments);
        EXPECT_EQ(line.action, c.action);
        EXPECT_EQ(line.complaint, c.complaint);
        // Only a window protects all playback, and only when asked.
        EXPECT_EQ(line.protect_all_playback,
                  c.action == Action::open_window && !c.arguments.empty() && c.arguments.front().starts_with("--p"));
    }
}

TEST(CommandLine, HelpShowsUsageDescriptionAndOptions) {
    // An option too wide for its column, such as "--protect-all-playback", has its description on
    // the following lines, indented by the same 18 columns.
    EXPECT_EQ(help_text("hushkeel"),
              "usage: hushkeel [-h] [--list-devices] [--version] [--protect-all-playback]\n"
              "\n"
              "Realtime look-ahead gate for loud high-pitched audio.\n"
              "\n"
              "options:\n"
              "  -h, --help      show this help message and exit\n"
              "  --list-devices  print PortAudio devices and exit\n"
              "  --version       show the program's version number and exit\n"
              "  --protect-all-playback\n"
              "                  make the virtual cable the desktop's default output at\n"
              "                  start, as the window's \"Protect all playback\" does (Linux)\n");
}

TEST(CommandLine, UsageErrorShowsUsageThenTheComplaint) {
    EXPECT_EQ(usage_error_text("hushkeel", "unrecognized arguments: stray"),
              "usage: hushkeel [-h] [--list-devices] [--version] [--protect-all-playback]\n"
              "hushkeel: error: unrecognized arguments: stray\n");
}

TEST(CommandLine, VersionNamesTheProductAndTheProjectsVersion) {
    // The version macro must be a string literal, since it is joined to its neighbours by literal
    // concatenation.
    EXPECT_EQ(version_text(), "Hushkeel " HUSHKEEL_PROJECT_VERSION "\n");
}

TEST(CommandLine, ProgramNameIsTheLastPartOfItsPath) {
    EXPECT_EQ(program_name("/opt/hushkeel/bin/hushkeel"), "hushkeel");
    EXPECT_EQ(program_name("hushkeel"), "hushkeel");
    // An empty path falls back to the plain name, so messages never start with a bare colon.
    EXPECT_EQ(program_name(""), "hushkeel");
#ifdef _WIN32
    // Backslashes and drive letters are checked on Windows alone: elsewhere a backslash is an
    // ordinary character of a file name.
    EXPECT_EQ(program_name("C:\\Program Files\\Hushkeel\\hushkeel.exe"), "hushkeel.exe");
    EXPECT_EQ(program_name("Z:/work/hushkeel.exe"), "hushkeel.exe");
#endif
}

}  // namespace
}  // namespace hushkeel
