#include "proxy_text.h"

#include "text.h"

#include <cwchar>

namespace proxyhost {

std::string password_state(const proxy_korvex::proxy_set& set) {
    return set.password[0] == L'\0' ? "(empty)" : "(set)";
}

std::string field_text(const wchar_t (&field)[proxy_korvex::proxy_text_capacity]) {
    return to_utf8(std::wstring_view(field, ::wcsnlen(field, proxy_korvex::proxy_text_capacity)));
}

std::string shown_text(const wchar_t (&field)[proxy_korvex::proxy_text_capacity]) {
    std::string text = field_text(field);
    return text.empty() ? "(empty)" : text;
}

std::string describe_proxy_set(const proxy_korvex::proxy_set* set) {
    if (set == nullptr)
        return "no record";
    return "id = " + std::to_string(set->id) + ", ip = " + shown_text(set->ipAdr) +
           ", port = " + std::to_string(set->port) + ", user = " + shown_text(set->user_name) +
           ", password = " + password_state(*set);
}

} // namespace proxyhost
