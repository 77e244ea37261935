/*
 * Carries status lines from callers that must not wait to a sink that may block. A post copies a
 * line into the ring of its source, and one printer thread polls the rings, turns each line into
 * text and hands it to the sink. A line that finds its ring full is only counted, and the count
 * goes out later as a line of its own. Each ring takes a single producer, so posts to one source
 * must not overlap.
 */
#include "audio/status_printer.h"

#include <portaudio.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

#include "audio/spsc_ring.h"

#if __has_include(<cxxabi.h>)
#include <cxxabi.h>
#endif

namespace hushkeel {

namespace {

template <std::size_t N>
void copy_text(std::array<char, N>& target, const char* source) noexcept {
    // Pads with zeros, so that equal texts give equal arrays.
    std::strncpy(target.data(), source != nullptr ? source : "", N - 1);
    target[N - 1] = '\0';
}

// Allocates, so it runs while the text is built and not while an error is recorded; a name that
// cannot be demangled is returned as it came.
std::string readable_class_name(const char* name) {
#if __has_include(<cxxabi.h>)
    int status = 0;
    char* demangled = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    if (status == 0 && demangled != nullptr) {
        std::string result(demangled);
        std::free(demangled);
        return result;
    }
#endif
    return name;
}

}  // namespace

void CallbackError::set(const char* kind_name, const char* message) noexcept {
    copy_text(kind, kind_name);
    copy_text(text, message);
}

std::string status_line_text(const StatusLine& line) {
    switch (line.kind) {
    case StatusLine::Kind::stream_status: {
        static constexpr std::pair<PaStreamCallbackFlags, const char*> names[] = {
            {paInputUnderflow, "input underflow"},   {paInputOverflow, "input overflow"},
            {paOutputUnderflow, "output underflow"}, {paOutputOverflow, "output overflow"},
            {paPrimingOutput, "priming output"},
        };
        std::string text = "Hushkeel audio stream status:";
        const char* separator = " ";
        // Input overflow and output underflow together give "input overflow, output underflow"
        // after the colon; flags with no entry here add nothing.
        for (const auto& [flag, name] : names) {
            if ((line.stream_flags & flag) != 0) {
                text += separator;
                text += name;
                separator = ", ";
            }
        }
        return text;
    }
    case StatusLine::Kind::callback_error:
        return "Hushkeel audio callback passed through after error: " + readable_class_name(line.error.kind.data()) +
               ": " + line.error.text.data();
    case StatusLine::Kind::dropped:
        return std::to_string(line.dropped) + " audio status lines dropped";
    }
    return {};
}

void write_status_to_stdout(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

struct StatusPrinter::Queue {
    SpscRing<StatusLine> ring{CAPACITY};
    // Lines lost to a full queue and not yet reported.
    std::atomic<std::uint64_t> dropped{0};
};

struct StatusPrinter::Shared {
    Shared(Sink s, std::size_t sources) : sink(std::move(s)), queues(sources) {}

    // Writes every queued line of each source, then the count of lines it lost since.
    void print_queued() {
        for (Queue& queue : queues) {
            while (queue.ring.try_pop(popped)) {
                sink(status_line_text(popped));
            }
            // Exchange reads and clears in one step, so a loss is reported once, here or by post,
            // and one counted meanwhile stays for the next round.
            if (const std::uint64_t lost = queue.dropped.exchange(0); lost > 0) {
                sink(status_line_text(StatusLine::dropped_line(lost)));
            }
        }
    }

    Sink sink;
    std::vector<Queue> queues;
    StatusLine popped;  // printer thread's own
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;  // guarded by mutex
    bool finished = false;  // guarded by mutex
};

StatusPrinter::StatusPrinter(Sink sink, std::size_t sources)
    : shared_(std::make_shared<Shared>(std::move(sink), std::max<std::size_t>(1, sources))) {
    // The thread keeps the shared state alive, also when destruction leaves it behind.
    thread_ = std::thread([shared = shared_] {
        for (;;) {
            bool stopping = false;
            {
                std::unique_lock lock(shared->mutex);
                // Posts do not notify, so a line may wait a whole interval; only the destructor
                // cuts the wait short.
                shared->wake.wait_for(lock, POLL_INTERVAL, [&] { return shared->stopping; });
                stopping = shared->stopping;
            }
            // Printing follows the reading of the flag, so lines posted before the destructor
            // began still go out in the last round.
            shared->print_queued();
            if (stopping) {
                break;
            }
        }
        const std::scoped_lock lock(shared->mutex);
        shared->finished = true;
        shared->wake.notify_all();
    });
}

StatusPrinter::~StatusPrinter() {
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    shared_->wake.notify_all();
    // Waiting releases the mutex, which the printer needs to see the flag and to set finished; the
    // limit keeps a stuck sink from holding up destruction.
    const bool finished = shared_->wake.wait_for(lock, EXIT_WAIT, [this] { return shared_->finished; });
    lock.unlock();
    if (finished) {
        thread_.join();
    } else {
        // Whatever the sink refers to must stay valid, as the thread may still call it.
        thread_.detach();
    }
}

void StatusPrinter::post_stream_status(unsigned long stream_flags, std::size_t source) noexcept {
    post(StatusLine::stream_status_line(stream_flags), source);
}

void StatusPrinter::post_callback_error(const CallbackError& error, std::size_t source) noexcept {
    post(StatusLine::callback_error_line(error), source);
}

void StatusPrinter::post(const StatusLine& line, std::size_t source) noexcept {
    // With two sources, source 5 lands in queue 1; the constructor's minimum of one queue keeps
    // the subtraction from wrapping.
    Queue& queue = shared_->queues[std::min(source, shared_->queues.size() - 1)];
    // Lines lost before this one are reported before it, in their place.
    if (const std::uint64_t lost = queue.dropped.exchange(0); lost > 0) {
        if (!queue.ring.try_push(StatusLine::dropped_line(lost))) {
            // With 3 lost earlier and the ring still full, 4 go back: those and the present line.
            queue.dropped.fetch_add(lost + 1);
            return;
        }
    }
    if (!queue.ring.try_push(line)) {
        queue.dropped.fetch_add(1);
    }
}

}  // namespace hushkeel
