/*
 * Starts a program with posix_spawnp, its output and error redirected into two pipes, and reads
 * both through poll until each reaches end of file or the deadline passes. The child is then
 * reaped with waitpid, after a SIGKILL when time ran out, and its wait status is folded into one
 * number. The parent has to close its own copies of the write ends before it reads, because a pipe
 * reports end of file only when no writer is left. On Windows run_command only throws
 * CommandNotFound.
 */
#include "desktop/command.h"

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <string_view>
#include <cstring>

extern char** environ;
#endif

namespace hushkeel {

#ifndef _WIN32

namespace {

// A pipe whose ends close themselves and never leak into other programs.
class Pipe {
public:
    // O_CLOEXEC is set in the same call that makes the pipe, so a program started by another
    // thread at that moment cannot inherit the ends.
    Pipe() {
        if (pipe2(ends_.data(), O_CLOEXEC) != 0) {
            throw std::runtime_error(std::string("Could not make a pipe: ") + std::strerror(errno));
        }
    }
    ~Pipe() {
        close_read();
        close_write();
    }
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    [[nodiscard]] int read_end() const noexcept { return ends_[0]; }
    [[nodiscard]] int write_end() const noexcept { return ends_[1]; }
    void close_read() noexcept { close_end(0); }
    void close_write() noexcept { close_end(1); }

private:
    // The -1 marks an end as closed: the destructor after close_write() must not close a number
    // the system may have given to another file since.
    void close_end(std::size_t end) noexcept {
        if (ends_[end] >= 0) {
            close(ends_[end]);
            ends_[end] = -1;
        }
    }
    std::array<int, 2> ends_{-1, -1};
};

// Owns the file actions, so they are freed on each way out of run_command, throws included. A copy
// would free them twice.
class SpawnActions {
public:
    SpawnActions() { posix_spawn_file_actions_init(&actions_); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    [[nodiscard]] posix_spawn_file_actions_t* get() noexcept { return &actions_; }

private:
    posix_spawn_file_actions_t actions_{};
};

// An exit with 3 gives 3; an end by SIGKILL, signal 9, gives 128 + 9 = 137.
int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

// This program's environment without the variables `settings` set, then `settings`.
std::vector<std::string> environment_with(const std::vector<std::string>& settings) {
    const auto name_of = [](std::string_view entry) { return entry.substr(0, entry.find('=')); };
    std::vector<std::string> entries;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string_view name = name_of(*entry);
        // With the setting "LC_ALL=C" an inherited "LC_ALL=de_DE.UTF-8" is dropped here; with both
        // entries present the program could read the old one.
        if (std::none_of(settings.begin(), settings.end(),
                         [&](const std::string& setting) { return name_of(setting) == name; })) {
            entries.emplace_back(*entry);
        }
    }
    entries.insert(entries.end(), settings.begin(), settings.end());
    return entries;
}

}  // namespace

CommandResult run_command(const std::vector<std::string>& arguments, std::chrono::milliseconds timeout,
                          const std::vector<std::string>& environment) {
    if (arguments.empty()) {
        throw std::invalid_argument("No program to run");
    }
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    std::vector<std::string> environment_entries = environment_with(environment);
    std::vector<char*> envp;
    for (std::string& entry : environment_entries) {
        envp.push_back(entry.data());
    }
    envp.push_back(nullptr);

    Pipe out;
    Pipe err;
    SpawnActions actions;
    posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The copies made by dup2 lack the close-on-exec flag, so descriptors 1 and 2 survive into the
    // program while the pipe's own ends close.
    posix_spawn_file_actions_adddup2(actions.get(), out.write_end(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(actions.get(), err.write_end(), STDERR_FILENO);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, argv[0], actions.get(), nullptr, argv.data(), envp.data());
    // posix_spawnp returns the error number instead of setting errno, hence strerror(spawned)
    // below.
    if (spawned == ENOENT) {
        throw CommandNotFound(arguments.front() + " is not installed");
    }
    if (spawned != 0) {
        throw std::runtime_error("Could not start " + arguments.front() + ": " + std::strerror(spawned));
    }
    out.close_write();
    err.close_write();

    CommandResult result;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Both pipes are watched together: reading one to its end first could stall a program that has
    // filled the other.
    std::array<pollfd, 2> streams{pollfd{out.read_end(), POLLIN, 0}, pollfd{err.read_end(), POLLIN, 0}};
    std::array<std::string*, 2> texts{&result.out, &result.err};
    bool timed_out = false;
    while (streams[0].fd >= 0 || streams[1].fd >= 0) {
        // Worked out anew each round, so steady output cannot push the deadline back. Less than a
        // whole millisecond left counts as none.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timed_out = true;
            break;
        }
        if (poll(streams.data(), streams.size(), static_cast<int>(left.count())) < 0 && errno != EINTR) {
            timed_out = true;
            break;
        }
        for (std::size_t i = 0; i < streams.size(); ++i) {
            // Any event leads to a read, not only POLLIN: a closed pipe can report POLLHUP alone,
            // and the read that returns 0 then ends the stream.
            if (streams[i].fd < 0 || streams[i].revents == 0) {
                continue;
            }
            std::array<char, 4096> buffer{};
            const ssize_t got = read(streams[i].fd, buffer.data(), buffer.size());
            if (got > 0) {
                texts[i]->append(buffer.data(), static_cast<std::size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                // poll skips a negative descriptor; the real one stays open until Pipe closes it.
                streams[i].fd = -1;
            }
        }
    }
    if (timed_out) {
        kill(pid, SIGKILL);
    }
    int status = 0;
    // A wait broken off by a signal is repeated, or status would stay 0 and read as success.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (timed_out) {
        throw std::runtime_error(arguments.front() + " did not finish within " + std::to_string(timeout.count()) +
                                 " ms");
    }
    result.status = exit_status(status);
    return result;
}

#else

CommandResult run_command(const std::vector<std::string>& arguments, std::chrono::milliseconds /*timeout*/,
                          const std::vector<std::string>& /*environment*/) {
    throw CommandNotFound((arguments.empty() ? std::string("A program") : arguments.front()) +
                          " cannot be run from this build");
}

#endif

}  // namespace hushkeel
