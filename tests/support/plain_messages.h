#pragma once

// Notifications and proxy records built from plain values, unit by unit,
// with no wide-character functions of the C library: the randomised drivers
// build natively too, with a 16-bit wchar_t that the C library's wide
// functions (32-bit there) do not know.

#include <proxy_korvex/proxy_set.h>

#include <korvex_control.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace pk_test {

// Used by every test that sets a proxy record: none of it may reach a log.
inline constexpr const wchar_t* secret_user = L"user-ZQX81";
inline constexpr const wchar_t* secret_password = L"pass-WVK27";

// Copies `text` up to its NUL into a field of `capacity` units, cut to fit,
// always NUL-terminated; each unit as it is (an 8-bit text into a wide field
// takes ASCII).
template <typename To, typename From>
void put_units(To* field, std::size_t capacity, const From* text) {
    std::size_t i = 0;
    for (; i + 1 < capacity && text[i] != From{}; ++i)
        field[i] = static_cast<To>(text[i]);
    field[i] = To{};
}

// Whether a NUL-terminated text of any unit width holds `ascii` at its start
// (`whole`: and nothing after it), unit by unit.
template <typename Unit>
bool units_begin_with(const Unit* text, const char* ascii, bool whole = false) {
    std::size_t i = 0;
    for (; ascii[i] != '\0'; ++i)
        if (text[i] != static_cast<Unit>(static_cast<unsigned char>(ascii[i])))
            return false;
    return !whole || text[i] == Unit{};
}

// Whether `text` holds `needle` anywhere, unit by unit.
template <typename Unit, typename Needle>
bool units_contain(const Unit* text, const Needle* needle) {
    for (std::size_t start = 0; text[start] != Unit{}; ++start) {
        std::size_t i = 0;
        while (needle[i] != Needle{} && text[start + i] == static_cast<Unit>(needle[i]))
            ++i;
        if (needle[i] == Needle{})
            return true;
    }
    return false;
}

inline korvex_property integer_property(const char* name, std::int64_t value) {
    korvex_property p{};
    put_units(p.name, korvex_name_capacity, name);
    p.kind = korvex_kind_integer;
    p.integer = value;
    return p;
}

inline korvex_property text_property(const char* name, const char* value) {
    korvex_property p{};
    put_units(p.name, korvex_name_capacity, name);
    p.kind = korvex_kind_string;
    put_units(p.text, korvex_text_capacity, value);
    return p;
}

inline korvex_property wide_property(const char* name, const wchar_t* value) {
    korvex_property p{};
    put_units(p.name, korvex_name_capacity, name);
    p.kind = korvex_kind_wstring;
    put_units(p.wtext, korvex_text_capacity, value);
    return p;
}

// A notification of the proxy service: its envelope, then `own`.
inline std::vector<korvex_property> service_notification(const char* method,
                                                         std::vector<korvex_property> own = {}) {
    std::vector<korvex_property> all = {text_property("module", "proxy"),
                                        integer_property("version", 1),
                                        text_property("method", method)};
    all.insert(all.end(), own.begin(), own.end());
    return all;
}

// proxy_changed of type 1 whose record id tells it from every other.
inline std::vector<korvex_property> proxy_changed_message(std::int32_t tag) {
    return service_notification("proxy_changed",
                                {integer_property("type", 1), integer_property("id", tag),
                                 integer_property("port", 3128), wide_property("ip", L"10.1.2.3"),
                                 wide_property("user_name", secret_user),
                                 wide_property("password", secret_password)});
}

inline std::vector<korvex_property> type_changed_message(std::int32_t type) {
    return service_notification("proxy_type_changed", {integer_property("type", type)});
}

inline std::vector<korvex_property> state_changed_message(std::int32_t state) {
    return service_notification("proxy_usage_state_changed", {integer_property("state", state)});
}

inline std::vector<korvex_property> settings_changed_message() {
    return service_notification("proxy_settings_changed");
}

// Pushes a message of these properties to the channel's subscribers; the
// bus's result (0, or korvex_result_invalid).
inline std::int32_t push_plain(const std::vector<korvex_property>& properties,
                               const char* channel = "proxy") {
    return korvex_control_push_properties(channel, properties.data(),
                                          static_cast<std::uint32_t>(properties.size()));
}

// A record with the secret credentials.
inline proxy_korvex::proxy_set make_record(std::uint32_t id, const wchar_t* ip,
                                           std::uint32_t port) {
    proxy_korvex::proxy_set record{};
    record.id = id;
    record.port = port;
    put_units(record.ipAdr, proxy_korvex::proxy_text_capacity, ip);
    put_units(record.user_name, proxy_korvex::proxy_text_capacity, secret_user);
    put_units(record.password, proxy_korvex::proxy_text_capacity, secret_password);
    return record;
}

} // namespace pk_test
