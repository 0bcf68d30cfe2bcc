#include "message_generator.h"

#include <algorithm>
#include <cctype>
#include <limits>
#include <sstream>

namespace pk_test {
namespace {

const std::vector<std::string> notification_methods = {
    "proxy_settings_changed", "proxy_type_changed", "proxy_usage_state_changed", "proxy_changed"};

// What each notification reads, and names a sender might confuse with them.
const std::vector<std::string> body_names = {"type", "state",     "id",      "port",
                                             "ip",   "user_name", "password"};
const std::vector<std::string> misnamed = {
    "Type", "type ", "types",    "typ",       "STATE",     "state_", "Id",       "ID", "port2",
    "Ip",   "ip_",   "username", "user-name", "user_Name", "passwd", "Password", "",   "version"};
const std::vector<std::string> other_modules = {"Proxy",
                                                "PROXY",
                                                "prox",
                                                "proxyy",
                                                "proxy ",
                                                " proxy",
                                                "",
                                                "proxY",
                                                "proxy_",
                                                "korvex",
                                                "proxyproxy",
                                                "p",
                                                std::string(300, 'p')};
const std::vector<std::string> other_methods = {
    "get_proxy",     "set_proxy", "proxy",         "", "proxy_settings", "proxy_type_change",
    "PROXY_CHANGED", "changed",   "get_proxy_type"};

const std::vector<std::int64_t> edge_integers = {
    -1,
    -2,
    0x7FFFFFFF,
    0x80000000LL,
    0xFFFFFFFFLL,
    0x100000000LL,
    0x100000001LL,
    0x100000002LL,
    0x100000003LL,
    -0x100000000LL + 2,
    std::numeric_limits<std::int64_t>::min(),
    std::numeric_limits<std::int64_t>::max(),
};

// UTF-16 units a text is made of: ASCII, a few from further up the basic
// plane, both halves of a surrogate pair (each may come alone), and units
// that a log line must escape (a line separator, a right-to-left override,
// NEL).
const std::wstring text_units =
    L"abcxyz0123456789.:-_ %/\\\x00e9\x00df\x4e2d\x20ac\xd83d\xde00\x2028\x202e\x0085";

bool needs(const std::string& method, const std::string& property) {
    if (method == "proxy_type_changed")
        return property == "type";
    if (method == "proxy_usage_state_changed")
        return property == "state";
    if (method == "proxy_changed")
        return property != "state";
    return false;
}

std::int32_t right_kind(const std::string& property) {
    if (property == "ip" || property == "user_name" || property == "password")
        return kind_wtext;
    return kind_integer;
}

generated_property named(std::string name, std::int32_t kind) {
    generated_property p;
    p.name = std::move(name);
    p.kind = kind;
    return p;
}

std::string shortened(const std::string& text) {
    if (text.size() <= 24)
        return '"' + text + '"';
    return '"' + text.substr(0, 12) + "...\"(" + std::to_string(text.size()) + ")";
}

std::string shortened(const std::wstring& text) {
    std::string ascii;
    for (const wchar_t unit : text.substr(0, 12))
        ascii += unit < 0x80 ? static_cast<char>(unit) : '?';
    if (text.size() <= 12)
        return "L\"" + ascii + '"';
    return "L\"" + ascii + "...\"(" + std::to_string(text.size()) + ")";
}

} // namespace

bool message_generator::chance(double p) {
    return std::uniform_real_distribution<double>(0.0, 1.0)(random_) < p;
}

std::size_t message_generator::below(std::size_t n) {
    return static_cast<std::size_t>(random_() % n);
}

generated_message message_generator::next() {
    generated_message message;
    if (!chance(0.03))
        message.push_back(module_property());
    if (chance(0.7))
        message.push_back(value_of_kind("version", kind_integer));

    const std::string& aimed_at = pick(notification_methods);
    if (!chance(0.03))
        message.push_back(method_property(aimed_at));

    for (const std::string& name : body_names) {
        if (!chance(needs(aimed_at, name) ? 0.97 : 0.15))
            continue;
        const std::int32_t kind =
            chance(0.96) ? right_kind(name) : static_cast<std::int32_t>(1 + below(3));
        message.push_back(value_of_kind(name, kind));
    }
    for (std::size_t extra = below(3); extra > 0; --extra)
        message.push_back(value_of_kind(pick(misnamed), static_cast<std::int32_t>(1 + below(3))));

    std::shuffle(message.begin(), message.end(), random_);
    // Now and then a property set a second time, possibly with another kind.
    if (!message.empty() && chance(0.06)) {
        const generated_property& again = message[below(message.size())];
        const std::int32_t kind =
            chance(0.5) ? again.kind : static_cast<std::int32_t>(1 + below(3));
        message.push_back(value_of_kind(again.name, kind));
    }
    return message;
}

generated_property message_generator::module_property() {
    generated_property p = named("module", kind_text);
    if (chance(0.9)) {
        p.text = "proxy";
        return p;
    }
    if (chance(0.15)) {
        p.kind = chance(0.5) ? kind_wtext : kind_integer;
        p.integer = 0;
        p.wtext = L"proxy";
        return p;
    }
    p.text = pick(other_modules);
    return p;
}

generated_property message_generator::method_property(const std::string& aimed_at) {
    generated_property p = named("method", kind_text);
    if (chance(0.9)) {
        p.text = aimed_at;
        return p;
    }
    if (chance(0.1)) {
        p.kind = kind_wtext;
        p.wtext.assign(aimed_at.begin(), aimed_at.end());
        return p;
    }
    p.text = chance(0.7) ? near_miss(aimed_at) : pick(other_methods);
    return p;
}

std::string message_generator::near_miss(const std::string& name) {
    std::string changed = name;
    switch (below(7)) {
    case 0:
        changed[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(changed[0])));
        break;
    case 1:
        changed.pop_back();
        break;
    case 2:
        changed += pick(std::vector<std::string>{"x", "s", " ", "_", "\x7f"});
        break;
    case 3:
        changed.insert(changed.begin(), ' ');
        break;
    case 4:
        std::replace(changed.begin(), changed.end(), '_', '-');
        break;
    case 5:
        changed.resize(1 + below(changed.size() - 1));
        break;
    default:
        std::transform(changed.begin(), changed.end(), changed.begin(), [](char c) {
            return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        });
        break;
    }
    return changed;
}

generated_property message_generator::value_of_kind(std::string name, std::int32_t kind) {
    generated_property p = named(std::move(name), kind);
    if (kind == kind_integer)
        p.integer = integer_for(p.name);
    else if (kind == kind_text)
        p.text = narrow_text();
    else
        p.wtext = wide_text(p.name);
    return p;
}

std::int64_t message_generator::integer_for(const std::string& name) {
    const bool ranged = name == "type" || name == "state";
    const double roll = std::uniform_real_distribution<double>(0.0, 1.0)(random_);
    if (ranged && roll < 0.6)
        return static_cast<std::int64_t>(below(4));
    if (roll < 0.8)
        return pick(edge_integers);
    if (roll < 0.9)
        return static_cast<std::int64_t>(static_cast<std::uint32_t>(random_()));
    return static_cast<std::int64_t>(random_());
}

std::wstring message_generator::wide_text(const std::string& name) {
    if ((name == "user_name" || name == "password") && !planted_.empty() && chance(0.2))
        return pick(planted_);
    // Mostly texts that fit, so that most "proxy_changed" get through; the
    // rest around the 259 units that fit and far beyond.
    std::size_t length = 0;
    const std::size_t roll = below(100);
    if (roll < 60)
        length = below(41);
    else if (roll < 72)
        length = 250 + below(21);
    else if (roll < 80)
        length = chance(0.5) ? 259 : 260;
    else if (roll < 92)
        length = below(601);
    else
        length = 1000 + below(4001);
    std::wstring text;
    text.reserve(length);
    while (text.size() < length)
        text += text_units[below(text_units.size())];
    return text;
}

std::string message_generator::narrow_text() {
    if (chance(0.3))
        return pick(other_modules);
    std::string text;
    for (std::size_t n = below(12); n > 0; --n)
        text += static_cast<char>('0' + below(75));
    return text;
}

std::string describe(const generated_message& message) {
    std::ostringstream out;
    for (const generated_property& p : message) {
        out << " " << p.name << ":" << p.kind << "=";
        if (p.kind == kind_integer)
            out << p.integer;
        else if (p.kind == kind_text)
            out << shortened(p.text);
        else
            out << shortened(p.wtext);
    }
    return out.str();
}

} // namespace pk_test
