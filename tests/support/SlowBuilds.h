// Whether the test program runs under AddressSanitizer or an emulator, whose runs are several times slower than the
// optimised native build's: long speech scenes and property sweeps take a short form there.
#pragma once

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KVE_TESTS_SANITIZED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define KVE_TESTS_SANITIZED 1
#endif

namespace kvetest {

#if defined(KVE_TESTS_SANITIZED)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

// The AArch64 build, run under qemu-user (its test programs are compiled with KVE_TESTS_EMULATED).
#if defined(KVE_TESTS_EMULATED)
inline constexpr bool kEmulated = true;
#else
inline constexpr bool kEmulated = false;
#endif

inline constexpr bool kSlowBuild = kSanitized || kEmulated;

} // namespace kvetest
