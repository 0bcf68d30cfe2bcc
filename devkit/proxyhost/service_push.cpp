#include "service_push.h"

#include "text.h"

#include "korvex_control.h"
#include "korvex_property_fill.h"

#include <algorithm>

namespace proxyhost {

namespace {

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

// The property as the bus's control function takes it; false when its name
// or text does not fit in the fields.
bool to_control(const pushed_property& property, korvex_property& out) {
    return korvex_devkit::fill_property(out, property.name, property.value);
}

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
        pushed_property property{word->substr(0, equals),
                                 read_value(std::string_view(*word).substr(equals + 1))};
        if (korvex_property fits{}; !to_control(property, fits)) {
            error = "'" + property.name + "' does not fit: a name takes at most " +
                    std::to_string(korvex_name_capacity - 1) + " bytes, a text at most " +
                    std::to_string(korvex_text_capacity - 1) + " code units";
            return std::nullopt;
        }
        put(message, std::move(property));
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
    std::vector<korvex_property> given(message.properties.size());
    for (std::size_t i = 0; i < given.size(); ++i) {
        if (!to_control(message.properties[i], given[i]))
            return korvex_result_invalid;
    }
    return korvex_control_push_properties(channel, given.data(),
                                          static_cast<std::uint32_t>(given.size()));
}

} // namespace proxyhost
