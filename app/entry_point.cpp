/*
 * Runs the command line from the raw arguments to the exit status. Help, version and usage errors
 * are answered in the switch; listing devices and opening the window go on to the try block, where
 * an exception becomes one line on standard error and status 1.
 */
#include "app/entry_point.h"

#include <algorithm>
#include <exception>
#include <iostream>
#include <string_view>
#include <vector>

#include "app/command_line.h"
#include "app/console.h"
#include "app/device_lines.h"

namespace hushkeel {

int run_entry_point(int argc, char** argv, const OpenWindow& open_window) {
    const std::string program = program_name(argc > 0 ? argv[0] : "");
    // With argc 0 the range is empty instead of starting past its end. The views point into argv
    // and copy nothing.
    const std::vector<std::string_view> arguments(argv + std::min(argc, 1), argv + argc);
    const CommandLine command = parse_command_line(arguments);

    if (command.action != CommandLine::Action::open_window) {
        attach_parent_console();
    }
    switch (command.action) {
        case CommandLine::Action::help:
            std::cout << help_text(program);
            return 0;
        case CommandLine::Action::version:
            std::cout << version_text();
            return 0;
        case CommandLine::Action::usage_error:
            std::cerr << usage_error_text(program, command.complaint);
            return USAGE_ERROR_STATUS;
        case CommandLine::Action::list_devices:
        case CommandLine::Action::open_window:
            break;
    }

    try {
        if (command.action == CommandLine::Action::list_devices) {
            print_devices(std::cout, std::cerr);
            return 0;
        }
        return open_window(program, command);
    } catch (const std::exception& error) {
        // The window's path has not attached a console yet. After a failed device listing this
        // second call changes nothing, as the attaching runs once per process.
        attach_parent_console();
        std::cerr << program << ": error: " << error.what() << '\n';
        return 1;
    }
}

}  // namespace hushkeel
