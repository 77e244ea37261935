#include "app/console.h"

#ifdef _WIN32
#include <windows.h>

#include <fstream>
#include <iostream>
#include <optional>
#endif

namespace hushkeel {

#ifdef _WIN32
namespace {

bool stream_missing(DWORD which) {
    const HANDLE handle = GetStdHandle(which);
    return handle == nullptr || handle == INVALID_HANDLE_VALUE || GetFileType(handle) == FILE_TYPE_UNKNOWN;
}

// std::cout or std::cerr writing into the console until the program ends,
// when the stream gets its own buffer back (before the library's last flush).
class ConsoleStream {
public:
    explicit ConsoleStream(std::ostream& stream) : stream_(stream), console_("CONOUT$") {
        if (console_.is_open()) {
            original_ = stream_.rdbuf(console_.rdbuf());
            stream_.clear();
        }
    }
    ConsoleStream(const ConsoleStream&) = delete;
    ConsoleStream& operator=(const ConsoleStream&) = delete;
    ~ConsoleStream() {
        if (console_.is_open()) {
            stream_.flush();
            stream_.rdbuf(original_);
        }
    }

private:
    std::ostream& stream_;
    std::ofstream console_;
    std::streambuf* original_ = nullptr;
};

}  // namespace

void attach_parent_console() {
    static std::optional<ConsoleStream> out;
    static std::optional<ConsoleStream> err;
    static const bool attached = [] {
        const bool out_missing = stream_missing(STD_OUTPUT_HANDLE);
        const bool err_missing = stream_missing(STD_ERROR_HANDLE);
        if (!out_missing && !err_missing) {
            return false;
        }
        // Access denied: the process has a console already (Wine gives a GUI
        // program its starter's); its streams are missing all the same.
        if (!AttachConsole(ATTACH_PARENT_PROCESS) && GetLastError() != ERROR_ACCESS_DENIED) {
            return false;
        }
        // Not by reopening stdout: Wine's C library refuses to reopen a stream
        // that never had a file, while a file stream opens "CONOUT$" on
        // Windows and Wine alike.
        if (out_missing) {
            out.emplace(std::cout);
        }
        if (err_missing) {
            err.emplace(std::cerr);
        }
        return true;
    }();
    static_cast<void>(attached);
}
#else
void attach_parent_console() {}
#endif

}  // namespace hushkeel
