#include "text.h"

#include <windows.h>

#include <charconv>
#include <limits>

namespace proxyhost {

std::wstring to_utf16(std::string_view text) {
    if (text.empty())
        return {};
    const int size = static_cast<int>(text.size());
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    std::wstring result(static_cast<std::size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, result.data(), length);
    return result;
}

std::optional<std::int64_t> parse_integer(std::string_view text) {
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text.remove_prefix(2);
    }
    if (text.empty())
        return std::nullopt;
    // Parsed unsigned so that -9223372036854775808 and 0xFFFFFFFFFFFFFFFF
    // (read as -1) both fit.
    std::uint64_t magnitude = 0;
    const auto [end, error] =
        std::from_chars(text.data(), text.data() + text.size(), magnitude, base);
    if (error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    if (base == 10 &&
        magnitude > (negative ? std::uint64_t{1} << 63
                              : std::uint64_t{std::numeric_limits<std::int64_t>::max()}))
        return std::nullopt;
    const auto value = static_cast<std::int64_t>(magnitude);
    return negative ? static_cast<std::int64_t>(0 - magnitude) : value;
}

std::optional<std::int32_t> parse_int32(std::string_view text) {
    const auto value = parse_integer(text);
    if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::int32_t>::max())
        return std::nullopt;
    return static_cast<std::int32_t>(*value);
}

std::optional<std::uint32_t> parse_uint32(std::string_view text) {
    const auto value = parse_integer(text);
    if (!value || *value < 0 || *value > std::numeric_limits<std::uint32_t>::max())
        return std::nullopt;
    return static_cast<std::uint32_t>(*value);
}

std::vector<std::string> split_words(std::string_view line) {
    std::vector<std::string> words;
    std::string word;
    bool quoted = false;
    bool in_word = false;
    for (const char c : line) {
        if (c == '"')
            quoted = !quoted;
        if (!quoted && (c == ' ' || c == '\t')) {
            if (in_word)
                words.push_back(std::move(word));
            word.clear();
            in_word = false;
            continue;
        }
        word.push_back(c);
        in_word = true;
    }
    if (in_word)
        words.push_back(std::move(word));
    return words;
}

std::optional<std::string_view> unquote(std::string_view word) {
    if (word.size() < 2 || word.front() != '"' || word.back() != '"')
        return std::nullopt;
    return word.substr(1, word.size() - 2);
}

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    for (const char c : text) {
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80)
            ++width;
    }
    return width;
}

std::string pad(std::string text, std::size_t width) {
    const std::size_t shown = display_width(text);
    if (shown < width)
        text.append(width - shown, ' ');
    return text;
}

} // namespace proxyhost
