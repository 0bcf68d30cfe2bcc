#include "fennet_system.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <semaphore>

// The wide texts here are UTF-16, one wchar_t per unit: every step over them
// is written out, none goes through the C library's wide functions, which
// read 32-bit units.

namespace fennet::system {

void exclusive_lock::lock() noexcept {
    lock_.lock();
}

void exclusive_lock::unlock() noexcept {
    lock_.unlock();
}

namespace {

// Names and values of the library's settings are ASCII; anything else is
// kept as its low byte, which no setting matches.
std::string narrow(const wchar_t* text) {
    std::string out;
    for (; *text != L'\0'; ++text)
        out += static_cast<char>(*text & 0xFF);
    return out;
}

std::wstring widen(const char* text) {
    std::wstring out;
    for (; *text != '\0'; ++text)
        out += static_cast<wchar_t>(static_cast<unsigned char>(*text));
    return out;
}

// A bounded writer of one line's units: counts what does not fit.
class line_writer {
public:
    line_writer(wchar_t* buffer, std::size_t capacity) noexcept
        : buffer_(buffer), capacity_(capacity) {}

    void put(wchar_t unit) noexcept {
        if (length_ < capacity_)
            buffer_[length_] = unit;
        else
            cut_ = true;
        ++length_;
    }
    void pad(std::size_t count) noexcept {
        for (; count != 0; --count)
            put(L' ');
    }
    [[nodiscard]] int finish() noexcept {
        if (cut_)
            return -1;
        if (length_ < capacity_)
            buffer_[length_] = L'\0';
        return static_cast<int>(length_);
    }

private:
    wchar_t* buffer_;
    std::size_t capacity_;
    std::size_t length_ = 0;
    bool cut_ = false;
};

template <typename Unit>
std::size_t units_of(const Unit* text) noexcept {
    std::size_t length = 0;
    while (text[length] != Unit{})
        ++length;
    return length;
}

} // namespace

std::wstring environment(const wchar_t* name) {
    const char* value = std::getenv(narrow(name).c_str());
    return value != nullptr ? widen(value) : std::wstring();
}

std::string to_utf8(const std::wstring& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::uint32_t point = static_cast<std::uint16_t>(text[i]);
        if (point >= 0xD800 && point < 0xDC00 && i + 1 < text.size()) {
            const auto low = static_cast<std::uint16_t>(text[i + 1]);
            if (low >= 0xDC00 && low < 0xE000) {
                point = 0x10000 + ((point - 0xD800) << 10) + (low - 0xDC00);
                ++i;
            }
        }
        if (point >= 0xD800 && point < 0xE000)
            point = 0xFFFD; // an unpaired surrogate, as WideCharToMultiByte writes it
        if (point < 0x80) {
            out += static_cast<char>(point);
        } else if (point < 0x800) {
            out += static_cast<char>(0xC0 | (point >> 6));
            out += static_cast<char>(0x80 | (point & 0x3F));
        } else if (point < 0x10000) {
            out += static_cast<char>(0xE0 | (point >> 12));
            out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (point & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (point >> 18));
            out += static_cast<char>(0x80 | ((point >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((point >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (point & 0x3F));
        }
    }
    return out;
}

std::uint32_t current_thread_id() noexcept {
    return static_cast<std::uint32_t>(::gettid());
}

// The conversions the library's callers use: %s, %S, %d and %i, %u, %x and
// %X, %c and %%, with the '-' and '0' flags and a width. Anything else is
// written as it stands.
int format_wide(wchar_t* buffer, std::size_t capacity, const wchar_t* format,
                va_list args) noexcept {
    line_writer out(buffer, capacity);
    for (const wchar_t* p = format; *p != L'\0'; ++p) {
        if (*p != L'%') {
            out.put(*p);
            continue;
        }
        const wchar_t* const start = p++;
        bool left = false;
        bool zeros = false;
        for (;; ++p) {
            if (*p == L'-')
                left = true;
            else if (*p == L'0')
                zeros = true;
            else
                break;
        }
        std::size_t width = 0;
        for (; *p >= L'0' && *p <= L'9'; ++p)
            width = width * 10 + static_cast<std::size_t>(*p - L'0');
        wchar_t digits[24];
        std::size_t count = 0;
        bool negative = false;
        const auto number = [&](unsigned long long value, unsigned base, bool upper) {
            const wchar_t* const set = upper ? L"0123456789ABCDEF" : L"0123456789abcdef";
            do {
                digits[count++] = set[value % base];
                value /= base;
            } while (value != 0);
        };
        switch (*p) {
        case L's': {
            const auto* text = va_arg(args, const wchar_t*);
            if (text == nullptr)
                text = L"(null)";
            const std::size_t length = units_of(text);
            if (!left && width > length)
                out.pad(width - length);
            for (std::size_t i = 0; i < length; ++i)
                out.put(text[i]);
            if (left && width > length)
                out.pad(width - length);
            continue;
        }
        case L'S': {
            const auto* text = va_arg(args, const char*);
            if (text == nullptr)
                text = "(null)";
            const std::size_t length = units_of(text);
            if (!left && width > length)
                out.pad(width - length);
            for (std::size_t i = 0; i < length; ++i)
                out.put(static_cast<wchar_t>(static_cast<unsigned char>(text[i])));
            if (left && width > length)
                out.pad(width - length);
            continue;
        }
        case L'c':
            out.put(static_cast<wchar_t>(va_arg(args, int)));
            continue;
        case L'%':
            out.put(L'%');
            continue;
        case L'd':
        case L'i': {
            const int value = va_arg(args, int);
            negative = value < 0;
            number(negative ? 0ULL - static_cast<unsigned long long>(value)
                            : static_cast<unsigned long long>(value),
                   10, false);
            break;
        }
        case L'u':
            number(va_arg(args, unsigned), 10, false);
            break;
        case L'x':
        case L'X':
            number(va_arg(args, unsigned), 16, *p == L'X');
            break;
        default:
            for (const wchar_t* q = start; q <= p && *q != L'\0'; ++q)
                out.put(*q);
            if (*p == L'\0')
                return out.finish();
            continue;
        }
        const std::size_t length = count + (negative ? 1 : 0);
        if (!left && width > length && !zeros)
            out.pad(width - length);
        if (negative)
            out.put(L'-');
        if (!left && width > length && zeros) {
            for (std::size_t i = length; i < width; ++i)
                out.put(L'0');
        }
        while (count != 0)
            out.put(digits[--count]);
        if (left && width > length)
            out.pad(width - length);
    }
    return out.finish();
}

void write_to_stderr(const std::string& bytes) noexcept {
    std::fwrite(bytes.data(), 1, bytes.size(), stderr);
}

append_file::~append_file() {
    if (handle_ != nullptr)
        std::fclose(static_cast<std::FILE*>(handle_));
}

void append_file::append(const std::wstring& path, const std::string& bytes) noexcept {
    if (handle_ == nullptr) {
        try {
            handle_ = std::fopen(narrow(path.c_str()).c_str(), "ab");
        } catch (...) {
            return;
        }
    }
    if (handle_ == nullptr)
        return;
    auto* const file = static_cast<std::FILE*>(handle_);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fflush(file);
}

void signal_event(void* event) noexcept {
    static_cast<std::binary_semaphore*>(event)->release();
}

void wait_for_event(void* event) noexcept {
    static_cast<std::binary_semaphore*>(event)->acquire();
}

} // namespace fennet::system
