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
//
// On Windows the line is a wide string stream. The native test build's
// wchar_t is 16 bits, as on Windows, while the C++ runtime's compiled wide
// streams work in 32-bit units: there the line is built in a wide string of
// its own, with the digits written here.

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

#if defined(_WIN32)
class logger_stream : public std::basic_ostringstream<wchar_t> {
#else
class logger_stream {
#endif
public:
    explicit logger_stream(const wchar_t* function);
#if defined(_WIN32)
    ~logger_stream() override;
#else
    ~logger_stream();
#endif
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
#if defined(_WIN32)
        if constexpr (std::is_signed_v<T>)
            base() << static_cast<long long>(value);
        else
            base() << static_cast<unsigned long long>(value);
#else
        if constexpr (std::is_signed_v<T>) {
            const auto wide = static_cast<long long>(value);
            // The magnitude in unsigned arithmetic: the most negative value
            // has no positive counterpart.
            append_decimal(wide < 0, wide < 0 ? 0ULL - static_cast<unsigned long long>(wide)
                                              : static_cast<unsigned long long>(wide));
        } else {
            append_decimal(false, static_cast<unsigned long long>(value));
        }
#endif
        return *this;
    }

    [[nodiscard]] bool enabled() const noexcept {
        return enabled_;
    }

private:
#if defined(_WIN32)
    std::basic_ostringstream<wchar_t>& base() noexcept {
        return *this;
    }
#else
    void append_decimal(bool negative, unsigned long long magnitude);

    std::wstring text_;
#endif

    bool enabled_ = false;
    std::uint32_t level_;
    const wchar_t* function_;
};

} // namespace logging
