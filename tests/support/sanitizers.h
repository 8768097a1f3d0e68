// Which sanitizer a test program is built with, for the tests whose setting
// a sanitizer's runtime cannot stand (an address-space limit, a preloaded
// library, no /proc, no spare thread).
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define LODMAKE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LODMAKE_TEST_ASAN 1
#endif
#endif

#if defined(__SANITIZE_THREAD__)
#define LODMAKE_TEST_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define LODMAKE_TEST_TSAN 1
#endif
#endif
