#pragma once

// A text from outside the library (the bus, the host) as it may appear in a
// log line. The logging library writes a line's text as it stands, so a
// carriage return or line feed in a host name from the bus would end the
// line and start one that the log's reader takes for the library's own.
// Every C0 control character, DEL and every C1 control character is written
// as \xNN instead (two upper-case hexadecimal digits), and so is the
// backslash (\x5C), so that every backslash in the line starts an escape:
// a host name that holds the four characters \x0D reads \x5Cx0D, never
// like an escaped carriage return. A reader's viewer also breaks a line at
// U+2028 and U+2029, reorders it after a bidirectional control (U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069), and may drop or
// replace a surrogate without its partner: each of those is written as
// \uNNNN (four upper-case hexadecimal digits of the UTF-16 unit), a
// surrogate of a pair never. Everything else stands as it is, letters of
// every script included, and the line unescapes back to the text as it was
// read.
//
// The escaped form lives in a buffer of the object itself, on the caller's
// stack: no heap. Such a text is read at most to `text_limit` units (the
// longest text a proxy_set field holds), once, so that a text that changes
// while it is read still gives a line of bounded length.
//
// Nothing here is of Windows: the escaping is fuzzed natively as well
// (fuzz/), built with a 16-bit wchar_t.

#include <cstddef>

namespace proxy_korvex::infra {

// Marks a UTF-16 argument of a log line as a text from outside.
struct outside_text {
    const wchar_t* text;
};

class escaped_text {
public:
    static constexpr std::size_t text_limit = 259;

    // A null text is written as an empty one.
    explicit escaped_text(outside_text outside) noexcept;
    escaped_text(const escaped_text&) = delete;
    escaped_text& operator=(const escaped_text&) = delete;

    [[nodiscard]] const wchar_t* c_str() const noexcept { return buffer_; }

private:
    static constexpr std::size_t escape_length = 6; // \uNNNN, the longer escape
    wchar_t buffer_[text_limit * escape_length + 1];
};

} // namespace proxy_korvex::infra
