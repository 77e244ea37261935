// The audio thread's status and error lines reach standard output through
// here: the callback posts fixed-size line records into a bounded lock-free
// queue, and a printer thread of this object's own formats and writes them,
// so a terminal that blocks (text selected in a console, a paused terminal,
// a full pipe) stalls the printer, never the audio.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>

namespace hushkeel {

// A failure caught in the callback, held without allocating: the class of
// the exception as the compiler names it, and its text, both cut to fit.
struct CallbackError {
    std::array<char, 128> kind{};
    std::array<char, 384> text{};

    void set(const char* kind_name, const char* message) noexcept;
    bool operator==(const CallbackError&) const = default;
};

// One line to print.
struct StatusLine {
    enum class Kind : unsigned char { stream_status, callback_error, dropped };
    Kind kind = Kind::stream_status;
    unsigned long stream_flags = 0;  // PortAudio's status flags, for stream_status
    std::uint64_t dropped = 0;       // lines lost to a full queue, for dropped
    CallbackError error;             // for callback_error

    static StatusLine stream_status_line(unsigned long flags) noexcept {
        StatusLine line;
        line.stream_flags = flags;
        return line;
    }
    static StatusLine callback_error_line(const CallbackError& error) noexcept {
        StatusLine line;
        line.kind = Kind::callback_error;
        line.error = error;
        return line;
    }
    static StatusLine dropped_line(std::uint64_t count) noexcept {
        StatusLine line;
        line.kind = Kind::dropped;
        line.dropped = count;
        return line;
    }
};

// The text of a line: "Hushkeel audio stream status: output underflow, ...",
// "Hushkeel audio callback passed through after error: {class}: {text}" or
// "{n} audio status lines dropped".
[[nodiscard]] std::string status_line_text(const StatusLine& line);

// Writes a line and a newline to standard output and flushes.
void write_status_to_stdout(std::string_view line);

class StatusPrinter {
public:
    using Sink = std::function<void(std::string_view line)>;

    // Lines the queue holds; a burst beyond them is counted and reported.
    static constexpr std::size_t CAPACITY = 64;
    // How often the printer looks for lines.
    static constexpr std::chrono::milliseconds POLL_INTERVAL{20};
    // How long destruction waits for the printer to write what is queued;
    // a printer stalled longer is left to finish on its own.
    static constexpr std::chrono::milliseconds EXIT_WAIT{500};

    // `sources`: the threads that post, each into a queue of its own (a
    // queue has one producer): the engine's capture and playback callbacks.
    explicit StatusPrinter(Sink sink = write_status_to_stdout, std::size_t sources = 1);
    ~StatusPrinter();
    StatusPrinter(const StatusPrinter&) = delete;
    StatusPrinter& operator=(const StatusPrinter&) = delete;

    // Audio thread, the one producer of `source`; never waits or allocates.
    // A line that finds its queue full is counted, and "{n} audio status
    // lines dropped" is printed where it would have been.
    void post_stream_status(unsigned long stream_flags, std::size_t source = 0) noexcept;
    void post_callback_error(const CallbackError& error, std::size_t source = 0) noexcept;

private:
    struct Queue;
    struct Shared;
    void post(const StatusLine& line, std::size_t source) noexcept;

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace hushkeel
