#pragma once

// Text helpers of the sample host: UTF-8 (what it reads and prints) against
// UTF-16 (what the plug-ins and the bus carry), numbers typed by a user, and
// the words of a command line.

#include "loader/utf8.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace proxyhost {

[[nodiscard]] std::wstring to_utf16(std::string_view text);

// Decimal with an optional sign, or 0x hexadecimal; nothing else, no blanks.
[[nodiscard]] std::optional<std::int64_t> parse_integer(std::string_view text);
[[nodiscard]] std::optional<std::int32_t> parse_int32(std::string_view text);
[[nodiscard]] std::optional<std::uint32_t> parse_uint32(std::string_view text);

// Splits at blanks; a double-quoted part keeps its blanks and its quotes, so
// that `ip="a b"` stays one word for the caller to interpret.
[[nodiscard]] std::vector<std::string> split_words(std::string_view line);

// The text between a leading and a trailing double quote, if it has both.
[[nodiscard]] std::optional<std::string_view> unquote(std::string_view word);

// Characters shown on screen (UTF-8 code points), for aligning columns.
[[nodiscard]] std::size_t display_width(std::string_view text);

// `text` followed by blanks up to `width` characters (at least none).
[[nodiscard]] std::string pad(std::string text, std::size_t width);

} // namespace proxyhost
