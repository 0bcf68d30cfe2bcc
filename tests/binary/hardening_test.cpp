// The hardening at work in running processes: a stack-buffer overrun in a
// DLL built as every binary of the project is ends its process with
// STATUS_STACK_BUFFER_OVERRUN before the smashed frame returns; and
// proxy_korvex.dll's security cookie, as loaded, is one that the loader
// made for the process, not the default value the file holds. Each check
// runs in a process of its own (hardening_probe.exe), as both end or shape
// a whole process; wine lets a crashed program end at once (no debugger,
// scripts/lib/environment.sh). The DLLs are loaded there, not here, so their
// frees are not poisoned (support/loaded_library.h): these cases are about
// how the binaries are built, not about the DLL's calls.

#include "command_line.h"
#include "infra/win_handle.h"
#include "support/loaded_library.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

namespace {

// Waits that guard against a hang only; a passing test never reaches them.
constexpr DWORD hang_guard_ms = 60000;

constexpr std::uint64_t default_security_cookie = 0x00002B992DDFA232;

struct run_result {
    DWORD exit_code = 0;
    std::string output; // standard output and errors
};

std::wstring in_program_folder(const wchar_t* name) {
    return (pk_test::program_folder() / name).wstring();
}

// Runs hardening_probe.exe with the arguments and its output in a pipe.
run_result run_probe(const std::vector<std::wstring>& arguments) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read_end = nullptr;
    HANDLE write_end = nullptr;
    run_result result;
    if (::CreatePipe(&read_end, &write_end, &inherit, 1 << 16) == 0) {
        ADD_FAILURE() << "cannot make a pipe: error " << ::GetLastError();
        return result;
    }
    const proxy_korvex::winapi::unique_handle reader(read_end);
    proxy_korvex::winapi::unique_handle writer(write_end);
    ::SetHandleInformation(read_end, HANDLE_FLAG_INHERIT, 0);

    std::vector<std::wstring> command{in_program_folder(L"hardening_probe.exe")};
    command.insert(command.end(), arguments.begin(), arguments.end());
    std::wstring line = pk_test::command_line(command);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = write_end;
    startup.hStdError = write_end;
    PROCESS_INFORMATION process{};
    if (::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, DETACHED_PROCESS, nullptr,
                         nullptr, &startup, &process) == 0) {
        ADD_FAILURE() << "cannot start " << testing::PrintToString(line) << ": error "
                      << ::GetLastError();
        return result;
    }
    const proxy_korvex::winapi::unique_handle owned_process(process.hProcess);
    const proxy_korvex::winapi::unique_handle owned_thread(process.hThread);
    writer.reset();
    char buffer[4096];
    DWORD read = 0;
    while (::ReadFile(reader.get(), buffer, sizeof buffer, &read, nullptr) != 0)
        result.output.append(buffer, read);
    EXPECT_EQ(::WaitForSingleObject(process.hProcess, hang_guard_ms), WAIT_OBJECT_0);
    ::GetExitCodeProcess(process.hProcess, &result.exit_code);
    return result;
}

struct overrun_case {
    const char* name;
    std::size_t length; // copied into the victim's 16-byte buffer
    DWORD exit_code;
};

void PrintTo(const overrun_case& c, std::ostream* out) {
    *out << c.name;
}

class StackProtection : public ::testing::TestWithParam<overrun_case> {};

// A copy that fits returns as usual: the probe and the victim work, so the
// overrun's end is the stack protector's doing and nothing else's. One that
// runs past the buffer, over the canary and the return address, must end
// the process through __stack_chk_fail's fast fail; without the canary the
// frame would return to the copied bytes instead and fault there
// (STATUS_ACCESS_VIOLATION).
TEST_P(StackProtection, EndsTheProcessOnAnOverrunBeforeTheFrameReturns) {
    const overrun_case& c = GetParam();
    const run_result result = run_probe(
        {L"overrun", in_program_folder(L"overrun_victim.dll"), std::to_wstring(c.length)});
    EXPECT_EQ(result.exit_code, c.exit_code) << std::hex << "exit code 0x" << result.exit_code
                                             << "; the probe printed: " << result.output;
}

const overrun_case overrun_cases[] = {
    {"CopyThatFits", 16, 0},
    {"CopyPastTheBuffer", 64, STATUS_STACK_BUFFER_OVERRUN},
};

INSTANTIATE_TEST_SUITE_P(Copies, StackProtection, ::testing::ValuesIn(overrun_cases),
                         [](const ::testing::TestParamInfo<overrun_case>& info) {
                             return std::string(info.param.name);
                         });

// The cookie of the last of the DLLs, as the probe reads it from its
// loaded image after loading them in order; 0 when it cannot.
std::uint64_t loaded_cookie(const std::vector<std::wstring>& dlls) {
    std::vector<std::wstring> arguments{L"cookie"};
    arguments.insert(arguments.end(), dlls.begin(), dlls.end());
    const run_result result = run_probe(arguments);
    char* end = nullptr;
    const std::uint64_t value = std::strtoull(result.output.c_str(), &end, 16);
    if (result.exit_code != 0 || end != result.output.c_str() + 16) {
        ADD_FAILURE() << "exit code " << result.exit_code
                      << ", the probe printed: " << result.output;
        return 0;
    }
    return value;
}

// The file holds the default value (scripts/check-binary's security-cookie
// row); the loader must have replaced it, with a value of this process.
//
// Wine seeds the generator it draws cookies from with the tick count and
// the process id alone, so two processes that start in step can draw the
// same sequence: about one pair in 150 started one after the other did
// here. The second process therefore loads one more hardened DLL first, so
// that proxy_korvex.dll's cookie comes from another place in the sequence
// even then. A cookie that the loader left as the file has it, or one made
// from the file alone, is the same in both all the same.
TEST(SecurityCookie, IsMadeByTheLoaderForEachProcess) {
    const std::wstring product = in_program_folder(L"proxy_korvex.dll");
    const std::uint64_t first = loaded_cookie({product});
    const std::uint64_t second = loaded_cookie({in_program_folder(L"overrun_victim.dll"), product});
    EXPECT_NE(first, default_security_cookie) << std::hex << first;
    EXPECT_NE(second, default_security_cookie) << std::hex << second;
    EXPECT_NE(first, second) << std::hex << first;
}

} // namespace
