// The devkit fennet.dll itself: its formatting convention and its trace
// output, which tests and the sample host's --trace rely on.

#include "fennet_recorder.h"

#include "infra/log_dll.h"
#include "infra/win_handle.h"

#include <gtest/gtest.h>

#include <proxy_korvex/dll_export.h>

#include <cstdarg>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using logging::LogWrite_fn;

std::int32_t write(std::int16_t step, std::uint32_t level, const wchar_t* function,
                   const wchar_t* format, ...) {
    static auto* const log_write =
        proxy_korvex::find_export<LogWrite_fn>(::GetModuleHandleW(L"fennet.dll"), "LogWrite");
    va_list args;
    va_start(args, format);
    const std::int32_t status = log_write(step, &level, nullptr, function, format, args);
    va_end(args);
    return status;
}

class FennetLibrary : public ::testing::Test {
protected:
    void SetUp() override { fennet.reset(); }
    pk_test::fennet_recorder fennet{::GetModuleHandleW(L"fennet.dll")};
};

TEST_F(FennetLibrary, FormatsWithTheWidePrintfConvention) {
    EXPECT_EQ(write(0, 4, L"f", L"%s|%S|%d|%d", L"wide \u00e9", "narrow", -5, 2147483647), 0);
    const std::vector<fennet_record> lines = fennet.lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(std::wstring(lines[0].text), L"wide \u00e9|narrow|-5|2147483647");
}

// Standard error is redirected to a file for the test; the library looks up
// the handle at every line.
class redirected_stderr {
public:
    redirected_stderr()
        : path_(std::filesystem::temp_directory_path() /
                (L"fennet_stderr_" + std::to_wstring(::GetCurrentProcessId()) + L".txt")),
          saved_(::GetStdHandle(STD_ERROR_HANDLE)),
          file_(::CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr)) {
        ::SetStdHandle(STD_ERROR_HANDLE, file_);
    }
    ~redirected_stderr() {
        restore();
        std::error_code ignored;
        std::filesystem::remove(path_, ignored);
    }
    redirected_stderr(const redirected_stderr&) = delete;
    redirected_stderr& operator=(const redirected_stderr&) = delete;

    // The lines written, each without its leading thread id.
    std::vector<std::string> lines() {
        restore();
        std::ifstream in(path_);
        std::vector<std::string> out;
        for (std::string text; std::getline(in, text);) {
            const std::size_t id_end = text.find(' ', text.find_first_not_of(' '));
            out.push_back(text.substr(id_end + 1));
        }
        return out;
    }

private:
    void restore() {
        if (file_ == INVALID_HANDLE_VALUE)
            return;
        ::SetStdHandle(STD_ERROR_HANDLE, saved_);
        ::CloseHandle(file_);
        file_ = INVALID_HANDLE_VALUE;
    }

    std::filesystem::path path_;
    HANDLE saved_;
    HANDLE file_;
};

TEST_F(FennetLibrary, TheTraceOnStderrIsIndentedByNestingAndFilteredByLevel) {
    redirected_stderr err;
    fennet.set_stderr(true);
    fennet.set_level_mask(32 | 4);
    write(1, 32, L"a", L"-> %s", L"a()");
    write(1, 32, L"b", L"-> %s", L"b()");
    write(0, 16, L"b", L"Received data: filtered");
    write(0, 4, L"b", L"Failed %d", 6);
    write(-1, 32, L"b", L"<- %s [%d]", L"b()", 3);
    write(-1, 32, L"a", L"<- %s [%d]", L"a()", 4);
    fennet.set_stderr(false);
    fennet.set_level_mask(0xFFFFFFFFu);
    write(0, 4, L"c", L"not shown");

    EXPECT_EQ(err.lines(), (std::vector<std::string>{
                               "32 -> a()",
                               "32   -> b()",
                               " 4     Failed 6 (b)",
                               "32   <- b() [3]",
                               "32 <- a() [4]",
                           }));
    EXPECT_EQ(fennet.lines().size(), 7u); // the filter is on output only
}

// With recording off and no output set, LogWrite ends before it formats its
// line. What the tear-down tests rely on holds there all the same: the
// misuse count, both pause points, and the nesting that the indent follows.
class QuietFennet : public FennetLibrary {
protected:
    void SetUp() override {
        fennet.reset();
        ::fennet_set_recording(0);
    }
    void TearDown() override { fennet.reset(); }

    static void call(const char* name) {
        auto* const function =
            proxy_korvex::find_export<void()>(::GetModuleHandleW(L"fennet.dll"), name);
        ASSERT_NE(function, nullptr) << name;
        function();
    }
};

// An event that a test waits for with a bound, so that a pause which never
// comes fails the test instead of hanging it.
proxy_korvex::winapi::unique_handle new_event() {
    return proxy_korvex::winapi::unique_handle(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
}
constexpr DWORD pause_bound_ms = 20000;

TEST_F(QuietFennet, ALineAfterLogDeinitIsStillCountedAsMisuse) {
    EXPECT_EQ(write(0, 16, L"f", L"before %d", 1), 0);
    EXPECT_EQ(::fennet_misuse_count(), 0);
    call("LogDeinit");
    EXPECT_EQ(write(0, 16, L"f", L"after %d", 2), 0);
    EXPECT_EQ(::fennet_misuse_count(), 1);
    call("LogInit");
    EXPECT_TRUE(fennet.records().empty()) << "recording is off";
}

TEST_F(QuietFennet, ALineStillStopsAtAnArmedCallPause) {
    const proxy_korvex::winapi::unique_handle entered = new_event();
    const proxy_korvex::winapi::unique_handle resume = new_event();
    ASSERT_TRUE(entered && resume);
    ::fennet_pause_next_call(fennet_call_log_write, entered.get(), resume.get());
    std::atomic<bool> returned{false};
    std::thread writer([&] {
        write(0, 16, L"f", L"held");
        returned.store(true);
    });
    const DWORD waited = ::WaitForSingleObject(entered.get(), pause_bound_ms);
    EXPECT_FALSE(returned.load()) << "the line passed the pause";
    ::SetEvent(resume.get());
    writer.join();
    EXPECT_EQ(waited, WAIT_OBJECT_0);
    EXPECT_TRUE(returned.load());
}

TEST_F(QuietFennet, AnArmedLinePauseMakesLinesFormattedToFindItsLine) {
    const proxy_korvex::winapi::unique_handle entered = new_event();
    const proxy_korvex::winapi::unique_handle resume = new_event();
    ASSERT_TRUE(entered && resume);
    ::fennet_pause_next_line(L"wanted 7", entered.get(), resume.get());
    write(0, 16, L"f", L"wanted %d", 6);
    EXPECT_EQ(::WaitForSingleObject(entered.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT))
        << "a line that does not contain the text paused";
    std::atomic<bool> returned{false};
    std::thread writer([&] {
        write(0, 16, L"f", L"wanted %d", 7);
        returned.store(true);
    });
    const DWORD waited = ::WaitForSingleObject(entered.get(), pause_bound_ms);
    EXPECT_FALSE(returned.load()) << "the line passed the pause";
    ::SetEvent(resume.get());
    writer.join();
    EXPECT_EQ(waited, WAIT_OBJECT_0);
}

TEST_F(QuietFennet, OutputSwitchedOnInsideAScopeIsIndentedByTheLinesBeforeIt) {
    write(1, 32, L"a", L"-> %s", L"a()");
    redirected_stderr err;
    fennet.set_stderr(true);
    write(1, 32, L"b", L"-> %s", L"b()");
    write(-1, 32, L"b", L"<- %s [%d]", L"b()", 0);
    fennet.set_stderr(false);
    write(-1, 32, L"a", L"<- %s [%d]", L"a()", 0);

    EXPECT_EQ(err.lines(), (std::vector<std::string>{"32   -> b()", "32   <- b() [0]"}));
    EXPECT_TRUE(fennet.records().empty()) << "recording is off";
}

} // namespace
