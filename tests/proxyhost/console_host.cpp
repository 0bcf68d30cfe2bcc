// console_host: runs a program on a console of its own, with lines already
// typed at it, so that a test can drive a program that reads its console (a
// prompt, a password typed without echo) with no user and no window.
//
//   console_host [--keep-stdin] [--type <line>]... -- <program> [<argument>]...
//
// Each --type line is queued on the console's input before the program
// starts, followed by Enter, and after the last one an end of input
// (Ctrl+Z, Enter), so that a program reading past them ends instead of
// waiting. The program's standard input is the console, or with
// --keep-stdin the standard input of console_host; its output and errors are
// those of console_host. console_host exits with the program's exit code, or
// with 125 when it could not run it.
//
// A console without a window comes with CREATE_NO_WINDOW: console_host starts
// a second copy of itself that way, and that copy, which owns the console,
// queues the lines and starts the program, which inherits the console.

#include "command_line.h"

#include "infra/win_handle.h"

#include <windows.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace {

constexpr int failed_to_run = 125;
constexpr const wchar_t* second_copy = L"--on-own-console";

struct options {
    bool keep_stdin = false;
    std::vector<std::wstring> typed;
    std::vector<std::wstring> command; // the program and its arguments
};

std::optional<options> parse(const std::vector<std::wstring>& arguments) {
    options result;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::wstring& argument = arguments[i];
        if (argument == L"--keep-stdin") {
            result.keep_stdin = true;
        } else if (argument == L"--type" && i + 1 < arguments.size()) {
            result.typed.push_back(arguments[++i]);
        } else if (argument == L"--") {
            result.command.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                                  arguments.end());
            break;
        } else {
            return std::nullopt;
        }
    }
    if (result.command.empty())
        return std::nullopt;
    return result;
}

HANDLE inheritable(HANDLE handle) {
    ::SetHandleInformation(handle, HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);
    return handle;
}

// Runs the command with these standard handles and waits for it.
int run(const std::vector<std::wstring>& command, HANDLE input, DWORD flags) {
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = inheritable(input);
    startup.hStdOutput = inheritable(::GetStdHandle(STD_OUTPUT_HANDLE));
    startup.hStdError = inheritable(::GetStdHandle(STD_ERROR_HANDLE));
    std::wstring line = pk_test::command_line(command);
    PROCESS_INFORMATION process{};
    if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                         &startup, &process) == 0) {
        std::fprintf(stderr, "console_host: cannot start %ls (error %lu)\n", command[0].c_str(),
                     ::GetLastError());
        return failed_to_run;
    }
    const proxy_korvex::winapi::unique_handle owned_process(process.hProcess);
    const proxy_korvex::winapi::unique_handle owned_thread(process.hThread);
    ::WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = failed_to_run;
    ::GetExitCodeProcess(process.hProcess, &code);
    return static_cast<int>(code);
}

void add_key(std::vector<INPUT_RECORD>& keys, wchar_t character, WORD virtual_key,
             DWORD control = 0) {
    for (const BOOL down : {TRUE, FALSE}) {
        INPUT_RECORD record{};
        record.EventType = KEY_EVENT;
        record.Event.KeyEvent.bKeyDown = down;
        record.Event.KeyEvent.wRepeatCount = 1;
        record.Event.KeyEvent.wVirtualKeyCode = virtual_key;
        record.Event.KeyEvent.uChar.UnicodeChar = character;
        record.Event.KeyEvent.dwControlKeyState = control;
        keys.push_back(record);
    }
}

bool type_ahead(HANDLE console, const std::vector<std::wstring>& lines) {
    std::vector<INPUT_RECORD> keys;
    for (const std::wstring& line : lines) {
        for (const wchar_t c : line)
            add_key(keys, c, 0);
        add_key(keys, L'\r', VK_RETURN);
    }
    add_key(keys, L'\x1a', 'Z', LEFT_CTRL_PRESSED);
    add_key(keys, L'\r', VK_RETURN);
    DWORD written = 0;
    return ::WriteConsoleInputW(console, keys.data(), static_cast<DWORD>(keys.size()), &written) !=
               0 &&
           written == keys.size();
}

// The second copy: it owns the console.
int run_on_this_console(const options& chosen) {
    const HANDLE opened =
        ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, 0, nullptr);
    if (opened == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "console_host: no console (error %lu)\n", ::GetLastError());
        return failed_to_run;
    }
    const proxy_korvex::winapi::unique_handle console(opened);
    if (!type_ahead(console.get(), chosen.typed)) {
        std::fprintf(stderr, "console_host: cannot type at the console (error %lu)\n",
                     ::GetLastError());
        return failed_to_run;
    }
    const HANDLE input = chosen.keep_stdin ? ::GetStdHandle(STD_INPUT_HANDLE) : console.get();
    return run(chosen.command, input, 0);
}

} // namespace

int wmain(int argc, wchar_t** argv);

int wmain(int argc, wchar_t** argv) {
    std::vector<std::wstring> arguments(argv + 1, argv + argc);
    const bool on_own_console = !arguments.empty() && arguments.front() == second_copy;
    if (on_own_console)
        arguments.erase(arguments.begin());
    const std::optional<options> chosen = parse(arguments);
    if (!chosen) {
        std::fputs("usage: console_host [--keep-stdin] [--type <line>]... -- <program> "
                   "[<argument>]...\n",
                   stderr);
        return failed_to_run;
    }
    if (on_own_console)
        return run_on_this_console(*chosen);
    std::vector<std::wstring> again{argv[0], second_copy};
    again.insert(again.end(), arguments.begin(), arguments.end());
    return run(again, ::GetStdHandle(STD_INPUT_HANDLE), CREATE_NO_WINDOW);
}
