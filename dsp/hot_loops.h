// Marks functions whose per-bin loops run on the audio thread every hop.
#pragma once

// With GCC on x86-64 Linux such a function is compiled twice, for processors
// with AVX2 and FMA and for the x86-64 baseline, and the loader picks the one
// this processor runs; the wider vectors roughly halve the loops' cost next
// to FFTW's own vector code. Elsewhere it compiles once, for the baseline.
// Not under ThreadSanitizer: the loader runs the clones' resolvers before
// the sanitizer's runtime is up, and their instrumentation crashes there.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && defined(__linux__) && \
    !defined(__SANITIZE_THREAD__)
#define HUSHKEEL_HOT_LOOPS __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define HUSHKEEL_HOT_LOOPS
#endif
