/*
 * Checks the std::error_category for Windows error codes: its name, its messages against the text
 * the system gives, the fallback for codes without text, and how codes compare with conditions and
 * with other categories.
 */
#include "infra/win_error_category.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

namespace {

using proxy_korvex::winapi::make_win_error;
using proxy_korvex::winapi::details::win_error;

std::string system_text(DWORD code) {
    char* buffer = nullptr;
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the function stores the address of a new buffer through
    // this argument, hence the cast; LocalFree must release it.
    const DWORD length = ::FormatMessageA(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
    std::string text(buffer, length);
    ::LocalFree(buffer);
    return text;
}

TEST(WinErrorCategory, IsNamedWinError) {
    EXPECT_STREQ(win_error.name(), "win_error");
}

TEST(WinErrorCategory, MessageIsTheSystemTextWithItsLineBreak) {
    const std::string expected = system_text(ERROR_FILE_NOT_FOUND);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(win_error.message(ERROR_FILE_NOT_FOUND), expected);
    EXPECT_EQ(make_win_error(ERROR_FILE_NOT_FOUND).message(), expected);
    EXPECT_EQ(expected.back(), '\n');
}

TEST(WinErrorCategory, CodesWithoutTextFallBackToTheUnsignedCode) {
    struct Case {
        int code;
        const char* text;
    };
    // -1 has all 32 bits set and reads 4294967295 as unsigned; 0x2FFFFFFF is 805306367 either way.
    const Case cases[] = {
        {0x2FFFFFFF, "unknown error 805306367"},
        {-1, "unknown error 4294967295"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(win_error.message(c.code), c.text) << c.code;
}

TEST(WinErrorCategory, CodesAreEqualOnlyWithTheSameValueAndCategory) {
    EXPECT_EQ(make_win_error(5), make_win_error(5));
    EXPECT_NE(make_win_error(5), make_win_error(6));
    // The number 5 alone is not enough: std::error_code compares the category too.
    EXPECT_NE(make_win_error(5), std::error_code(5, std::system_category()));
    EXPECT_NE(make_win_error(5), std::error_code(5, std::generic_category()));
}

TEST(WinErrorCategory, CodeIsEquivalentToItsDefaultCondition) {
    // -1 goes in as the unsigned 4294967295 and must come back as -1 from the condition's int
    // value.
    for (int code : {0, 2, 5, 1627, -1}) {
        const std::error_code error = make_win_error(static_cast<std::uint32_t>(code));
        const std::error_condition condition = error.default_error_condition();
        // Categories are told apart by address, so it must be the very same object.
        EXPECT_EQ(&condition.category(), &win_error);
        EXPECT_EQ(condition.value(), code);
        EXPECT_TRUE(win_error.equivalent(error, code));
        EXPECT_TRUE(win_error.equivalent(code, condition));
        EXPECT_TRUE(error == condition);
    }
}

} // namespace
