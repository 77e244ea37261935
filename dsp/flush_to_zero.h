// Flush-to-zero and denormals-are-zero for the calling thread. Subnormal
// floats (a decaying tail, the limiter's accumulators near silence) cost the
// processor up to a hundred times a normal operation; the audio thread and
// the offline render treat them as zero instead, which no listener can hear,
// and so give the same output.
#pragma once

namespace hushkeel {

// Sets both modes on this thread and leaves the rest of its floating-point
// control as it is. Cheap enough to call at every callback.
void enable_flush_to_zero() noexcept;

// Whether both modes are set on this thread (false where the processor has none).
[[nodiscard]] bool flush_to_zero_enabled() noexcept;

// Sets both modes on this thread for its lifetime, then restores the modes
// the thread had: for work run on a caller's thread, which keeps its own.
class ScopedFlushToZero {
public:
    ScopedFlushToZero() noexcept;
    ~ScopedFlushToZero();
    ScopedFlushToZero(const ScopedFlushToZero&) = delete;
    ScopedFlushToZero& operator=(const ScopedFlushToZero&) = delete;

private:
    unsigned long long previous_;
};

}  // namespace hushkeel
