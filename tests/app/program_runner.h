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

// Runs HUSHKEEL_PROGRAM with `arguments` (no shell), its standard output and
// error redirected to files, without the environment variables named in
// `unset`, and with those of `set` ("NAME=value").
ProgramResult run_hushkeel(const std::vector<std::string>& arguments, const std::vector<std::string>& unset = {},
                           const std::vector<std::string>& set = {});

#ifdef _WIN32
// Runs HUSHKEEL_PROGRAM with `arguments` as a user's console would: this
// process takes a console of its own and starts the program with no standard
// streams (as cmd.exe starts a GUI program). `out` is the console's text,
// lines without their trailing blanks; `err` stays empty.
ProgramResult run_hushkeel_in_console(const std::vector<std::string>& arguments);
#endif

}  // namespace hushkeel::testing
