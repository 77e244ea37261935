/*
 * Tells a running Hushkeel from a stale process number: signal 0 shows whether the process exists,
 * then its command name in /proc settles what it is.
 */
#include "desktop/running_instance.h"

#include <cerrno>
#include <fstream>
#include <limits>
#include <string>

#ifndef _WIN32
#include <signal.h>
#include <unistd.h>
#endif

namespace hushkeel {

long own_process_id() noexcept {
#ifdef _WIN32
    return -1;
#else
    return static_cast<long>(getpid());
#endif
}

bool another_instance_runs(long pid) {
#ifdef _WIN32
    static_cast<void>(pid);
    return false;
#else
    // EPERM still proves that the process exists, so only other errors end the check here.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max() || pid == own_process_id() ||
        (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM)) {
        return false;
    }
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name == "hushkeel";
#endif
}

}  // namespace hushkeel
