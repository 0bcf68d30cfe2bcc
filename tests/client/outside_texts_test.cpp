// Texts that the library takes from outside, from the bus and from the host:
// one that changes while the library reads it is never copied past its
// field, and one with line breaks never forges a line of the log.

#include "support/bus_messages.h"
#include "support/escaped_text_model.h"
#include "support/host_fixture.h"
#include "support/log_records.h"
#include "support/recording_observer.h"

#include <proxy_korvex/result_codes.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace proxy_korvex;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr unsigned char untouched_byte = 0x5A;

// A host's record with room behind it, every byte set beforehand, so that
// any write past a text's NUL shows, inside the record or behind it.
struct guarded_record {
    proxy_set record;
    std::array<unsigned char, 2048> behind;

    guarded_record() { std::memset(this, untouched_byte, sizeof *this); }
};

// The three texts of a record as they travel; each a different letter, so
// that a copy of one into the next field shows.
struct record_texts {
    std::wstring ip;
    std::wstring user_name;
    std::wstring password;

    static record_texts of_length(std::size_t length) {
        return {std::wstring(length, L'i'), std::wstring(length, L'u'), std::wstring(length, L'p')};
    }
};

// Units from `from` to the end of the field, all as the host left them.
bool field_tail_untouched(const wchar_t (&field)[proxy_text_capacity], std::size_t from) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(field);
    return std::all_of(bytes + from * sizeof(wchar_t), bytes + sizeof field,
                       [](unsigned char b) { return b == untouched_byte; });
}

// The field holds exactly `text` and its NUL.
void expect_field(const wchar_t (&field)[proxy_text_capacity], const std::wstring& text) {
    ASSERT_LT(text.size(), proxy_text_capacity);
    EXPECT_EQ(std::wstring(field, field + text.size()), text);
    EXPECT_EQ(field[text.size()], L'\0');
}

// A record that the library filled for the host: each text, its NUL, and
// not one byte more, in the record or behind it.
void expect_filled_exactly(const guarded_record& guarded, const record_texts& texts) {
    const proxy_set& r = guarded.record;
    expect_field(r.ipAdr, texts.ip);
    expect_field(r.user_name, texts.user_name);
    expect_field(r.password, texts.password);
    EXPECT_TRUE(field_tail_untouched(r.ipAdr, texts.ip.size() + 1)) << "written past ipAdr's NUL";
    EXPECT_TRUE(field_tail_untouched(r.user_name, texts.user_name.size() + 1))
        << "written past user_name's NUL";
    EXPECT_TRUE(field_tail_untouched(r.password, texts.password.size() + 1))
        << "written past password's NUL";
    EXPECT_TRUE(std::all_of(guarded.behind.begin(), guarded.behind.end(), [](unsigned char b) {
        return b == untouched_byte;
    })) << "written past the record";
}

// A record that the library built and passed to an observer: it starts
// empty, so every unit behind a text's NUL is still 0.
void expect_passed_exactly(const proxy_set& r, const record_texts& texts) {
    expect_field(r.ipAdr, texts.ip);
    expect_field(r.user_name, texts.user_name);
    expect_field(r.password, texts.password);
    const auto* units = reinterpret_cast<const wchar_t*>(&r);
    const std::size_t count = sizeof r / sizeof(wchar_t);
    EXPECT_EQ(std::count(units, units + count, L'X'), 0) << "a grown text was copied";
}

korvex_service_state service_state(const record_texts& texts) {
    korvex_service_state state{};
    state.id = 7;
    state.port = 8080;
    wcsncpy_s(state.ip, std::size(state.ip), texts.ip.c_str(), _TRUNCATE);
    wcsncpy_s(state.user_name, std::size(state.user_name), texts.user_name.c_str(), _TRUNCATE);
    wcsncpy_s(state.password, std::size(state.password), texts.password.c_str(), _TRUNCATE);
    return state;
}

void push_proxy_changed(const record_texts& texts) {
    pk_test::push_notification("proxy_changed", {{"type", std::int64_t{1}},
                                                 {"id", std::int64_t{5}},
                                                 {"port", std::int64_t{3128}},
                                                 {"ip", texts.ip},
                                                 {"user_name", texts.user_name},
                                                 {"password", texts.password}});
}

class OutsideTexts : public pk_test::observed_host_fixture {
protected:
    void SetUp() override {
        observed_host_fixture::SetUp();
        fennet_reset();
    }
    void TearDown() override {
        korvex_control_set_growing_texts(0);
        observed_host_fixture::TearDown();
    }
};

// Every reader of a text from the bus, fed texts that grow by 300 units the
// moment the reader comes back to a text it has already measured: a reader
// that measured and then copied to the NUL would write far past the field.
TEST_F(OutsideTexts, TextsThatGrowWhileReadAreCopiedAsTheyWereMeasured) {
    struct reader {
        const char* what;
        std::function<void(const record_texts&)> read_and_check;
    };
    const std::vector<reader> readers{
        {"app get_proxy reply",
         [&](const record_texts& texts) {
             guarded_record guarded;
             ASSERT_EQ(app->get_proxy(0, &guarded.record), error_success);
             expect_filled_exactly(guarded, texts);
         }},
        {"core get_proxy reply",
         [&](const record_texts& texts) {
             guarded_record guarded;
             ASSERT_EQ(core->get_proxy(&guarded.record), error_success);
             expect_filled_exactly(guarded, texts);
         }},
        {"proxy_changed notification",
         [&](const record_texts& texts) {
             push_proxy_changed(texts);
             for (const std::vector<pk_test::observed>& seen :
                  {app_seen.events(), core_seen.events()}) {
                 ASSERT_EQ(seen.size(), 1u);
                 expect_passed_exactly(seen[0].set, texts);
             }
         }},
    };
    for (const std::size_t length : {std::size_t{1}, std::size_t{100}, std::size_t{259}}) {
        for (const reader& r : readers) {
            SCOPED_TRACE(testing::Message() << r.what << ", texts of " << length << " units");
            const record_texts texts = record_texts::of_length(length);
            const korvex_service_state state = service_state(texts);
            korvex_control_set_service_state(&state);
            korvex_control_set_growing_texts(1);
            r.read_and_check(texts);
            korvex_control_set_growing_texts(0);
            korvex_control_flush();
            app_seen.clear();
            core_seen.clear();
        }
    }
}

// The 8-bit texts too: the method named in the log is the one that was
// recognised, not what the message's text has grown to since.
TEST_F(OutsideTexts, RecognisedMethodIsLoggedAsRecognised) {
    korvex_control_set_growing_texts(1);
    pk_test::push_notification("proxy_type_changed", {{"type", std::int64_t{1}}});
    korvex_control_set_growing_texts(0);
    std::vector<std::wstring> received;
    for (const pk_test::log_line& line : pk_test::message_lines())
        if (line.text.starts_with(L"Message received"))
            received.push_back(line.text);
    EXPECT_THAT(received, ::testing::ElementsAre(L"Message received: method = proxy_type_changed",
                                                 L"Message received: method = proxy_type_changed"));
    EXPECT_EQ(app_seen.count(), 1u);
    EXPECT_EQ(core_seen.count(), 1u);
}

// A host name that would break or reorder a line for the log's reader, from
// the bus or from the host, stays inside its own line, escaped, in every
// line that shows one; letters of any script and whole surrogate pairs stand
// as they are.
struct host_name_case {
    const char* what;
    std::wstring given;
    std::wstring shown;
};

const host_name_case host_names[] = {
    {"carriage return, line feed, DEL",
     L"192.0.2.1\r\n4242 16 FORGED-LINE proxy_korvex::x: forged\x7F",
     L"192.0.2.1\\x0D\\x0A4242 16 FORGED-LINE proxy_korvex::x: forged\\x7F"},
    {"line separator",
     L"192.0.2.1\x2028"
     L"4242 16 FORGED-LINE",
     L"192.0.2.1\\u20284242 16 FORGED-LINE"},
    {"paragraph separator",
     L"192.0.2.1\x2029"
     L"4242 16 FORGED-LINE",
     L"192.0.2.1\\u20294242 16 FORGED-LINE"},
    {"right-to-left override",
     L"192.0.2.1\x202E"
     L"ENILDEGROF",
     L"192.0.2.1\\u202EENILDEGROF"},
    {"every other bidirectional control",
     L"a\x061C"
     L"b\x200E"
     L"c\x200F"
     L"d\x202A"
     L"e\x202B"
     L"f\x202C"
     L"g\x202D"
     L"h\x2066"
     L"i\x2067"
     L"j\x2068"
     L"k\x2069"
     L"l",
     L"a\\u061Cb\\u200Ec\\u200Fd\\u202Ae\\u202Bf\\u202Cg\\u202Dh\\u2066i\\u2067j\\u2068k\\u2069l"},
    {"lone high surrogate",
     L"host\xD83D"
     L".example",
     L"host\\uD83D.example"},
    {"lone low surrogate",
     L"host\xDE00"
     L".example",
     L"host\\uDE00.example"},
    {"high surrogate last", L"host.example\xDBFF", L"host.example\\uDBFF"},
    {"two high surrogates, then a pair", L"h\xD800\xD83D\xDE00", L"h\\uD800\xD83D\xDE00"},
    {"letters of other scripts and a pair",
     L"\x03B5\x03BB.\x65E5\x672C.\x05E2\x05D1.\xD83D\xDE00.example",
     L"\x03B5\x03BB.\x65E5\x672C.\x05E2\x05D1.\xD83D\xDE00.example"},
    {"a backslash", L"a\\u2028b", L"a\\x5Cu2028b"},
};

class HostNamesInLines : public OutsideTexts,
                         public ::testing::WithParamInterface<host_name_case> {};

TEST_P(HostNamesInLines, NeverBreakOrReorderALine) {
    const std::wstring& forged = GetParam().given;
    const std::wstring& shown = GetParam().shown;
    ASSERT_EQ(pk_model::escaped(forged), shown) << "the table and the model disagree";
    const record_texts texts{forged, pk_test::secret_user, pk_test::secret_password};
    const korvex_service_state state = service_state(texts);
    korvex_control_set_service_state(&state);
    struct line_case {
        const char* what;
        std::function<void()> call;
        std::wstring function;
        std::wstring line;
    };
    const std::vector<line_case> cases{
        {"app get_proxy",
         [&] {
             proxy_set r{};
             ASSERT_EQ(app->get_proxy(0, &r), error_success);
         },
         L"proxy_korvex::client_app::get_proxy",
         L"Received data: proxy_set.id = 7, proxy_set.port = 8080, proxy_set.ipAdr = " + shown},
        {"core get_proxy",
         [&] {
             proxy_set r{};
             ASSERT_EQ(core->get_proxy(&r), error_success);
         },
         L"proxy_korvex::client_core::get_proxy",
         L"Received data: proxy_set.id = 7, proxy_set.port = 8080, proxy_set.ipAdr = " + shown},
        {"core proxy_changed", [&] { push_proxy_changed(texts); },
         L"proxy_korvex::client_core::on_proxy_changed",
         L"Received data: type = 1, set.id = 5, set.port = 3128, set.ipAdr = " + shown},
        {"app set_proxy",
         [&] {
             const proxy_set r = pk_test::make_record(9, forged.c_str(), 80);
             ASSERT_EQ(app->set_proxy(&r), error_success);
             korvex_control_flush();
         },
         L"proxy_korvex::client_app::set_proxy",
         L"Posted data: proxy_set.id = 9, proxy_set.port = 80, proxy_set.ipAdr = " + shown},
    };
    for (const line_case& c : cases) {
        SCOPED_TRACE(c.what);
        fennet_reset();
        c.call();
        std::vector<std::wstring> own;
        for (const pk_test::log_line& line : pk_test::log_lines()) {
            EXPECT_FALSE(pk_model::unsafe_in_a_line(line.text)) << "a line broken or reordered";
            if (line.function == c.function && line.step == 0)
                own.push_back(line.text);
        }
        EXPECT_THAT(own, Contains(c.line));
    }
}

// The case's description, letters and digits only, names the test.
std::string case_name(const ::testing::TestParamInfo<host_name_case>& param) {
    std::string name;
    for (const char* c = param.param.what; *c != '\0'; ++c) {
        if (std::isalnum(static_cast<unsigned char>(*c)))
            name += *c;
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Forged, HostNamesInLines, ::testing::ValuesIn(host_names), case_name);

} // namespace
