// An object that an audio thread uses, replaced from the window's thread by
// pointer exchange: the window builds the new object and publishes it; the
// audio thread picks it up at the start of its next block and hands the old
// one back; the window frees it. Neither side waits, and the audio thread
// never allocates or frees.
#pragma once

#include <atomic>
#include <memory>

#include "audio/spsc_ring.h"

namespace hushkeel {

template <class T>
class Handover {
public:
    Handover() = default;
    ~Handover() { reset(); }
    Handover(const Handover&) = delete;
    Handover& operator=(const Handover&) = delete;

    // Window thread: `next` replaces the object in use from the audio
    // thread's next pick-up on. An object published before and not picked up
    // yet is freed here, unused.
    void publish(std::unique_ptr<T> next) {
        collect();
        delete pending_.exchange(next.release(), std::memory_order_acq_rel);
    }

    // Window thread: frees the objects the audio thread handed back.
    void collect() {
        T* retired = nullptr;
        while (retired_.try_pop(retired)) {
            delete retired;
        }
    }

    // Window thread, while no audio thread runs: frees everything.
    void reset() {
        collect();
        delete pending_.exchange(nullptr, std::memory_order_acq_rel);
        delete current_;
        current_ = nullptr;
    }

    // Audio thread: the object to use for this block, the newest published.
    // The one it replaces goes back to the window thread; while the window
    // has not freed the ones handed back before (RETIRED_CAPACITY of them),
    // the old one stays in use a little longer.
    T* pick_up() noexcept {
        if (pending_.load(std::memory_order_relaxed) == nullptr) {
            return current_;
        }
        if (current_ != nullptr && !retired_.try_push(current_)) {
            return current_;
        }
        // Only this thread takes a published object, so it is still there.
        current_ = pending_.exchange(nullptr, std::memory_order_acq_rel);
        return current_;
    }

    // The object in use; audio thread, or any thread while none runs.
    [[nodiscard]] T* current() const noexcept { return current_; }

    static constexpr std::size_t RETIRED_CAPACITY = 4;

private:
    std::atomic<T*> pending_{nullptr};
    T* current_ = nullptr;
    SpscRing<T*> retired_{RETIRED_CAPACITY};
};

}  // namespace hushkeel
