#pragma once

// A composed log line: built with << and written as one line (level 4,
// format "%s") when the stream is destroyed.
//
//   logger_stream(scope.name()) << L"base_class::Init err=" << code;
//
// Whether the line is wanted is decided once, at construction: only when a
// reference to the logging binding is held and the logging library says it
// is enabled (LogIsEnabled). A disabled stream skips every insertion, so
// nothing is formatted, and writes nothing even if logging is enabled by the
// time it is destroyed. An enabled stream writes only if a reference is still
// held when it is destroyed.
//
// The function name is not copied: it must outlive the stream (a literal, or
// the name() of an enclosing trace_scope). Insert UTF-16 texts and integers
// (shown in decimal) through the operators below.

#include <concepts>
#include <cstdint>
#include <sstream>
#include <string>
#include <type_traits>

namespace logging {

namespace details {
template <typename T>
concept decimal_integer = std::integral<T> && !std::same_as<T, bool> && !std::same_as<T, char> &&
                          !std::same_as<T, wchar_t> && !std::same_as<T, char8_t> &&
                          !std::same_as<T, char16_t> && !std::same_as<T, char32_t>;
} // namespace details

class logger_stream : public std::basic_ostringstream<wchar_t> {
public:
    explicit logger_stream(const wchar_t* function);
    ~logger_stream() override;
    logger_stream(const logger_stream&) = delete;
    logger_stream& operator=(const logger_stream&) = delete;

    logger_stream& operator<<(const wchar_t* text);
    logger_stream& operator<<(const std::wstring& text);

    // Every integer type in decimal; signed char and unsigned char too, as
    // numbers rather than characters.
    template <details::decimal_integer T>
    logger_stream& operator<<(T value) {
        if (!enabled_)
            return *this;
        if constexpr (std::is_signed_v<T>)
            base() << static_cast<long long>(value);
        else
            base() << static_cast<unsigned long long>(value);
        return *this;
    }

    [[nodiscard]] bool enabled() const noexcept { return enabled_; }

private:
    std::basic_ostringstream<wchar_t>& base() noexcept { return *this; }

    bool enabled_ = false;
    std::uint32_t level_;
    const wchar_t* function_;
};

} // namespace logging
