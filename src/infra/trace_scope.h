#pragma once

// Trace scopes and single log lines.
//
// A trace_scope lives on the stack of an operation: it writes an entry line
// when the operation starts and an exit line with the elapsed milliseconds
// when it ends, also when an exception leaves the operation. Its name is the
// operation's qualified name ("proxy_korvex::client_app::get_proxy"), and
// every line the operation writes carries that name: use failure(), data(),
// or logger_stream(scope.name()) / scope.composed() for a composed line.
//
//   entry: step +1, level 32, format "-> %s", the name cut to 257 characters
//          followed by "()";
//   exit:  step -1, level 32, format "<- %s [%d]", the same text and the
//          elapsed time (32-bit wrap-around, shown as a signed value);
//   other: step 0, level 4 (failure) or 16 (data), the caller's format.
// The function name passed with each line is the name cut to 259 characters.
//
// Every line is decided on its own when it is written: it is written only if
// a reference to the logging binding is held at that moment (see log_dll.h).
// While none is held a line costs one atomic read: no heap, no call into the
// logging library. Nothing here throws; the scope copies its name into fixed
// buffers and needs no heap.
//
// Formats use the platform's wide printf convention: %s a UTF-16 text, %S an
// 8-bit text, %d a signed 32-bit integer. Every UTF-16 text of a line comes
// from outside the library (the bus's and the host's host names) and is
// passed as an infra::outside_text, which the line escapes (escaped_text.h)
// only when it is written; a bare wchar_t pointer does not compile. 8-bit
// texts are the library's own names.

#include "infra/escaped_text.h"
#include "infra/log_dll.h"
#include "infra/logger_stream.h"

#include <cstdint>
#include <type_traits>

namespace logging {

class trace_scope {
public:
    explicit trace_scope(const wchar_t* name) noexcept;
    ~trace_scope();
    trace_scope(const trace_scope&) = delete;
    trace_scope& operator=(const trace_scope&) = delete;

    // The operation's name cut to 259 characters; lives as long as the scope.
    [[nodiscard]] const wchar_t* name() const noexcept { return plain_name_; }

    // A single line under name(): a failure (level 4) or data (level 16).
    template <typename... Args>
    void failure(const wchar_t* format, const Args&... args) const noexcept {
        line(log_level_failure, format, args...);
    }
    template <typename... Args>
    void data(const wchar_t* format, const Args&... args) const noexcept {
        line(log_level_data, format, args...);
    }

    // A composed line under name(), written when the stream is destroyed.
    [[nodiscard]] logger_stream composed() const { return logger_stream(plain_name_); }

private:
    static constexpr std::size_t name_capacity = 260;
    static constexpr std::int16_t step_line = 0;

    // An argument as the line's format takes it: an outside text escaped
    // into a buffer that lives until the line is written, anything else as
    // it is.
    template <typename T>
    static T prepared(const T& value) noexcept {
        static_assert(!std::is_convertible_v<T, const wchar_t*>,
                      "a UTF-16 text in a log line comes from outside: pass infra::outside_text");
        return value;
    }
    static proxy_korvex::infra::escaped_text
    prepared(proxy_korvex::infra::outside_text text) noexcept {
        return proxy_korvex::infra::escaped_text(text);
    }
    template <typename T>
    static T passed(const T& value) noexcept {
        return value;
    }
    static const wchar_t* passed(const proxy_korvex::infra::escaped_text& text) noexcept {
        return text.c_str();
    }

    // Outside texts are escaped only for a line that is written.
    template <typename... Args>
    void line(std::uint32_t level, const wchar_t* format, const Args&... args) const noexcept {
        if (!CLogDLLRef::active())
            return;
        emit_line(step_line, level, plain_name_, format, passed(prepared(args))...);
    }

    std::uint32_t start_time_;
    wchar_t display_name_[name_capacity];
    wchar_t plain_name_[name_capacity];
};

// A single line under a given name, for operations without a scope.
void write_line(std::uint32_t level, const wchar_t* function, const wchar_t* format, ...) noexcept;

} // namespace logging
