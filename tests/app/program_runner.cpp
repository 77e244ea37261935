/*
 * Runs the program in a child process with a chosen environment, sends its two output streams to
 * files, waits for it and reads them back. With files, unlike pipes, the child cannot block on a
 * full buffer while the parent waits. The scratch directory is named by the caller's process ID,
 * so runs within one process must not overlap.
 */
#include "program_runner.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace hushkeel::testing {
namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

}  // namespace

ProgramResult run_hushkeel(const std::vector<std::string>& arguments, const std::vector<std::string>& unset,
                           const std::vector<std::string>& set) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("hushkeel-run-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string out_path = (dir / "out").string();
    const std::string err_path = (dir / "err").string();

    // argv points into these strings, so the vector must be complete before the first pointer is
    // taken.
    std::vector<std::string> argument_store{HUSHKEEL_PROGRAM};
    argument_store.insert(argument_store.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& argument : argument_store) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    std::vector<std::string> replaced = unset;
    std::vector<std::string> set_store = set;
    for (const std::string& assignment : set) {
        // A variable being set is dropped from the inherited ones first, so that it does not
        // appear twice.
        replaced.push_back(assignment.substr(0, assignment.find('=')));
    }
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        bool removed = false;
        for (const std::string& name : replaced) {
            // The "=" keeps DISPLAY from also removing a longer name that starts with it.
            removed = removed || variable.starts_with(name + "=");
        }
        if (!removed) {
            envp.push_back(*entry);
        }
    }
    for (std::string& assignment : set_store) {
        envp.push_back(assignment.data());
    }
    envp.push_back(nullptr);

    // Everything that allocates is done before the fork; the child makes only async-signal-safe
    // calls.
    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execve(argv[0], argv.data(), envp.data());
        // Reached only when execve fails. _exit skips the exit handlers and stream buffers copied
        // from the parent.
        _exit(127);
    }
    int wait_status = 0;
    waitpid(pid, &wait_status, 0);
    ProgramResult result;
    result.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
    result.out = read_file(out_path);
    result.err = read_file(err_path);
    std::filesystem::remove_all(dir);
    return result;
}

}  // namespace hushkeel::testing
