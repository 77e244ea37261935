#include "program_runner.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#ifndef _WIN32
extern char** environ;
#endif

namespace hushkeel::testing {
namespace {

// In text mode: Windows line ends read as "\n".
std::string read_file(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

}  // namespace

#ifdef _WIN32
namespace {

constexpr DWORD RUN_TIMEOUT_MS = 60000;

// The command line of the program and its arguments, each quoted as the C
// runtime's argument parser reads it back (the arguments here hold no quotes).
std::string command_line(const std::vector<std::string>& arguments) {
    std::string line = "\"" + std::string(HUSHKEEL_PROGRAM) + "\"";
    for (const std::string& argument : arguments) {
        line += " \"" + argument + "\"";
    }
    return line;
}

// Starts the command with the given startup information, waits for it and
// returns its exit status (-1 when it did not end in time).
int run_process(std::string line, STARTUPINFOA& startup, BOOL inherit_handles, LPVOID environment) {
    PROCESS_INFORMATION process{};
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, inherit_handles, 0, environment, nullptr, &startup,
                        &process)) {
        return -1;
    }
    CloseHandle(process.hThread);
    int status = -1;
    if (WaitForSingleObject(process.hProcess, RUN_TIMEOUT_MS) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(process.hProcess, &code);
        status = static_cast<int>(code);
    } else {
        TerminateProcess(process.hProcess, 1);
    }
    CloseHandle(process.hProcess);
    return status;
}

HANDLE inheritable_file(const std::filesystem::path& path) {
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                       nullptr);
}

// This process's environment without the variables named in `unset` and with
// those of `set` ("NAME=value"), as a block for CreateProcess.
std::string child_environment(const std::vector<std::string>& unset, const std::vector<std::string>& set) {
    std::vector<std::string> removed = unset;
    for (const std::string& entry : set) {
        removed.push_back(entry.substr(0, entry.find('=')));
    }
    std::string block;
    char* strings = GetEnvironmentStringsA();
    for (const char* entry = strings; *entry != '\0'; entry += std::strlen(entry) + 1) {
        const std::string_view variable(entry);
        bool kept = true;
        for (const std::string& name : removed) {
            kept = kept && !variable.starts_with(name + "=");
        }
        if (kept) {
            block.append(variable).push_back('\0');
        }
    }
    FreeEnvironmentStringsA(strings);
    for (const std::string& entry : set) {
        block.append(entry).push_back('\0');
    }
    block.push_back('\0');
    return block;
}

// Wine lets go of a finished program's files a moment after its end.
void remove_when_released(const std::filesystem::path& dir) {
    std::error_code error;
    for (int attempt = 0; attempt < 100 && std::filesystem::remove_all(dir, error) == static_cast<std::uintmax_t>(-1);
         ++attempt) {
        Sleep(20);
    }
}

}  // namespace

ProgramResult run_hushkeel(const std::vector<std::string>& arguments, const std::vector<std::string>& unset,
                           const std::vector<std::string>& set) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("hushkeel-run-" + std::to_string(GetCurrentProcessId()));
    std::filesystem::create_directories(dir);
    const HANDLE out = inheritable_file(dir / "out");
    const HANDLE err = inheritable_file(dir / "err");
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = out;
    startup.hStdError = err;
    std::string environment = child_environment(unset, set);
    ProgramResult result;
    result.status = run_process(command_line(arguments), startup, TRUE, environment.data());
    CloseHandle(out);
    CloseHandle(err);
    result.out = read_file(dir / "out");
    result.err = read_file(dir / "err");
    remove_when_released(dir);
    return result;
}

ProgramResult run_hushkeel_in_console(const std::vector<std::string>& arguments) {
    FreeConsole();
    ProgramResult result;
    if (!AllocConsole()) {
        result.err = "no console for the test: error " + std::to_string(GetLastError());
        return result;
    }
    // No standard handles at all: what a GUI program started from a console gets.
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    result.status = run_process(command_line(arguments), startup, FALSE, nullptr);

    const HANDLE console = CreateFileA("CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                       nullptr, OPEN_EXISTING, 0, nullptr);
    CONSOLE_SCREEN_BUFFER_INFO info{};
    GetConsoleScreenBufferInfo(console, &info);
    std::string line(static_cast<std::size_t>(info.dwSize.X), ' ');
    for (SHORT row = 0; row < info.dwCursorPosition.Y; ++row) {
        DWORD read = 0;
        ReadConsoleOutputCharacterA(console, line.data(), static_cast<DWORD>(line.size()), COORD{0, row}, &read);
        const std::size_t end = line.find_last_not_of(' ', read == 0 ? 0 : read - 1);
        result.out += (end == std::string::npos ? std::string() : line.substr(0, end + 1)) + "\n";
    }
    CloseHandle(console);
    FreeConsole();
    return result;
}
#else
ProgramResult run_hushkeel(const std::vector<std::string>& arguments, const std::vector<std::string>& unset,
                           const std::vector<std::string>& set) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("hushkeel-run-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    const std::string out_path = (dir / "out").string();
    const std::string err_path = (dir / "err").string();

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
        replaced.push_back(assignment.substr(0, assignment.find('=')));
    }
    std::vector<char*> envp;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view variable(*entry);
        bool removed = false;
        for (const std::string& name : replaced) {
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

    const pid_t pid = fork();
    if (pid == 0) {
        const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        execve(argv[0], argv.data(), envp.data());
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
#endif

}  // namespace hushkeel::testing
