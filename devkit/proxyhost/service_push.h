#pragma once

// A message that the simulated proxy service pushes to its subscribers as if
// it were one of its own notifications: the envelope ("module" = "proxy",
// "version" = 1, "method" = the name given) followed by the properties given,
// each with the kind its value is written in:
//
//   name=12, name=-1, name=0x10   integer (64-bit)
//   name="text"                   UTF-16 text
//   name=text                     8-bit text (what the envelope uses)
//   !name                         leave the property out (the envelope's too)
//
// A property given twice, or given for the envelope, replaces the value and
// kind in its place. The service's own state does not change.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace proxyhost {

struct pushed_property {
    std::string name;
    std::variant<std::int64_t, std::string, std::wstring> value;
};

struct pushed_message {
    std::vector<pushed_property> properties;
};

// From the words after "push": an optional method name first, then
// properties. Null, with `error` saying why, for a word it cannot read or a
// name or text too long for the bus's control function (korvex_property).
[[nodiscard]] std::optional<pushed_message> parse_push(const std::vector<std::string>& words,
                                                       std::string& error);

// Property, kind and value, one row each, for printing.
[[nodiscard]] std::vector<std::vector<std::string>> describe(const pushed_message& message);

// Has the devkit bus push the message to the subscribers of `channel`, from
// its plain values (korvex_control_push_properties, whose result it is).
[[nodiscard]] std::int32_t push_to_subscribers(const pushed_message& message, const char* channel);

} // namespace proxyhost
