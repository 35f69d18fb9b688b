// Whether this build runs under AddressSanitizer or ThreadSanitizer, which make code that moves
// tens of megabytes many times slower: tests of such sizes are left to unsanitised builds.
#ifndef QUORVEL_TESTS_SUPPORT_SANITIZERS_H_
#define QUORVEL_TESTS_SUPPORT_SANITIZERS_H_

namespace quorvel::testing {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace quorvel::testing

#endif  // QUORVEL_TESTS_SUPPORT_SANITIZERS_H_
