// Runs another program with an argument vector, never through a shell, so no
// argument is ever read as shell syntax. Not available on Windows.
#pragma once

#include <chrono>
#include <stdexcept>
#include <string>
#include <vector>

namespace hushkeel {

// The program to run is not installed (not found in PATH).
class CommandNotFound : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct CommandResult {
    int status = 0;  // the exit status; 128 + the signal for a program ended by one
    std::string out;
    std::string err;
};

// Runs arguments[0], looked up in PATH, with the other arguments, standard
// input empty, and collects its standard output and error. It gets this
// program's environment with `environment` ("NAME=value" each) set on top.
// Throws CommandNotFound when the program is not there, std::runtime_error
// when it could not be started or is still running after `timeout` (it is
// killed).
CommandResult run_command(const std::vector<std::string>& arguments, std::chrono::milliseconds timeout,
                          const std::vector<std::string>& environment = {});

}  // namespace hushkeel
