// Which sanitizer the stress run is built with: its bounds of time and memory depend on it.
// g++ says so with macros, clang with __has_feature.
#pragma once

#if !defined(__has_feature)
#define __has_feature(x) 0
#endif

namespace oxa_stress {

#if defined(__SANITIZE_ADDRESS__) || __has_feature(address_sanitizer)
constexpr bool kAddressSanitized = true;
#else
constexpr bool kAddressSanitized = false;
#endif
#if defined(__SANITIZE_THREAD__) || __has_feature(thread_sanitizer)
constexpr bool kSanitized = true;
#else
constexpr bool kSanitized = kAddressSanitized;
#endif

}  // namespace oxa_stress
