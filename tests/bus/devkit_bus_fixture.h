#pragma once

// A fixture over the devkit bus linked into the test program: each test
// starts from a reset bus and must end with every message reference given
// back and no call on a freed message.

#include "bus/bus_binding.h"
#include "bus/message_ref.h"
#include "korvex/korvex.h"

#include <korvex_control.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pk_test {

inline std::vector<korvex_journal_entry> journal() {
    const std::size_t count = korvex_control_journal(nullptr, 0, 0);
    std::vector<korvex_journal_entry> entries(count);
    entries.resize(korvex_control_journal(entries.data(), 0, entries.size()));
    return entries;
}

// The calls made on one message, without those of subscribers reading it.
inline std::vector<korvex_journal_entry> journal_of(std::uint64_t message) {
    std::vector<korvex_journal_entry> result;
    for (const korvex_journal_entry& entry : journal()) {
        if (entry.message == message && entry.on_delivery_thread == 0)
            result.push_back(entry);
    }
    return result;
}

inline std::vector<int> ops_of(std::uint64_t message) {
    std::vector<int> ops;
    for (const korvex_journal_entry& entry : journal_of(message))
        ops.push_back(entry.op);
    return ops;
}

inline std::vector<korvex_property> last_request(korvex_request_info* info = nullptr) {
    const std::uint32_t count = korvex_control_last_request(info, nullptr, 0);
    std::vector<korvex_property> properties(count);
    korvex_control_last_request(info, properties.data(), count);
    return properties;
}

inline std::uint64_t id_of(const korvex::message* message) {
    return korvex_control_message_id(message);
}

class devkit_bus_test : public ::testing::Test {
protected:
    void SetUp() override {
        korvex_control_reset();
        bus_ = korvex::get_bus();
        ASSERT_NE(bus_, nullptr);
        api_ = bus_->api();
        channel_ = api_->get_channel("proxy");
        ASSERT_NE(channel_, nullptr);
    }

    void TearDown() override {
        korvex_control_flush();
        EXPECT_EQ(korvex_control_live_references(), 0);
        EXPECT_EQ(korvex_control_live_messages(), 0);
        EXPECT_EQ(korvex_control_misuse_count(), 0u);
    }

    [[nodiscard]] korvex::message_ref make_message() {
        korvex::message_ref message(api_->create_message(0));
        EXPECT_TRUE(message);
        return message;
    }

    static void arm(korvex_step step, std::int32_t code = 0, const char* property = nullptr,
                    std::int32_t kind = 0, std::uint32_t length = 0) {
        const korvex_fault fault{step, code, property, kind, length, 1};
        korvex_control_add_fault(&fault);
    }

    static void seed(const korvex_service_state& state) {
        korvex_control_set_service_state(&state);
    }

    korvex::bus* bus_ = nullptr;
    korvex::bus_api* api_ = nullptr;
    korvex::channel* channel_ = nullptr;
};

} // namespace pk_test
