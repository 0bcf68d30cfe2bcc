#pragma once

// proxy_set records whose texts lack their NUL, for the tests of set_proxy
// that must refuse them without reading past a field.
//
// The texts that lack their NUL are filled with the secret user name and
// password of host_fixture.h repeated, so that any read running on from a
// field into the credentials, or past them, shows in a log record. A record
// can be placed so that it ends exactly where an inaccessible page begins:
// a read beyond its last byte then ends the test program with a page fault.

#include "support/host_fixture.h"

#include <proxy_korvex/proxy_set.h>

#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cwchar>
#include <string>
#include <vector>

namespace pk_test {

// Which of the three texts are left without their NUL.
enum unterminated_field : unsigned {
    ip_field = 1,
    user_field = 2,
    password_field = 4,
    all_fields = ip_field | user_field | password_field,
};

struct unterminated_case {
    std::string what;
    unsigned fields;
    std::uint32_t id;
    std::uint32_t port;
    bool at_page_end;
};

// `pattern` repeated over all of `field`, with no NUL anywhere.
inline void fill_without_nul(wchar_t (&field)[proxy_korvex::proxy_text_capacity],
                             const wchar_t* pattern) {
    const std::size_t length = std::wcslen(pattern);
    for (std::size_t i = 0; i < proxy_korvex::proxy_text_capacity; ++i)
        field[i] = pattern[i % length];
}

inline proxy_korvex::proxy_set unterminated_record(const unterminated_case& c) {
    proxy_korvex::proxy_set record = make_record(c.id, L"10.0.0.9", c.port);
    if ((c.fields & ip_field) != 0)
        fill_without_nul(record.ipAdr, L"10.0.0.9.");
    if ((c.fields & user_field) != 0)
        fill_without_nul(record.user_name, secret_user);
    if ((c.fields & password_field) != 0)
        fill_without_nul(record.password, secret_password);
    return record;
}

// Each field alone and all three together; ids and ports of zero bytes
// (80 ends a run-on text by luck) and of none (0x00410041 reads as "AA",
// 4294967295 as two units 0xFFFF); in ordinary memory and at a page's end.
inline std::vector<unterminated_case> unterminated_cases() {
    struct numbers {
        const char* what;
        std::uint32_t id;
        std::uint32_t port;
    };
    const numbers all_numbers[] = {
        {"port 80", 7, 80},
        {"id and port 0x00410041", 0x00410041u, 0x00410041u},
        {"id and port 4294967295", 4294967295u, 4294967295u},
    };
    struct fields {
        const char* what;
        unsigned mask;
    };
    const fields all_fields_cases[] = {
        {"ipAdr", ip_field},
        {"user_name", user_field},
        {"password", password_field},
        {"all three texts", all_fields},
    };
    std::vector<unterminated_case> cases;
    for (const bool at_page_end : {false, true})
        for (const fields& f : all_fields_cases)
            for (const numbers& n : all_numbers)
                cases.push_back({.what = std::string(f.what) + ", " + n.what +
                                         (at_page_end ? ", ending at an inaccessible page" : ""),
                                 .fields = f.mask,
                                 .id = n.id,
                                 .port = n.port,
                                 .at_page_end = at_page_end});
    return cases;
}

// Two pages, the second made inaccessible; holds one proxy_set that ends
// exactly where the second page begins.
class page_end_record {
public:
    page_end_record() {
        SYSTEM_INFO info{};
        ::GetSystemInfo(&info);
        page_size_ = info.dwPageSize;
        base_ = static_cast<char*>(
            ::VirtualAlloc(nullptr, 2 * page_size_, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
        DWORD old_protection = 0;
        protected_ = base_ != nullptr && ::VirtualProtect(base_ + page_size_, page_size_,
                                                          PAGE_NOACCESS, &old_protection) != 0;
    }
    ~page_end_record() {
        if (base_ != nullptr)
            ::VirtualFree(base_, 0, MEM_RELEASE);
    }
    page_end_record(const page_end_record&) = delete;
    page_end_record& operator=(const page_end_record&) = delete;

    // False when the pages could not be set up; the test must not go on.
    [[nodiscard]] bool ready() const { return protected_; }

    // The record's place: its last byte is the last readable one.
    proxy_korvex::proxy_set* place(const proxy_korvex::proxy_set& record) {
        auto* at = reinterpret_cast<proxy_korvex::proxy_set*>(base_ + page_size_ -
                                                              sizeof(proxy_korvex::proxy_set));
        *at = record;
        return at;
    }

private:
    std::size_t page_size_ = 0;
    char* base_ = nullptr;
    bool protected_ = false;
};

// Where a case's record lives: in `ordinary`, or at the end of `guarded`.
inline const proxy_korvex::proxy_set*
placed(const unterminated_case& c, proxy_korvex::proxy_set& ordinary, page_end_record& guarded) {
    ordinary = unterminated_record(c);
    return c.at_page_end ? guarded.place(ordinary) : &ordinary;
}

// Everything the bus was asked to do with messages since it was reset.
inline std::uint64_t bus_work() {
    return korvex_control_calls(korvex_call_create_message) +
           korvex_control_calls(korvex_call_post) + korvex_control_calls(korvex_call_send) +
           korvex_control_journal(nullptr, 0, 0);
}

} // namespace pk_test
