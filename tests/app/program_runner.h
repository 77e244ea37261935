// Runs the built `hushkeel` program and collects what it prints.
#pragma once

#include <string>
#include <vector>

namespace hushkeel::testing {

struct ProgramResult {
    int status = -1;  // exit status, or -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs HUSHKEEL_PROGRAM with `arguments` (no shell), without the environment
// variables named in `unset`, and with those of `set` ("NAME=value").
ProgramResult run_hushkeel(const std::vector<std::string>& arguments, const std::vector<std::string>& unset = {},
                           const std::vector<std::string>& set = {});

}  // namespace hushkeel::testing
