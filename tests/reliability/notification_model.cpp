#include "notification_model.h"

#include "support/escaped_text_model.h"

#include <optional>

namespace pk_test {
namespace {

constexpr std::size_t field_units = 260; // a proxy_set text field, NUL included

// The property as the message holds it after every set call.
std::optional<generated_property> lookup(const generated_message& message,
                                         const std::string& name) {
    std::optional<generated_property> found;
    for (const generated_property& p : message)
        if (p.name == name)
            found = p;
    return found;
}

bool has(const generated_message& message, const std::string& name, std::int32_t kind) {
    const auto p = lookup(message, name);
    return p && p->kind == kind;
}

std::uint32_t low_32(std::int64_t value) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(value) & 0xFFFFFFFFu);
}

// As %d shows a 32-bit value.
std::wstring signed_text(std::uint32_t value) {
    return std::to_wstring(static_cast<std::int32_t>(value));
}

std::wstring widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// A text from outside as a data line shows it (infra/escaped_text.h).
std::wstring shown_in_line(const std::wstring& text) {
    return pk_model::escaped(text);
}

prediction refuse(prediction p, std::wstring failure) {
    p.result = prediction::outcome::refused;
    p.failure = std::move(failure);
    return p;
}

prediction not_found(prediction p, const std::string& name) {
    return refuse(std::move(p), L"Property not found: " + widen(name));
}

// "proxy_type_changed" and "proxy_usage_state_changed".
prediction ranged(prediction p, const generated_message& message, const std::string& name,
                  std::uint32_t highest, const std::wstring& invalid, const std::string& event) {
    if (!has(message, name, kind_integer))
        return not_found(std::move(p), name);
    const std::uint32_t value = low_32(lookup(message, name)->integer);
    if (value > highest)
        return refuse(std::move(p), invalid + signed_text(value));
    p.result = prediction::outcome::delivered;
    p.call.event = event;
    p.call.value = static_cast<std::int32_t>(value);
    p.core_data_line = L"Received data: " + widen(name) + L" = " + signed_text(value);
    return p;
}

prediction proxy_changed(prediction p, const generated_message& message) {
    static const std::pair<const char*, std::int32_t> required[] = {
        {"type", kind_integer}, {"id", kind_integer},      {"port", kind_integer},
        {"ip", kind_wtext},     {"user_name", kind_wtext}, {"password", kind_wtext}};
    for (const auto& [name, kind] : required)
        if (!has(message, name, kind))
            return not_found(std::move(p), name);
    for (const char* text : {"ip", "user_name", "password"})
        if (lookup(message, text)->wtext.size() >= field_units)
            return refuse(std::move(p), L"Property too long: " + widen(text));

    p.result = prediction::outcome::delivered;
    p.call.event = "proxy";
    p.call.value = static_cast<std::int32_t>(low_32(lookup(message, "type")->integer));
    p.call.id = low_32(lookup(message, "id")->integer);
    p.call.port = low_32(lookup(message, "port")->integer);
    p.call.ip = lookup(message, "ip")->wtext;
    p.call.user_name = lookup(message, "user_name")->wtext;
    p.call.password = lookup(message, "password")->wtext;
    p.core_data_line = L"Received data: type = " + std::to_wstring(p.call.value) + L", set.id = " +
                       signed_text(p.call.id) + L", set.port = " + signed_text(p.call.port) +
                       L", set.ipAdr = " + shown_in_line(p.call.ip);
    return p;
}

} // namespace

prediction predict(const generated_message& message) {
    prediction p;
    const auto module = lookup(message, "module");
    if (!module || module->kind != kind_text || module->text != "proxy")
        return p;
    const auto method = lookup(message, "method");
    if (!method || method->kind != kind_text)
        return p;
    p.method = method->text;
    if (p.method == "proxy_settings_changed") {
        p.handler = L"on_proxy_settings_changed";
        p.result = prediction::outcome::delivered;
        p.call.event = "settings";
        return p;
    }
    if (p.method == "proxy_type_changed") {
        p.handler = L"on_proxy_type_changed";
        return ranged(std::move(p), message, "type", 2, L"Invalid proxy type: ", "type");
    }
    if (p.method == "proxy_usage_state_changed") {
        p.handler = L"on_proxy_usage_state_changed";
        return ranged(std::move(p), message, "state", 1, L"Invalid proxy usage state: ", "state");
    }
    if (p.method == "proxy_changed") {
        p.handler = L"on_proxy_changed";
        return proxy_changed(std::move(p), message);
    }
    return prediction{};
}

std::vector<std::wstring> predicted_lines(const prediction& p, const std::wstring& client) {
    if (p.result == prediction::outcome::ignored)
        return {};
    const std::wstring prefix = L"proxy_korvex::" + client + L"::";
    std::vector<std::wstring> lines = {
        L"16 " + prefix + L"on_message_received: Message received: method = " + widen(p.method)};
    if (p.result == prediction::outcome::refused)
        lines.push_back(L"4 " + prefix + p.handler + L": " + p.failure);
    else if (client == L"client_core" && !p.core_data_line.empty())
        lines.push_back(L"16 " + prefix + p.handler + L": " + p.core_data_line);
    return lines;
}

} // namespace pk_test
