// The program's command line from arguments to exit status: help, usage
// errors and `--list-devices` here, the window through a function the build
// with the window provides.
#pragma once

#include <functional>
#include <string>

#include "app/command_line.h"

namespace hushkeel {

// Opens the window and runs it until it closes; returns the exit status.
// Takes the program's name, for messages, and the command line.
using OpenWindow = std::function<int(const std::string& program, const CommandLine& command)>;

// Parses the arguments and acts on them; returns the exit status. An error
// while listing devices or opening the window ends in one line on standard
// error and status 1.
int run_entry_point(int argc, char** argv, const OpenWindow& open_window);

}  // namespace hushkeel
