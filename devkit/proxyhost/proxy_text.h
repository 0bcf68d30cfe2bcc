#pragma once

// How the sample host shows a proxy_set: every field but the password, which
// is only said to be set or empty.

#include <proxy_korvex/proxy_set.h>

#include <string>

namespace proxyhost {

// "(set)" or "(empty)".
[[nodiscard]] std::string password_state(const proxy_korvex::proxy_set& set);

// A field of 260 code units as UTF-8, stopping at its NUL (or at the end).
[[nodiscard]] std::string field_text(const wchar_t (&field)[proxy_korvex::proxy_text_capacity]);

// The same, "(empty)" for an empty text.
[[nodiscard]] std::string shown_text(const wchar_t (&field)[proxy_korvex::proxy_text_capacity]);

// "id = 2, ip = 10.0.0.1, port = 3128, user = bob, password = (set)".
[[nodiscard]] std::string describe_proxy_set(const proxy_korvex::proxy_set* set);

} // namespace proxyhost
