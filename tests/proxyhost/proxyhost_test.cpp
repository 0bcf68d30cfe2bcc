// The sample host as its users run it: commands from a script file, piped
// in, or typed at a console. Where the password of `server` comes from in
// each case, never from the commands' own input; usage errors, which fail a
// script but are only reported to someone typing; and which
// proxy_korvex.dll it loads, from the build's folder or from the release
// archive's layout, and that it says which.
//
// Each case runs proxyhost.exe from the test's folder with its output in a
// pipe; typing at a console goes through console_host.exe, which gives it a
// console of its own with the lines typed ahead.
//
// The DLL is loaded by proxyhost.exe in a process of its own, so its frees
// are not poisoned here: the in-process boundary tests drive the same calls
// with poisoning, and these cases are about the sample host's input and
// output.

#include "command_line.h"

#include "infra/win_handle.h"
#include "support/loaded_library.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

// Waits that guard against a hang only; a passing test never reaches them.
constexpr DWORD hang_guard_ms = 60000;

constexpr const char* server_line = "server 7 proxy.example.net 8080 alice\n";
constexpr const char* server_call =
    "set_proxy(id = 7, ip = proxy.example.net, port = 8080, user = alice, password = (set))";

// Sets or clears an environment variable of this process (and so of the
// programs it starts) for its lifetime.
class scoped_environment {
public:
    scoped_environment(const wchar_t* name, const std::optional<std::wstring>& value)
        : name_(name), old_(read(name)) {
        ::SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
    }
    ~scoped_environment() { ::SetEnvironmentVariableW(name_, old_ ? old_->c_str() : nullptr); }
    scoped_environment(const scoped_environment&) = delete;
    scoped_environment& operator=(const scoped_environment&) = delete;

private:
    static std::optional<std::wstring> read(const wchar_t* name) {
        const DWORD size = ::GetEnvironmentVariableW(name, nullptr, 0);
        if (size == 0)
            return std::nullopt;
        std::wstring value(size, L'\0');
        value.resize(::GetEnvironmentVariableW(name, value.data(), size));
        return value;
    }

    const wchar_t* name_;
    std::optional<std::wstring> old_;
};

// A script file in the temporary folder, removed with the object.
class script_file {
public:
    explicit script_file(const std::string& text) {
        std::wstring folder(MAX_PATH + 1, L'\0');
        folder.resize(::GetTempPathW(static_cast<DWORD>(folder.size()), folder.data()));
        std::wstring name(MAX_PATH + 1, L'\0');
        ::GetTempFileNameW(folder.c_str(), L"pkh", 0, name.data());
        path_ = name.c_str();
        const proxy_korvex::winapi::unique_handle file(
            ::CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
        DWORD written = 0;
        EXPECT_NE(::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written,
                              nullptr),
                  0);
    }
    ~script_file() { ::DeleteFileW(path_.c_str()); }
    script_file(const script_file&) = delete;
    script_file& operator=(const script_file&) = delete;

    [[nodiscard]] const std::wstring& path() const { return path_; }

private:
    std::wstring path_;
};

enum class console {
    none,                 // no console at all: what a pipeline without a terminal has
    typing_the_commands,  // standard input is the console, where the lines are typed
    beside_piped_commands // the commands come piped in; the lines are typed at the console
};

struct run_result {
    DWORD exit_code = 0;
    std::string output; // standard output and errors
};

struct pipe_ends {
    proxy_korvex::winapi::unique_handle read;
    proxy_korvex::winapi::unique_handle write;
};

// A pipe whose end for the child is inheritable.
pipe_ends make_pipe(bool child_reads) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr;
    HANDLE write = nullptr;
    EXPECT_NE(::CreatePipe(&read, &write, &inherit, 1 << 16), 0);
    pipe_ends ends{proxy_korvex::winapi::unique_handle(read),
                   proxy_korvex::winapi::unique_handle(write)};
    ::SetHandleInformation(child_reads ? write : read, HANDLE_FLAG_INHERIT, 0);
    return ends;
}

std::wstring program(const wchar_t* name) {
    return (pk_test::program_folder() / name).wstring();
}

// Runs the command with `input` on its standard input and its output
// collected; without a console of its own when `detached`; in `folder`
// unless it is empty.
run_result run(const std::vector<std::wstring>& command, const std::string& input, bool detached,
               const std::wstring& folder) {
    pipe_ends in = make_pipe(true);
    pipe_ends out = make_pipe(false);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in.read.get();
    startup.hStdOutput = out.write.get();
    startup.hStdError = out.write.get();
    std::wstring line = pk_test::command_line(command);
    PROCESS_INFORMATION process{};
    run_result result;
    if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE,
                         detached ? DETACHED_PROCESS : 0, nullptr,
                         folder.empty() ? nullptr : folder.c_str(), &startup, &process) == 0) {
        ADD_FAILURE() << "cannot start " << testing::PrintToString(line) << ": error "
                      << ::GetLastError();
        return result;
    }
    const proxy_korvex::winapi::unique_handle owned_process(process.hProcess);
    const proxy_korvex::winapi::unique_handle owned_thread(process.hThread);
    in.read.reset();
    out.write.reset();
    // The scripts are far smaller than the pipe: written whole before any
    // of it is read.
    DWORD written = 0;
    EXPECT_NE(::WriteFile(in.write.get(), input.data(), static_cast<DWORD>(input.size()), &written,
                          nullptr),
              0);
    in.write.reset();
    // Until every writer has closed its end; a pipe passes on an empty write
    // as an empty read, which is not the end.
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(out.read.get(), buffer, sizeof buffer, &read, nullptr) != 0)
        result.output.append(buffer, read);
    EXPECT_EQ(::GetLastError(), static_cast<DWORD>(ERROR_BROKEN_PIPE));
    EXPECT_EQ(::WaitForSingleObject(process.hProcess, hang_guard_ms), WAIT_OBJECT_0);
    ::GetExitCodeProcess(process.hProcess, &result.exit_code);
    return result;
}

struct host_case {
    const char* what = "";
    std::wstring host{};                   // the proxyhost.exe to run; empty: the build's
    std::vector<std::wstring> arguments{}; // of proxyhost
    std::wstring folder{};                 // it runs in; empty: the test's
    std::string piped{};                   // its standard input, unless it is the console
    console where = console::none;
    std::vector<std::wstring> typed{}; // at the console
    std::optional<std::wstring> password{};
    DWORD exit_code = 0;
    std::vector<std::string> shows{}; // in this order
    std::vector<std::string> never{};
};

run_result run_case(const host_case& c) {
    const scoped_environment password(L"PROXYHOST_PASSWORD", c.password);
    std::vector<std::wstring> command{c.host.empty() ? program(L"proxyhost.exe") : c.host};
    command.insert(command.end(), c.arguments.begin(), c.arguments.end());
    if (c.where == console::none)
        return run(command, c.piped, true, c.folder);
    std::vector<std::wstring> hosted{program(L"console_host.exe")};
    if (c.where == console::beside_piped_commands)
        hosted.emplace_back(L"--keep-stdin");
    for (const std::wstring& line : c.typed) {
        hosted.emplace_back(L"--type");
        hosted.push_back(line);
    }
    hosted.emplace_back(L"--");
    hosted.insert(hosted.end(), command.begin(), command.end());
    return run(hosted, c.piped, false, c.folder);
}

void check(const host_case& c) {
    SCOPED_TRACE(c.what);
    const run_result result = run_case(c);
    EXPECT_EQ(result.exit_code, c.exit_code);
    std::size_t from = 0;
    for (const std::string& text : c.shows) {
        const std::size_t at = result.output.find(text, from);
        EXPECT_NE(at, std::string::npos) << "missing, or out of order: " << text;
        if (at != std::string::npos)
            from = at + text.size();
    }
    for (const std::string& text : c.never)
        EXPECT_EQ(result.output.find(text), std::string::npos) << "shown: " << text;
    if (::testing::Test::HasFailure())
        std::printf("--- proxyhost's output (%s) ---\n%s---\n", c.what, result.output.c_str());
}

TEST(ProxyHost, ServerTakesThePasswordFromTheEnvironmentOrATypedLineNeverFromTheCommands) {
    const script_file script(std::string(server_line) + "status\n");
    const host_case cases[] = {
        {.what = "piped commands with PROXYHOST_PASSWORD",
         .arguments = {L"--script", L"-"},
         .piped = std::string(server_line) + "status\n",
         .password = L"env-secret-1",
         .exit_code = 0,
         .shows = {"> server 7", "password from PROXYHOST_PASSWORD: (set)", server_call, "0 OK",
                   "> status", "demo complete"},
         .never = {"env-secret-1", "unexpected"}},
        {.what = "piped commands, no PROXYHOST_PASSWORD and no console: refused",
         .arguments = {L"--script", L"-"},
         .piped = std::string(server_line) + "status\n",
         .exit_code = 1,
         .shows = {"> server 7",
                   "  unexpected: no password for server: set PROXYHOST_PASSWORD (the commands "
                   "come from standard input, and there is no console to type it on)\n",
                   "> status", "proxyhost stopped: 1 unexpected result(s)"},
         .never = {"set_proxy(", "password (not echoed)", "password from"}},
        {.what = "piped commands, no PROXYHOST_PASSWORD, typed at the console",
         .arguments = {L"--script", L"-"},
         .piped = std::string(server_line) + "status\n",
         .where = console::beside_piped_commands,
         .typed = {L"console-secret-2"},
         .exit_code = 0,
         .shows = {"> server 7", "password (not echoed): ", "password from the console: (set)",
                   server_call, "0 OK", "> status", "demo complete"},
         .never = {"console-secret-2", "unexpected"}},
        {.what = "commands and the password typed at the console",
         .arguments = {L"--script", L"-"},
         .where = console::typing_the_commands,
         .typed = {L"server 7 proxy.example.net 8080 alice", L"console-secret-3", L"status",
                   L"quit"},
         .exit_code = 0,
         .shows = {"Type commands", "password (not echoed): ",
                   "password from standard input: (set)", server_call, "0 OK", "demo complete"},
         .never = {"console-secret-3", "unexpected", "> server"}},
        {.what = "a script file, the password piped in",
         .arguments = {L"--script", script.path()},
         .piped = "piped-secret-4\n",
         .exit_code = 0,
         .shows = {"> server 7", "password from standard input: (set)", server_call, "0 OK",
                   "> status", "demo complete"},
         .never = {"piped-secret-4", "unexpected"}},
    };
    for (const host_case& c : cases)
        check(c);
}

TEST(ProxyHost, UsageErrorsFailAScriptButAreOnlyReportedWhenTyped) {
    const host_case cases[] = {
        {.what = "typed at the console",
         .where = console::typing_the_commands,
         .typed = {L"bogus", L"type x", L"status extra", L"quit"},
         .exit_code = 0,
         .shows = {"  error: unknown command 'bogus' (try: help)",
                   "  error: usage: type <n>, n a 32-bit integer",
                   "  error: status takes no arguments", "all as expected"},
         .never = {"unexpected"}},
        {.what = "piped in",
         .arguments = {L"--script", L"-"},
         .piped = "bogus\ntype x\nstatus extra\nrelay proxy_type_changed type 1\n",
         .exit_code = 1,
         .shows = {"> bogus", "  unexpected: unknown command 'bogus' (try: help)", "> type x",
                   "  unexpected: usage: type <n>, n a 32-bit integer", "> status extra",
                   "  unexpected: status takes no arguments", "> relay proxy_type_changed type 1",
                   "  unexpected: relay: set_proxy_type(1) would answer its own "
                   "proxy_type_changed for ever",
                   "proxyhost stopped: 4 unexpected result(s)"},
         .never = {"demo complete", "  error:"}},
    };
    for (const host_case& c : cases)
        check(c);
}

// What a kit's bin\ holds where the release archive keeps proxy_korvex.dll.
enum class in_bin {
    nothing,
    the_dll,
    not_an_image // a file of that name that is no DLL
};

// A folder laid out as the release archive lays out the devkit: devkit\bin
// with proxyhost.exe, korvex.dll and fennet.dll (but the one left out), and
// proxy_korvex.dll in bin\ and beside the host where the case puts it.
// Removed with the object.
class kit_layout {
public:
    kit_layout(in_bin bin, bool dll_beside_host, const wchar_t* left_out)
        : root_(std::filesystem::temp_directory_path() /
                (L"pk_kit_" + std::to_wstring(::GetCurrentProcessId()) + L"_" +
                 std::to_wstring(++made_))) {
        const std::filesystem::path devkit_bin = root_ / L"devkit" / L"bin";
        std::filesystem::create_directories(devkit_bin);
        std::filesystem::create_directories(root_ / L"bin");
        for (const wchar_t* file : {L"proxyhost.exe", L"korvex.dll", L"fennet.dll"})
            if (left_out == nullptr || std::wstring_view(file) != left_out)
                copy(file, devkit_bin);
        if (bin == in_bin::the_dll)
            copy(L"proxy_korvex.dll", root_ / L"bin");
        if (bin == in_bin::not_an_image) {
            const proxy_korvex::winapi::unique_handle file(
                ::CreateFileW((root_ / L"bin" / L"proxy_korvex.dll").c_str(), GENERIC_WRITE, 0,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
            const char text[] = "not a DLL\n";
            DWORD written = 0;
            EXPECT_NE(::WriteFile(file.get(), text, sizeof text - 1, &written, nullptr), 0);
        }
        if (dll_beside_host)
            copy(L"proxy_korvex.dll", devkit_bin);
    }
    ~kit_layout() {
        std::error_code ignored;
        std::filesystem::remove_all(root_, ignored);
    }
    kit_layout(const kit_layout&) = delete;
    kit_layout& operator=(const kit_layout&) = delete;

    [[nodiscard]] std::wstring folder() const { return root_.wstring(); }
    [[nodiscard]] std::wstring host() const {
        return (root_ / L"devkit" / L"bin" / L"proxyhost.exe").wstring();
    }
    // `text` with every "{root}" replaced by the layout's folder.
    [[nodiscard]] std::wstring at_root(std::wstring text) const {
        const std::wstring marker = L"{root}";
        for (std::size_t at = text.find(marker); at != std::wstring::npos;
             at = text.find(marker, at))
            text.replace(at, marker.size(), root_.wstring());
        return text;
    }

private:
    void copy(const wchar_t* file, const std::filesystem::path& to) const {
        std::filesystem::copy_file(pk_test::program_folder() / file, to / file);
    }

    static inline int made_ = 0;
    std::filesystem::path root_;
};

std::string narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end()); // the temporary folder's path is ASCII
}

// The system's text of an error code about a file, without its final full
// stop, the file's name in its place for one ("%1").
std::string system_text(DWORD code, const std::string& file) {
    char text[512] = {};
    DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                    nullptr, code, 0, text, sizeof text, nullptr);
    while (length > 0 && (text[length - 1] == '.' || text[length - 1] == '\r' ||
                          text[length - 1] == '\n' || text[length - 1] == ' '))
        --length;
    EXPECT_GT(length, 0U) << "no text for error " << code;
    std::string said(text, length);
    if (const std::size_t at = said.find("%1"); at != std::string::npos)
        said.replace(at, 2, file);
    return said;
}

// The status with which the loader ends a process whose imported DLL it does
// not find, before the program's first line (a shell under wine sees its
// low byte, 53).
constexpr DWORD status_dll_not_found = 0xC0000135;

TEST(ProxyHost, LoadsTheDllItIsToldOrTheOneBesideItOrTheArchivesAndSaysWhich) {
    struct dll_case {
        const char* what;
        in_bin bin;
        bool dll_beside_host;
        const wchar_t* dll_option; // --dll <this>, or none
        const wchar_t* left_out;   // of the devkit's DLLs beside the host, or none
        DWORD exit_code;
        std::vector<std::string> shows; // "{root}": the layout's folder
        std::vector<std::string> never;
    };
    const dll_case cases[] = {
        {"the archive's layout: bin\\ two folders up",
         in_bin::the_dll,
         false,
         nullptr,
         nullptr,
         0,
         {"loaded {root}\\bin\\proxy_korvex.dll", "demo complete"},
         {}},
        {"beside the host first",
         in_bin::the_dll,
         true,
         nullptr,
         nullptr,
         0,
         {"loaded {root}\\devkit\\bin\\proxy_korvex.dll", "demo complete"},
         {}},
        {"--dll names the one to load",
         in_bin::the_dll,
         true,
         L"{root}\\bin\\proxy_korvex.dll",
         nullptr,
         0,
         {"loaded {root}\\bin\\proxy_korvex.dll", "demo complete"},
         {}},
        {"--dll of a missing file: the error and its text",
         in_bin::the_dll,
         true,
         L"{root}\\missing\\proxy_korvex.dll",
         nullptr,
         1,
         {"LoadLibraryW failed with 126 (" + system_text(ERROR_MOD_NOT_FOUND, "proxy_korvex.dll") +
              ") for {root}\\missing\\proxy_korvex.dll   <- unexpected",
          "proxyhost stopped: 1 unexpected result(s)"},
         {}},
        {"a proxy_korvex.dll that is no DLL",
         in_bin::not_an_image,
         false,
         nullptr,
         nullptr,
         1,
         {"LoadLibraryW failed with 193 (" + system_text(ERROR_BAD_EXE_FORMAT, "proxy_korvex.dll") +
              ") for {root}\\bin\\proxy_korvex.dll   <- unexpected",
          "proxyhost stopped: 1 unexpected result(s)"},
         {}},
        {"in neither place",
         in_bin::nothing,
         false,
         nullptr,
         nullptr,
         1,
         {"proxy_korvex.dll not found: looked for {root}\\devkit\\bin\\proxy_korvex.dll and "
          "{root}\\bin\\proxy_korvex.dll (--dll names another)   <- unexpected",
          "proxyhost stopped: 1 unexpected result(s)"},
         {}},
        // The host imports the devkit's DLLs: without one the loader ends it
        // before its first line, and says why only to a debugger (wine: its
        // err:module lines on the terminal, README, "Troubleshooting").
        {"korvex.dll not beside the host",
         in_bin::the_dll,
         false,
         nullptr,
         L"korvex.dll",
         status_dll_not_found,
         {},
         {"proxyhost"}},
        {"fennet.dll not beside the host",
         in_bin::the_dll,
         false,
         nullptr,
         L"fennet.dll",
         status_dll_not_found,
         {},
         {"proxyhost"}},
    };
    for (const dll_case& row : cases) {
        const kit_layout kit(row.bin, row.dll_beside_host, row.left_out);
        // In the kit's folder: the loader also searches the current folder,
        // where the test's own korvex.dll would stand in for a missing one.
        host_case c{.what = row.what,
                    .host = kit.host(),
                    .arguments = {L"--script", L"-"},
                    .folder = kit.folder()};
        if (row.dll_option != nullptr)
            c.arguments.insert(c.arguments.end(), {L"--dll", kit.at_root(row.dll_option)});
        c.exit_code = row.exit_code;
        for (const std::string& text : row.shows)
            c.shows.push_back(narrow(kit.at_root(std::wstring(text.begin(), text.end()))));
        c.never = row.never;
        check(c);
    }
}

} // namespace
