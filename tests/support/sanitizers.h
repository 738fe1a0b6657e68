// Whether the test runs under the address or the thread checker: every thread then runs
// several times slower, and shadow memory sits beside the program's own.
#pragma once

namespace tavri::test {

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitized = true;
#else
inline constexpr bool kSanitized = false;
#endif

}  // namespace tavri::test
