// Flush-to-zero and denormals-are-zero for the calling thread. Subnormal
// floats (a decaying tail, the limiter's accumulators near silence) cost the
// processor up to a hundred times a normal operation; the audio thread
// treats them as zero instead, which no listener can hear.
#pragma once

namespace hushkeel {

// Sets both modes on this thread and leaves the rest of its floating-point
// control as it is. Cheap enough to call at every callback.
void enable_flush_to_zero() noexcept;

// Whether both modes are set on this thread (false where the processor has none).
[[nodiscard]] bool flush_to_zero_enabled() noexcept;

}  // namespace hushkeel
