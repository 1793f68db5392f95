// Whether this build runs under AddressSanitizer. Its shadow memory needs
// terabytes of address space and its quarantine keeps freed memory resident,
// so a limit on either measures the sanitizer, not the code.
#pragma once

namespace corv::test {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
inline constexpr bool kAddressSanitizer = true;
#else
inline constexpr bool kAddressSanitizer = false;
#endif
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace corv::test
