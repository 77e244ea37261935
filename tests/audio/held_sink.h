// A status sink for tests: keeps every line the printer writes and lets the
// printer go on past a line only when the test allows it.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "audio/status_printer.h"

namespace hushkeel::testing {

class HeldSink {
public:
    void operator()(std::string_view line) {
        std::unique_lock lock(mutex_);
        lines_.emplace_back(line);
        const std::size_t index = lines_.size() - 1;
        changed_.notify_all();
        changed_.wait(lock, [&] { return index < allowed_; });
    }
    // Waits until the printer has reached its n-th line (and is held there).
    void wait_for_lines(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return lines_.size() >= n; });
    }
    void allow(std::size_t lines) {
        const std::scoped_lock lock(mutex_);
        allowed_ += lines;
        changed_.notify_all();
    }
    void release() { allow(1'000'000); }
    std::vector<std::string> lines() {
        const std::scoped_lock lock(mutex_);
        return lines_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::size_t allowed_ = 0;
    std::vector<std::string> lines_;
};

// A printer sink writing into `sink`, which outlives a printer left behind.
inline StatusPrinter::Sink sink_into(const std::shared_ptr<HeldSink>& sink) {
    return [sink](std::string_view line) { (*sink)(line); };
}

}  // namespace hushkeel::testing
