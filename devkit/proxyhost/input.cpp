#include "input.h"

#include "output.h"
#include "text.h"

#include <proxy_korvex/proxy_set.h>

#include <windows.h>

#include <iostream>

namespace proxyhost {

namespace {

void strip_line_end(std::string& line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
}

std::optional<std::wstring> environment_password() {
    const wchar_t* name = L"PROXYHOST_PASSWORD";
    ::SetLastError(ERROR_SUCCESS);
    const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0)
        return ::GetLastError() == ERROR_ENVVAR_NOT_FOUND ? std::nullopt
                                                          : std::optional<std::wstring>(L"");
    std::wstring value(size, L'\0');
    const DWORD length = ::GetEnvironmentVariableW(name, value.data(), size);
    value.resize(length);
    return value;
}

// Switches the console's echo off for its lifetime; does nothing when
// standard input is not a console (a pipe or file does not echo anyway).
class echo_off {
public:
    echo_off() : input_(::GetStdHandle(STD_INPUT_HANDLE)) {
        if (::GetConsoleMode(input_, &mode_) != 0)
            changed_ = ::SetConsoleMode(input_, mode_ & ~DWORD{ENABLE_ECHO_INPUT}) != 0;
    }
    echo_off(const echo_off&) = delete;
    echo_off& operator=(const echo_off&) = delete;
    ~echo_off() {
        if (changed_)
            ::SetConsoleMode(input_, mode_);
    }

private:
    HANDLE input_;
    DWORD mode_ = 0;
    bool changed_ = false;
};

std::wstring typed_password() {
    std::fputs("  password (not echoed): ", stdout);
    std::fflush(stdout);
    std::string line;
    {
        const echo_off quiet;
        if (!std::getline(std::cin, line))
            line.clear();
    }
    print_line();
    strip_line_end(line);
    return to_utf16(line);
}

} // namespace

bool input_is_console() {
    DWORD mode = 0;
    return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

command_source::command_source() : interactive_(input_is_console()) {}

command_source::command_source(const std::filesystem::path& script)
    : script_(std::make_unique<std::ifstream>(script, std::ios::binary)) {}

std::optional<std::string> command_source::next_line() {
    std::string line;
    std::istream& in = script_ != nullptr ? static_cast<std::istream&>(*script_) : std::cin;
    if (interactive_) {
        std::fputs("proxyhost> ", stdout);
        std::fflush(stdout);
    }
    if (!std::getline(in, line))
        return std::nullopt;
    strip_line_end(line);
    return line;
}

std::optional<password_input> read_password() {
    password_input input;
    if (auto from_environment = environment_password()) {
        input.password = std::move(*from_environment);
        input.source = "PROXYHOST_PASSWORD";
    } else {
        input.password = typed_password();
        input.source = "standard input";
    }
    if (input.password.size() >= proxy_korvex::proxy_text_capacity)
        return std::nullopt;
    return input;
}

} // namespace proxyhost
