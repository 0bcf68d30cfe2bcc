#pragma once

// What a program says after a sanitizer's report ends it. A sanitizer that
// stops at its first report ends the process from whichever thread it
// caught, before any test framework can print which round or case was
// running; a test names that here as it starts each one, so that the report
// is followed by the line that replays it. Compiled away outside the
// sanitizer builds.

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <string>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define PK_TEST_SANITIZED 1
#include <sanitizer/common_interface_defs.h>
#endif
#endif

namespace pk_test {

#ifdef PK_TEST_SANITIZED

namespace detail {
// A fixed buffer: the death callback must not allocate.
inline char last_words[1024];

inline void say_last_words() {
    std::fprintf(stderr, "\nended by a sanitizer during: %s\n", last_words);
}
} // namespace detail

inline void on_sanitizer_death_say(const std::string& text) {
    static const bool registered = [] {
        __sanitizer_set_death_callback(&detail::say_last_words);
        return true;
    }();
    (void)registered;
    const std::size_t length = std::min(text.size(), sizeof detail::last_words - 1);
    text.copy(detail::last_words, length);
    detail::last_words[length] = '\0';
}

#else

inline void on_sanitizer_death_say(const std::string&) {}

#endif

} // namespace pk_test
