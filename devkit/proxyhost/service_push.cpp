#include "service_push.h"

#include "text.h"

#include "bus/korvex.h"
#include "korvex_control.h"

#include <algorithm>
#include <memory>

namespace proxyhost {

namespace {

struct release_message {
    void operator()(korvex::message* message) const noexcept { message->release(); }
};
using message_owner = std::unique_ptr<korvex::message, release_message>;

pushed_message envelope(std::string method) {
    pushed_message message;
    message.properties.push_back({"module", std::string("proxy")});
    message.properties.push_back({"version", std::int64_t{1}});
    if (!method.empty())
        message.properties.push_back({"method", std::move(method)});
    return message;
}

void put(pushed_message& message, pushed_property property) {
    auto& properties = message.properties;
    const auto found = std::find_if(properties.begin(), properties.end(),
                                    [&](const auto& p) { return p.name == property.name; });
    if (found != properties.end())
        *found = std::move(property);
    else
        properties.push_back(std::move(property));
}

void remove(pushed_message& message, const std::string& name) {
    std::erase_if(message.properties, [&](const auto& p) { return p.name == name; });
}

decltype(pushed_property::value) read_value(std::string_view text) {
    if (const auto quoted = unquote(text))
        return to_utf16(*quoted);
    if (const auto integer = parse_integer(text))
        return *integer;
    return std::string(text);
}

struct describe_value {
    std::vector<std::string> operator()(std::int64_t value) const {
        return {"integer", std::to_string(value)};
    }
    std::vector<std::string> operator()(const std::string& value) const {
        return {"8-bit text", "\"" + value + "\""};
    }
    std::vector<std::string> operator()(const std::wstring& value) const {
        return {"UTF-16 text", "\"" + to_utf8(value) + "\""};
    }
};

struct set_value {
    korvex::message& message;
    const char* name;
    void operator()(std::int64_t value) const { message.set_int(name, value); }
    void operator()(const std::string& value) const { message.set_string(name, value.c_str()); }
    void operator()(const std::wstring& value) const { message.set_wstring(name, value.c_str()); }
};

} // namespace

std::optional<pushed_message> parse_push(const std::vector<std::string>& words,
                                         std::string& error) {
    auto first = words.begin();
    std::string method;
    if (first != words.end() && first->find('=') == std::string::npos && first->front() != '!')
        method = *first++;
    pushed_message message = envelope(std::move(method));
    for (auto word = first; word != words.end(); ++word) {
        if (word->front() == '!') {
            remove(message, word->substr(1));
            continue;
        }
        const auto equals = word->find('=');
        if (equals == std::string::npos || equals == 0) {
            error = "expected name=value or !name, got '" + *word + "'";
            return std::nullopt;
        }
        put(message,
            {word->substr(0, equals), read_value(std::string_view(*word).substr(equals + 1))});
    }
    return message;
}

std::vector<std::vector<std::string>> describe(const pushed_message& message) {
    std::vector<std::vector<std::string>> rows;
    for (const auto& property : message.properties) {
        auto row = std::visit(describe_value{}, property.value);
        row.insert(row.begin(), property.name);
        rows.push_back(std::move(row));
    }
    return rows;
}

std::int32_t push_to_subscribers(const pushed_message& message, const char* channel) {
    auto* bus = static_cast<korvex::bus*>(korvex_control_bus());
    const message_owner built(bus->api()->create_message(0));
    if (built == nullptr)
        return -1;
    for (const auto& property : message.properties)
        std::visit(set_value{*built, property.name.c_str()}, property.value);
    return korvex_control_push(channel, built.get());
}

} // namespace proxyhost
