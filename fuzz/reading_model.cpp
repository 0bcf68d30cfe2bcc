#include "reading_model.h"

#include "korvex/korvex.h"

#include <algorithm>
#include <string>
#include <utility>

namespace pk_fuzz {
namespace {

template <typename Char>
std::size_t before_nul(std::span<const Char> units) {
    return static_cast<std::size_t>(std::find(units.begin(), units.end(), Char{}) - units.begin());
}

// A field holds the expected units and then its NUL.
bool holds_text(const wchar_t (&field)[proxy_korvex::proxy_text_capacity],
                const std::vector<wchar_t>& units) {
    return units.size() < proxy_korvex::proxy_text_capacity &&
           std::equal(units.begin(), units.end(), field) && field[units.size()] == L'\0';
}

} // namespace

text_reading text_of(const message_answer& answer) {
    if (!answer.present)
        return {read_status::missing, {}};
    const std::size_t length = before_nul(answer.wtext);
    if (length >= proxy_korvex::proxy_text_capacity)
        return {read_status::too_long, {}};
    return {read_status::ok, {answer.wtext.begin(), answer.wtext.begin() + length}};
}

std::optional<std::string_view> string_of(const message_answer& answer) {
    if (!answer.present)
        return std::nullopt;
    return std::string_view(answer.text.data(), before_nul(answer.text));
}

const message_answer& answered_calls::next(message_call::op what, std::string_view name,
                                           std::int32_t kind) {
    const std::vector<message_call>& calls = message_.calls();
    expect(at_ < calls.size() && calls[at_] == message_call{what, std::string(name), kind}, what_);
    return message_.answers()[at_++];
}

bool answered_calls::has(std::string_view name, std::int32_t kind) {
    return next(message_call::op::has_property, name, kind).present;
}

std::int64_t answered_calls::get_int(std::string_view name) {
    return next(message_call::op::get_int, name).integer;
}

text_reading answered_calls::get_wstring(std::string_view name) {
    return text_of(next(message_call::op::get_wstring, name));
}

void answered_calls::end() const {
    expect(at_ == message_.calls().size(), what_);
}

void read_record_texts(answered_calls& calls, bool tested_each, record_reading& reading) {
    const std::array<std::pair<std::string_view, std::vector<wchar_t>*>, 3> texts{{
        {"ip", &reading.ip},
        {"user_name", &reading.user_name},
        {"password", &reading.password},
    }};
    for (const auto& [name, units] : texts) {
        if (tested_each && !calls.has(name, korvex::kind_wstring)) {
            reading.fail(read_status::missing, name);
            return;
        }
        text_reading text = calls.get_wstring(name);
        if (text.outcome != read_status::ok) {
            reading.fail(text.outcome, name);
            return;
        }
        *units = std::move(text.units);
    }
}

void expect_result(const proxy_korvex::protocol::read_result& got, read_status outcome,
                   std::string_view failed, const char* what) {
    expect(got.outcome == outcome, what);
    if (outcome != read_status::ok)
        expect(got.property != nullptr && failed == got.property, what);
}

void expect_record(const proxy_korvex::proxy_set& got, const record_reading& expected,
                   const char* what) {
    expect(got.id == expected.id && got.port == expected.port, what);
    expect(holds_text(got.ipAdr, expected.ip), what);
    expect(holds_text(got.user_name, expected.user_name), what);
    expect(holds_text(got.password, expected.password), what);
}

namespace {

struct required_property {
    std::string_view name;
    std::int32_t kind;
};

constexpr std::array<required_property, 6> proxy_changed_properties{{
    {"type", korvex::kind_integer},
    {"id", korvex::kind_integer},
    {"port", korvex::kind_integer},
    {"ip", korvex::kind_wstring},
    {"user_name", korvex::kind_wstring},
    {"password", korvex::kind_wstring},
}};

} // namespace

record_reading model_read_proxy_record(answered_calls& calls) {
    record_reading r;
    const std::array<std::pair<std::string_view, std::uint32_t*>, 2> integers{{
        {"id", &r.id},
        {"port", &r.port},
    }};
    for (const auto& [name, value] : integers) {
        if (!calls.has(name, korvex::kind_integer)) {
            r.fail(read_status::missing, name);
            return r;
        }
        *value = low_32(calls.get_int(name));
    }
    read_record_texts(calls, true, r);
    return r;
}

record_reading model_proxy_changed(answered_calls& calls, std::int32_t& type) {
    record_reading r;
    for (const required_property& p : proxy_changed_properties) {
        if (!calls.has(p.name, p.kind)) {
            r.fail(read_status::missing, p.name);
            return r;
        }
    }
    type = static_cast<std::int32_t>(low_32(calls.get_int("type")));
    r.id = low_32(calls.get_int("id"));
    r.port = low_32(calls.get_int("port"));
    read_record_texts(calls, false, r);
    return r;
}

} // namespace pk_fuzz
