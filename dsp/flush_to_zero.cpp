#include "flush_to_zero.h"

#if defined(__SSE__) || defined(__x86_64__) || defined(_M_X64)
#include <xmmintrin.h>
#define HUSHKEEL_MXCSR 1
#endif

namespace hushkeel {

namespace {
#ifdef HUSHKEEL_MXCSR
// MXCSR: flush-to-zero (bit 15) and denormals-are-zero (bit 6).
constexpr unsigned int MXCSR_FTZ_DAZ = 0x8040U;
#elif defined(__aarch64__)
// FPCR: flush-to-zero (bit 24), which on AArch64 also treats subnormal inputs as zero.
constexpr unsigned long long FPCR_FZ = 1ULL << 24;
#endif

// The thread's floating-point control word, and setting it back.
unsigned long long control_word() noexcept {
#ifdef HUSHKEEL_MXCSR
    return _mm_getcsr();
#elif defined(__aarch64__)
    return __builtin_aarch64_get_fpcr64();
#else
    return 0;
#endif
}

void set_control_word([[maybe_unused]] unsigned long long word) noexcept {
#ifdef HUSHKEEL_MXCSR
    _mm_setcsr(static_cast<unsigned int>(word));
#elif defined(__aarch64__)
    __builtin_aarch64_set_fpcr64(word);
#endif
}
}  // namespace

void enable_flush_to_zero() noexcept {
#ifdef HUSHKEEL_MXCSR
    set_control_word(control_word() | MXCSR_FTZ_DAZ);
#elif defined(__aarch64__)
    set_control_word(control_word() | FPCR_FZ);
#endif
}

bool flush_to_zero_enabled() noexcept {
#ifdef HUSHKEEL_MXCSR
    return (control_word() & MXCSR_FTZ_DAZ) == MXCSR_FTZ_DAZ;
#elif defined(__aarch64__)
    return (control_word() & FPCR_FZ) != 0;
#else
    return false;
#endif
}

ScopedFlushToZero::ScopedFlushToZero() noexcept : previous_(control_word()) { enable_flush_to_zero(); }

ScopedFlushToZero::~ScopedFlushToZero() { set_control_word(previous_); }

}  // namespace hushkeel
