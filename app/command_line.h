// The program's command line: `--list-devices`, `--version`,
// `--protect-all-playback` and the help option.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace hushkeel {

struct CommandLine {
    enum class Action { open_window, list_devices, version, help, usage_error };
    Action action = Action::open_window;
    // For a usage error, the complaint ("unrecognized arguments: foo").
    std::string complaint;
    // With the window: protect all playback at once, as its button does.
    bool protect_all_playback = false;
};

inline constexpr std::string_view PROGRAM_DESCRIPTION = "Realtime look-ahead gate for loud high-pitched audio.";
inline constexpr int USAGE_ERROR_STATUS = 2;

// `arguments` excludes the program name. A long option may be abbreviated to
// any unambiguous prefix (`--list`); the help option wins wherever it stands,
// then `--version`, over anything else given.
[[nodiscard]] CommandLine parse_command_line(std::span<const std::string_view> arguments);

[[nodiscard]] std::string usage_text(std::string_view program);
[[nodiscard]] std::string help_text(std::string_view program);
// "Hushkeel {version}", the version set in the build's project().
[[nodiscard]] std::string version_text();
// Usage, then "{program}: error: {complaint}".
[[nodiscard]] std::string usage_error_text(std::string_view program, std::string_view complaint);

// The name the program is called by, for its messages: the last part of argv[0].
[[nodiscard]] std::string program_name(std::string_view argv0);

}  // namespace hushkeel
