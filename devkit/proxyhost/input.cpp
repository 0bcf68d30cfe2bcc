#include "input.h"

#include "output.h"
#include "text.h"

#include <proxy_korvex/proxy_set.h>

#include <windows.h>

#include <algorithm>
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

// The process's console, opened for its lifetime.
class opened_console {
public:
    explicit opened_console(HANDLE handle) noexcept : handle_(handle) {}
    ~opened_console() { ::CloseHandle(handle_); }
    opened_console(const opened_console&) = delete;
    opened_console& operator=(const opened_console&) = delete;

    [[nodiscard]] HANDLE get() const noexcept { return handle_; }

private:
    HANDLE handle_;
};

// Switches a console's echo off for its lifetime; does nothing when the
// handle is not a console (a pipe or file does not echo anyway).
class echo_off {
public:
    explicit echo_off(HANDLE input) : input_(input) {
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

void prompt_for_password() {
    std::fputs("  password (not echoed): ", stdout);
    std::fflush(stdout);
}

// A line of standard input.
std::wstring typed_password() {
    prompt_for_password();
    std::string line;
    {
        const echo_off quiet(::GetStdHandle(STD_INPUT_HANDLE));
        if (!std::getline(std::cin, line))
            line.clear();
    }
    print_line();
    strip_line_end(line);
    std::wstring password = to_utf16(line);
    ::SecureZeroMemory(line.data(), line.size());
    return password;
}

// One line typed at a console, without its line end (a console gives a
// line with CR LF, and an end of input as Ctrl+Z).
std::wstring console_line(HANDLE console) {
    std::wstring line;
    wchar_t buffer[128];
    while (line.find(L'\n') == std::wstring::npos) {
        DWORD read = 0;
        if (::ReadConsoleW(console, buffer, static_cast<DWORD>(std::size(buffer)), &read,
                           nullptr) == 0 ||
            read == 0)
            break;
        line.append(buffer, read);
    }
    ::SecureZeroMemory(buffer, sizeof buffer);
    line.resize(std::min(line.find_first_of(L"\r\n\x1a"), line.size()));
    return line;
}

// A line typed at the process's console while standard input is taken by the
// commands; null when the process has no console.
std::optional<std::wstring> console_password() {
    const HANDLE opened =
        ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (opened == INVALID_HANDLE_VALUE)
        return std::nullopt;
    const opened_console console(opened);
    DWORD mode = 0;
    if (::GetConsoleMode(console.get(), &mode) == 0)
        return std::nullopt;
    prompt_for_password();
    std::wstring password;
    {
        const echo_off quiet(console.get());
        password = console_line(console.get());
    }
    print_line();
    return password;
}

// Standard input is free for the password when the commands come from a
// script file, and is the user's console when they are typed there; a script
// piped in leaves only the console, if any.
std::optional<password_input> find_password(const command_source& commands) {
    if (auto from_environment = environment_password())
        return password_input{std::move(*from_environment), "PROXYHOST_PASSWORD"};
    if (!commands.reads_standard_input() || commands.interactive())
        return password_input{typed_password(), "standard input"};
    if (auto typed = console_password())
        return password_input{std::move(*typed), "the console"};
    return std::nullopt;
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

std::optional<password_input> read_password(const command_source& commands, std::string& error) {
    std::optional<password_input> input = find_password(commands);
    if (!input) {
        error = "no password for server: set PROXYHOST_PASSWORD (the commands come from "
                "standard input, and there is no console to type it on)";
        return std::nullopt;
    }
    if (input->password.size() >= proxy_korvex::proxy_text_capacity) {
        ::SecureZeroMemory(input->password.data(), input->password.size() * sizeof(wchar_t));
        error = "the password takes at most 259 UTF-16 code units";
        return std::nullopt;
    }
    return input;
}

} // namespace proxyhost
