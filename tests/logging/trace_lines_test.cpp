// What trace scopes, single lines and composed lines hand to LogWrite, seen
// through the devkit fennet.dll this program imports. This program is "the
// library" here: the module handle of every line is its own.

#include "fennet_recorder.h"
#include "support/allocation_hook.h"
#include "support/import_patch.h"

#include "infra/log_dll.h"
#include "infra/logger_stream.h"
#include "infra/this_module.h"
#include "infra/trace_scope.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>

namespace {

using logging::CLogDLLRef;
using logging::logger_stream;
using logging::trace_scope;

constexpr const wchar_t* get_proxy = L"proxy_korvex::client_app::get_proxy";

// The clock that the code under test reads, set by each test.
std::atomic<DWORD> fake_now{0};
DWORD WINAPI fake_time_get_time() {
    return fake_now.load();
}

struct line {
    std::int32_t step;
    std::uint32_t level;
    std::wstring function;
    std::wstring format;
    std::wstring text;
};

std::wstring repeated(const std::wstring& piece, std::size_t times) {
    std::wstring all;
    for (std::size_t i = 0; i < times; ++i)
        all += piece;
    return all;
}

void expect_lines(const std::vector<fennet_record>& records, const std::vector<line>& expected) {
    ASSERT_EQ(records.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        const fennet_record& r = records[i];
        EXPECT_EQ(r.step, expected[i].step);
        EXPECT_EQ(r.has_level, 1);
        EXPECT_EQ(r.level, expected[i].level);
        EXPECT_EQ(r.module, static_cast<void*>(::GetModuleHandleW(nullptr)));
        EXPECT_EQ(r.has_function, 1);
        EXPECT_EQ(std::wstring(r.function), expected[i].function);
        EXPECT_EQ(std::wstring(r.format), expected[i].format);
        EXPECT_EQ(std::wstring(r.text), expected[i].text);
    }
}

// The fennet records, the fake clock, and no logging reference: each test
// takes one when it wants lines written.
class LogLines : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(CLogDLLRef::active());
        fennet.reset();
        fake_now = 1000;
    }
    void TearDown() override {
        holder.drop();
        EXPECT_FALSE(CLogDLLRef::active());
    }

    // Takes the reference an owning object would hold, then forgets the
    // binding's LogInit so that records hold the lines alone.
    void hold() {
        holder.take();
        fennet.reset();
    }

    pk_test::fennet_recorder fennet{::GetModuleHandleW(L"fennet.dll")};
    pk_test::import_patch clock{::GetModuleHandleW(nullptr), "winmm.dll", "timeGetTime",
                                reinterpret_cast<void*>(&fake_time_get_time)};
    CLogDLLRef holder;
};

TEST_F(LogLines, ThisModuleIsTheModuleThisCodeIsLinkedInto) {
    EXPECT_EQ(logging::this_module(), ::GetModuleHandleW(nullptr));
}

TEST_F(LogLines, AScopeWritesEntryAndExitLinesUnderItsName) {
    hold();
    {
        const trace_scope scope(get_proxy);
        fake_now = 1250;
    }
    expect_lines(fennet.records(), {{.step = 1,
                                     .level = 32,
                                     .function = get_proxy,
                                     .format = L"-> %s",
                                     .text = L"-> proxy_korvex::client_app::get_proxy()"},
                                    {.step = -1,
                                     .level = 32,
                                     .function = get_proxy,
                                     .format = L"<- %s [%d]",
                                     .text = L"<- proxy_korvex::client_app::get_proxy() [250]"}});
}

TEST_F(LogLines, TheElapsedTimeIsUnsigned32BitShownSigned) {
    struct {
        DWORD start, end;
        const wchar_t* shown;
    } const cases[] = {
        {7, 7, L"[0]"},
        {0xFFFFFF00u, 0x100u, L"[512]"},              // timeGetTime wrapped during the call
        {0, 0x7FFFFFFFu, L"[2147483647]"},            // the longest call shown positive
        {0, 0x80000000u, L"[-2147483648]"},           // longer calls show negative
        {5, 4, L"[-1]"},                              // 4,294,967,295 ms
        {100, 100 + 0xFFFFFFFFu + 1u + 20u, L"[20]"}, // and then start again
    };
    hold();
    for (const auto& c : cases) {
        fennet.reset();
        fake_now = c.start;
        {
            const trace_scope scope(L"f");
            fake_now = c.end;
        }
        const std::vector<fennet_record> lines = fennet.records();
        ASSERT_EQ(lines.size(), 2u);
        EXPECT_EQ(std::wstring(lines[1].text), std::wstring(L"<- f() ") + c.shown)
            << c.start << " .. " << c.end;
    }
}

TEST_F(LogLines, AnOperationLeftByAnExceptionStillWritesItsExitLine) {
    hold();
    try {
        const trace_scope scope(get_proxy);
        fake_now = 1040;
        throw std::runtime_error("failed");
    } catch (const std::runtime_error&) {
    }
    const std::vector<fennet_record> lines = fennet.records();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1].step, -1);
    EXPECT_EQ(std::wstring(lines[1].text), L"<- proxy_korvex::client_app::get_proxy() [40]");
}

TEST_F(LogLines, SingleLinesCarryTheNameOfTheirScope) {
    hold();
    {
        const trace_scope scope(get_proxy);
        fennet.reset();
        scope.failure(L"Failed to send, err=%d", 1627);
        scope.data(L"Received data: ip = %s, port = %d",
                   proxy_korvex::infra::outside_text{L"10.0.0.1"}, 8080);
        logging::write_line(logging::log_level_data, L"proxy_korvex::client_app::on_message",
                            L"Message received: method = %S", "proxy_changed");
    }
    std::vector<fennet_record> lines = fennet.records();
    lines.pop_back(); // the scope's exit line
    expect_lines(lines,
                 {{.step = 0,
                   .level = 4,
                   .function = get_proxy,
                   .format = L"Failed to send, err=%d",
                   .text = L"Failed to send, err=1627"},
                  {.step = 0,
                   .level = 16,
                   .function = get_proxy,
                   .format = L"Received data: ip = %s, port = %d",
                   .text = L"Received data: ip = 10.0.0.1, port = 8080"},
                  {0, 16, L"proxy_korvex::client_app::on_message", L"Message received: method = %S",
                   L"Message received: method = proxy_changed"}});
}

// A text from outside can never end its line: every C0 control, DEL and
// every C1 control (NEL among them) is shown as \xNN, and so is the
// backslash, so that the line reads back as the text; the line and
// paragraph separators, the bidirectional controls and every surrogate
// without its partner as \uNNNN, their neighbours as they are; at most the
// 259 units that a proxy_set field holds are read.
TEST_F(LogLines, OutsideTextsAreWrittenWithTheirControlCharactersEscaped) {
    struct escape_case {
        std::wstring given;
        std::wstring shown;
    };
    const std::vector<escape_case> cases{
        {L"192.0.2.1\r\n4242 16 FORGED-LINE", L"192.0.2.1\\x0D\\x0A4242 16 FORGED-LINE"},
        {std::wstring(L"a\x01\x1F b", 5), L"a\\x01\\x1F b"},
        {L"\t~\x7F", L"\\x09~\\x7F"},
        {L"\x80\x85\x9F\xA0\xE9", L"\\x80\\x85\\x9F\xA0\xE9"},
        // A host name that holds \x0D itself never reads like an escaped CR.
        {L"C:\\x0D\\", L"C:\\x5Cx0D\\x5C"},
        {std::wstring(259, L'\\'), repeated(L"\\x5C", 259)},
        {L"", L""},
        {std::wstring(259, L'\n'), repeated(L"\\x0A", 259)},
        {std::wstring(258, L'a') + L"\nb", std::wstring(258, L'a') + L"\\x0A"},
        {std::wstring(400, L'a'), std::wstring(259, L'a')},
        // What a viewer would break or reorder the line at, as \uNNNN.
        {L"a\x2028"
         L"b\x2029"
         L"c",
         L"a\\u2028b\\u2029c"},
        {L"\x202E"
         L"enil\x061C\x200E\x200F\x202A\x202D\x2066\x2069",
         L"\\u202Eenil\\u061C\\u200E\\u200F\\u202A\\u202D\\u2066\\u2069"},
        {L"\x2027\x202F\x2065\x206A\x200D", L"\x2027\x202F\x2065\x206A\x200D"},
        {std::wstring(259, L'\x202E'), repeated(L"\\u202E", 259)},
        // A pair stands; a surrogate without its partner, before a NUL, at
        // the end of what is read or before another high one, is escaped.
        {L"\xD83D\xDE00", L"\xD83D\xDE00"},
        {L"\xDE00\xD83D", L"\\uDE00\\uD83D"},
        {L"\xD800\xD83D\xDE00x", L"\\uD800\xD83D\xDE00x"},
        {std::wstring(258, L'a') + L"\xD83D\xDE00", std::wstring(258, L'a') + L"\\uD83D"},
        {std::wstring(259, L'\xDC00'), repeated(L"\\uDC00", 259)},
    };
    hold();
    const trace_scope scope(get_proxy);
    for (const escape_case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.given));
        fennet.reset();
        scope.data(L"Received data: ip = %s.", proxy_korvex::infra::outside_text{c.given.c_str()});
        const std::vector<fennet_record> lines = fennet.records();
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(std::wstring(lines[0].text), L"Received data: ip = " + c.shown + L".");
    }
    fennet.reset();
    scope.data(L"Received data: ip = %s.", proxy_korvex::infra::outside_text{nullptr});
    ASSERT_EQ(fennet.records().size(), 1u);
    EXPECT_EQ(std::wstring(fennet.records()[0].text), L"Received data: ip = .");
}

TEST_F(LogLines, LongNamesAreCutTo257CharactersShownAnd259Passed) {
    hold();
    for (const std::size_t length : {256u, 257u, 258u, 259u, 260u, 400u}) {
        SCOPED_TRACE(length);
        std::wstring name(length, L'n');
        name.back() = L'z'; // so that a cut shows
        const std::wstring shown = name.substr(0, 257) + L"()";
        const std::wstring passed = name.substr(0, 259);
        fennet.reset();
        {
            const trace_scope scope(name.c_str());
            EXPECT_EQ(std::wstring(scope.name()), passed);
            scope.data(L"x");
        }
        expect_lines(fennet.records(),
                     {{.step = 1,
                       .level = 32,
                       .function = passed,
                       .format = L"-> %s",
                       .text = L"-> " + shown},
                      {.step = 0, .level = 16, .function = passed, .format = L"x", .text = L"x"},
                      {.step = -1,
                       .level = 32,
                       .function = passed,
                       .format = L"<- %s [%d]",
                       .text = L"<- " + shown + L" [0]"}});
    }
}

// ---- Lines while no reference is held ----

TEST_F(LogLines, NothingIsWrittenOrAllocatedWhileNoReferenceIsHeld) {
    std::size_t allocations = 0;
    {
        const pk_test::allocation_watch watch;
        {
            const trace_scope scope(get_proxy);
            scope.failure(L"Failed %d", 1);
            scope.data(L"Posted data: %s", proxy_korvex::infra::outside_text{L"x"});
            logging::write_line(logging::log_level_failure, get_proxy, L"alone");
            logger_stream(scope.name()) << L"base_class::Init err=" << 5;
        }
        allocations = watch.count();
    }
    EXPECT_EQ(allocations, 0u);
    EXPECT_TRUE(fennet.records().empty()); // not even LogIsEnabled was asked
}

TEST_F(LogLines, AScopeOpenedWithoutAReferenceWritesItsExitLineAlone) {
    {
        const trace_scope scope(get_proxy);
        hold();
        fake_now = 1007;
    }
    expect_lines(fennet.records(), {{.step = -1,
                                     .level = 32,
                                     .function = get_proxy,
                                     .format = L"<- %s [%d]",
                                     .text = L"<- proxy_korvex::client_app::get_proxy() [7]"}});
}

TEST_F(LogLines, AScopeThatLosesTheLastReferenceWritesItsEntryLineAlone) {
    hold();
    {
        const trace_scope scope(get_proxy);
        holder.drop();
    }
    const std::vector<fennet_record> records = fennet.lines();
    expect_lines(records, {{.step = 1,
                            .level = 32,
                            .function = get_proxy,
                            .format = L"-> %s",
                            .text = L"-> proxy_korvex::client_app::get_proxy()"}});
}

// ---- Composed lines ----

TEST_F(LogLines, AComposedLineIsWrittenWhenTheLibrarySaysItIsEnabled) {
    struct {
        std::int32_t answer;
        bool written;
    } const cases[] = {
        {1, true}, {0, false}, {0x100, false}, {0x101, true}, {-1, true}, {0x7FFFFF00, false},
    };
    hold();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        fennet.reset();
        fennet.set_enabled(c.answer);
        {
            const trace_scope scope(get_proxy);
            scope.composed() << L"base_class::Init err=" << 1627;
        }
        std::vector<fennet_record> records = fennet.records();
        ASSERT_GE(records.size(), 3u);
        EXPECT_STREQ(records[1].export_name, "LogIsEnabled"); // asked once, at the start
        records.erase(records.begin() + 1);
        std::vector<line> expected = {{.step = 1,
                                       .level = 32,
                                       .function = get_proxy,
                                       .format = L"-> %s",
                                       .text = L"-> proxy_korvex::client_app::get_proxy()"}};
        if (c.written)
            expected.push_back({.step = 0,
                                .level = 4,
                                .function = get_proxy,
                                .format = L"%s",
                                .text = L"base_class::Init err=1627"});
        expected.push_back({.step = -1,
                            .level = 32,
                            .function = get_proxy,
                            .format = L"<- %s [%d]",
                            .text = L"<- proxy_korvex::client_app::get_proxy() [0]"});
        expect_lines(records, expected);
    }
}

TEST_F(LogLines, AComposedLineStartedDisabledStaysDisabled) {
    hold();
    fennet.set_enabled(0);
    {
        logger_stream stream(get_proxy);
        fennet.set_enabled(1);
        stream << L"Failed to create client";
        EXPECT_TRUE(stream.str().empty()); // insertions were skipped, not only the write
    }
    EXPECT_TRUE(fennet.lines().empty());
}

TEST_F(LogLines, AComposedLineWhoseLastReferenceIsGoneIsNotWritten) {
    hold();
    {
        logger_stream stream(get_proxy);
        EXPECT_TRUE(stream.enabled());
        holder.drop();
        stream << L"Failed to create client";
    }
    EXPECT_TRUE(fennet.lines().empty());
}

TEST_F(LogLines, AComposedLineShowsIntegersInDecimal) {
    hold();
    {
        logger_stream stream(get_proxy);
        stream << L"a=" << std::numeric_limits<std::int64_t>::min() << L" b="
               << std::numeric_limits<std::uint32_t>::max() << L" c="
               << static_cast<signed char>(-5) << L" d=" << static_cast<unsigned char>(200)
               << L" e=" << static_cast<DWORD>(1627) << L" f="
               << std::numeric_limits<std::uint64_t>::max() << L" " << std::wstring(L"w");
    }
    expect_lines(fennet.lines(), {{.step = 0,
                                   .level = 4,
                                   .function = get_proxy,
                                   .format = L"%s",
                                   .text = L"a=-9223372036854775808 b=4294967295 c=-5 d=200 e=1627 "
                                           L"f=18446744073709551615 w"}});
}

} // namespace
