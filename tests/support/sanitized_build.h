// Whether this test executable runs under AddressSanitizer or
// ThreadSanitizer, which slow every instrumented function down and own the
// allocator.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define HUSHKEEL_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define HUSHKEEL_SANITIZED_BUILD 1
#endif
#endif
#ifndef HUSHKEEL_SANITIZED_BUILD
#define HUSHKEEL_SANITIZED_BUILD 0
#endif

namespace hushkeel::testing {

inline constexpr bool SANITIZED_BUILD = HUSHKEEL_SANITIZED_BUILD == 1;

}  // namespace hushkeel::testing
