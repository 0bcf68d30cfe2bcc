// Requests of both clients, driven through the plug-ins' views and watched
// through the devkit bus (what the service received, faults, references)
// and the devkit logging library (failure and data lines).

#include "support/bus_messages.h"
#include "support/delivery_modes.h"
#include "support/host_fixture.h"
#include "support/unterminated_records.h"

#include <proxy_korvex/result_codes.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

namespace {

using namespace proxy_korvex;
using pk_test::message_texts;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

constexpr const wchar_t* app_prefix = L"proxy_korvex::client_app::";
constexpr const wchar_t* core_prefix = L"proxy_korvex::client_core::";

// Builds the text as the clients log it, for example "proxy_korvex::client_app::set_proxy: Invalid
// parameter".
std::wstring line(const wchar_t* prefix, const wchar_t* operation, const std::wstring& text) {
    return std::wstring(prefix) + operation + L": " + text;
}

// A reading request of one client, called on an output prefilled with a
// sentinel; `untouched` tells whether the output kept it.
struct reading_request {
    const char* what;
    const wchar_t* prefix;
    // The name as it appears in log lines. method is the narrow text sent in the request's
    // "method" property.
    const wchar_t* operation;
    const char* method;
    std::vector<std::string> request_properties; // after the envelope
    const char* reply_property;                  // one the reply must carry
    // The text expected after "operation: " when the request succeeds with the seeded state.
    std::wstring data_line;
    // Returns the client's own result code and reports through untouched whether the output was
    // written, so one loop can drive requests with different output types.
    std::function<std::uint32_t(bool& untouched)> call;
};

class ClientRequests : public pk_test::host_fixture {
protected:
    void SetUp() override {
        host_fixture::SetUp();
        const korvex_service_state state = pk_test::seeded_service_state();
        korvex_control_set_service_state(&state);
        bind_both();
        // Comes last, so lines written while binding do not count as lines of the request under
        // test.
        fennet_reset();
    }

    // A function and not a constant table, because the calls capture app and core, which are only
    // there once SetUp has run.
    std::vector<reading_request> reading_requests() {
        const std::wstring proxy_line =
            L"Received data: proxy_set.id = 7, proxy_set.port = 8080, proxy_set.ipAdr = 10.0.0.1";
        // The returned closure holds its own copy of the client pointer, so it can be stored in
        // the table after this helper has gone.
        auto get_enabled = [](auto* client) {
            return [client](bool& untouched) {
                bool enabled = false;
                const std::uint32_t result = client->get_enabled_state(&enabled);
                // Works only because the seeded value is true: a reply of false could not be told
                // from an output that was not written.
                untouched = !enabled;
                return result;
            };
        };
        auto get_type = [](auto* client) {
            return [client](bool& untouched) {
                // A value the service is not seeded with, so finding it afterwards means that
                // nothing was written.
                std::int32_t type = -77;
                const std::uint32_t result = client->get_proxy_type(&type);
                untouched = type == -77;
                return result;
            };
        };
        // Compares the whole record byte by byte with the 0x5A filling. A single changed field
        // counts as touched, so a record filled only in part before a failure is noticed.
        auto check_record = [](const proxy_set& record, bool& untouched) {
            proxy_set sentinel{};
            std::memset(&sentinel, 0x5A, sizeof sentinel);
            untouched = std::memcmp(&record, &sentinel, sizeof record) == 0;
        };
        // Local copies, so the [=] closures below capture the two pointers and not the fixture
        // itself.
        auto* app_client = app;
        auto* core_client = core;
        return {
            {"app get_enabled_state",
             app_prefix,
             L"get_enabled_state",
             "get_enabled_state",
             {},
             "enabled",
             L"Received data: enabled = 1",
             get_enabled(app_client)},
            {"core get_enabled_state",
             core_prefix,
             L"get_enabled_state",
             "get_enabled_state",
             {},
             "enabled",
             L"Received data: enabled = 1",
             get_enabled(core_client)},
            {"app get_proxy_type",
             app_prefix,
             L"get_proxy_type",
             "get_proxy_type",
             {},
             "type",
             L"Received data: type = 2",
             get_type(app_client)},
            {"core get_proxy_type",
             core_prefix,
             L"get_proxy_type",
             "get_proxy_type",
             {},
             "type",
             L"Received data: type = 2",
             get_type(core_client)},
            {"app get_proxy",
             app_prefix,
             L"get_proxy",
             "get_proxy",
             {"type"},
             "ip",
             proxy_line,
             [=](bool& untouched) {
                 proxy_set record;
                 std::memset(&record, 0x5A, sizeof record);
                 // The app client's call takes a type as well, which is why its entry lists "type"
                 // as a request property.
                 const std::uint32_t result = app_client->get_proxy(1, &record);
                 check_record(record, untouched);
                 return result;
             }},
            {"core get_proxy",
             core_prefix,
             L"get_proxy",
             "get_proxy",
             {},
             "port",
             proxy_line,
             [=](bool& untouched) {
                 proxy_set record;
                 std::memset(&record, 0x5A, sizeof record);
                 // No type here: the core client asks for the record alone and sends nothing after
                 // the envelope.
                 const std::uint32_t result = core_client->get_proxy(&record);
                 check_record(record, untouched);
                 return result;
             }},
        };
    }
};

// Every request holds whichever thread the bus delivers and serves on.
class ClientRequestsBy : public pk_test::in_each_delivery_mode<ClientRequests> {};
PK_INSTANTIATE_DELIVERY_MODES(ClientRequestsBy);

TEST_P(ClientRequestsBy, ReadingRequestsSendTheirPropertiesAndLogTheirData) {
    for (const reading_request& r : reading_requests()) {
        fennet_reset();
        // Starts with the answer that fails the check below, so a call that did not report
        // anything could not pass.
        bool untouched = true;
        EXPECT_EQ(r.call(untouched), 0u) << r.what;
        EXPECT_FALSE(untouched) << r.what;
        const pk_test::request_seen seen = pk_test::last_request();
        // Reading requests are sent and bring a reply back with them; the changing ones further
        // down are posted.
        EXPECT_EQ(seen.info.handover, korvex_op_send) << r.what;
        // These three come first in each request, in this order, followed by the properties of the
        // request itself.
        std::vector<std::string> expected = {"module", "version", "method"};
        expected.insert(expected.end(), r.request_properties.begin(), r.request_properties.end());
        EXPECT_EQ(seen.names(), expected) << r.what;
        EXPECT_STREQ(seen.find("method")->text, r.method) << r.what;
        EXPECT_THAT(message_texts(), ElementsAre(line(r.prefix, r.operation, r.data_line)))
            << r.what;
    }
}

TEST_P(ClientRequestsBy, GetProxyFillsTheWholeRecord) {
    proxy_set record{};
    // A negative type is not refused; it goes to the service like any other.
    ASSERT_EQ(app->get_proxy(-1, &record), error_success);
    const proxy_set expected = pk_test::make_record(7, L"10.0.0.1", 8080);
    EXPECT_TRUE(pk_test::same_record(record, expected));
    // The type goes out sign-extended.
    EXPECT_EQ(pk_test::last_request().find("type")->integer, -1);
}

TEST_P(ClientRequestsBy, RepliesAreNarrowedToTheirFields) {
    korvex_service_state state = pk_test::seeded_service_state();
    // Neither 0 nor 1, so this checks that a number other than 1 also reads as true.
    state.enabled = 2;
    // One above 2 to the power of 32. Keeping the low 32 bits leaves 1, and in the same way the id
    // below becomes 3.
    state.type = (std::int64_t{1} << 32) + 1;
    state.id = (std::int64_t{1} << 32) + 3;
    // The largest value that fits 32 unsigned bits; it must arrive unchanged, not be cut or taken
    // as missing.
    state.port = 4294967295;
    korvex_control_set_service_state(&state);

    bool enabled = false;
    std::int32_t type = 0;
    proxy_set record{};
    ASSERT_EQ(core->get_enabled_state(&enabled), error_success);
    ASSERT_EQ(core->get_proxy_type(&type), error_success);
    ASSERT_EQ(core->get_proxy(&record), error_success);
    EXPECT_TRUE(enabled);
    EXPECT_EQ(type, 1);
    EXPECT_EQ(record.id, 3u);
    EXPECT_EQ(record.port, 4294967295u);
}

TEST_P(ClientRequestsBy, ChangingRequestsPostTheirPropertiesAndLogTheirData) {
    // The port has all 32 bits set. The service receives it as 4294967295, while the data line
    // prints the same bits as a signed number, -1.
    const proxy_set record = pk_test::make_record(9, L"proxy.example", 4294967295u);
    struct Case {
        const char* what;
        std::function<std::uint32_t()> call;
        const char* method;
        std::vector<std::string> properties;
        std::wstring data_line;
    };
    const Case cases[] = {
        {.what = "enable",
         .call = [&] { return app->set_enabled_state(true); },
         .method = "set_enabled_state",
         .properties = {"enabled"},
         .data_line = L"Posted data: enabled = 1"},
        {.what = "disable",
         .call = [&] { return app->set_enabled_state(false); },
         .method = "set_enabled_state",
         .properties = {"enabled"},
         .data_line = L"Posted data: enabled = 0"},
        {.what = "type",
         .call = [&] { return app->set_proxy_type(-1); },
         .method = "set_proxy_type",
         .properties = {"type"},
         .data_line = L"Posted data: type = -1"},
        {.what = "record",
         .call = [&] { return app->set_proxy(&record); },
         .method = "set_proxy",
         .properties = {"id", "port", "ip", "user_name", "password"},
         .data_line = L"Posted data: proxy_set.id = 9, proxy_set.port = -1, proxy_set.ipAdr = "
                      L"proxy.example"},
    };
    // The cases share one service, so their order matters for the final state: "enable" is undone
    // by "disable".
    for (const Case& c : cases) {
        fennet_reset();
        EXPECT_EQ(c.call(), 0u) << c.what;
        // A post returns without a reply, so the bus is flushed before the test looks at what
        // arrived and what was logged.
        korvex_control_flush();
        const pk_test::request_seen seen = pk_test::last_request();
        EXPECT_EQ(seen.info.handover, korvex_op_post) << c.what;
        std::vector<std::string> expected = {"module", "version", "method"};
        expected.insert(expected.end(), c.properties.begin(), c.properties.end());
        EXPECT_EQ(seen.names(), expected) << c.what;
        EXPECT_STREQ(seen.find("method")->text, c.method) << c.what;
        // The service's notifications about the change are lines of other
        // operations; the request itself writes its data line only.
        const std::wstring function =
            std::wstring(app_prefix) + std::wstring(c.method, c.method + std::strlen(c.method));
        std::vector<std::wstring> own;
        for (const pk_test::log_line& l : pk_test::message_lines())
            if (l.function == function)
                own.push_back(l.text);
        EXPECT_THAT(own, ElementsAre(c.data_line)) << c.what;
    }
    // What the service applied: the last values posted.
    korvex_service_state state{};
    korvex_control_get_service_state(&state);
    // "disable" ran after "enable", so 0 is what remains.
    EXPECT_EQ(state.enabled, 0);
    EXPECT_EQ(state.type, -1);
    EXPECT_EQ(state.port, 4294967295);
    // The password reaches the service, although the data line names only id, port and address.
    EXPECT_STREQ(state.password, pk_test::secret_password);
}

TEST_P(ClientRequestsBy, ReadingFailuresGiveTheirCodeAndLineAndLeaveTheOutput) {
    struct Fault {
        const char* what;
        // The fields are step, code, property, kind, length and times. A property of "%p" is
        // replaced by the request's own reply property before use.
        korvex_fault fault;
        std::uint32_t result;
        // The failure lines; %m is the request name, %p the reply property.
        std::vector<std::wstring> lines;
    };
    // The two send faults carry different codes, 5 and 1460, and both come back as
    // error_function_failed: unlike a failed post, a failed send does not pass its code on. "no
    // message" writes two lines, one from acquire_message and one from the request that called it.
    const Fault faults[] = {
        {"no message",
         {korvex_step_create_message_null, 0, nullptr, 0, 0, 1},
         error_function_failed,
         {L"acquire_message: Invalid message", L"%o: proxy_client::acquire_message [%m] failed"}},
        {"send fails",
         {korvex_step_send_code, 5, nullptr, 0, 0, 1},
         error_function_failed,
         {L"%o: korvex::channel::send failed"}},
        {"send fails with a reply",
         {korvex_step_send_code_with_reply, 1460, nullptr, 0, 0, 1},
         error_function_failed,
         {L"%o: korvex::channel::send failed"}},
        {"reply lacks a property",
         {korvex_step_reply_without, 0, "%p", 0, 0, 1},
         error_no_data,
         {L"%o: Property not found: %p"}},
        {"property of another kind",
         {korvex_step_reply_wrong_kind, 0, "%p", 2, 0, 1},
         error_no_data,
         {L"%o: Property not found: %p"}},
        {"text too long",
         {korvex_step_reply_too_long, 0, "ip", 0, 260, 1},
         error_no_data,
         {L"%o: Property too long: ip"}},
    };
    for (const reading_request& r : reading_requests()) {
        for (const Fault& f : faults) {
            // Only get_proxy has a text in its reply, so the other requests skip this fault; it
            // would stay pending with them. Its length of 260 is one more than a field can hold
            // beside its NUL.
            const bool text_fault = f.fault.step == korvex_step_reply_too_long;
            if (text_fault && std::string(r.method) != "get_proxy")
                continue;
            // A copy, so that putting in this request's property leaves the table as it was for
            // the next one.
            korvex_fault fault = f.fault;
            if (fault.property != nullptr && std::string(fault.property) == "%p")
                fault.property = r.reply_property;
            korvex_control_add_fault(&fault);
            fennet_reset();
            // Taken before the request, so the comparison below shows whether a failing path kept
            // a message, including the reply that comes along with a failed send.
            const std::int64_t live_before = korvex_control_live_references();

            // Starts with the answer that fails the check, the opposite of the success test.
            bool untouched = false;
            EXPECT_EQ(r.call(untouched), f.result) << r.what << ", " << f.what;
            EXPECT_TRUE(untouched) << r.what << ", " << f.what;

            std::vector<std::wstring> expected;
            for (std::wstring text : f.lines) {
                auto replace = [&](const std::wstring& from, const std::wstring& to) {
                    // Searches from the start again after each replacement, which ends only
                    // because no replacement contains the marker it stands for.
                    for (auto at = text.find(from); at != std::wstring::npos; at = text.find(from))
                        text.replace(at, from.size(), to);
                };
                replace(L"%o", r.operation);
                // Widens character by character, which is enough for plain ASCII names.
                replace(L"%m", std::wstring(r.method, r.method + std::strlen(r.method)));
                replace(L"%p", std::wstring(r.reply_property,
                                            r.reply_property + std::strlen(r.reply_property)));
                // For the core client's get_proxy without its property this gives
                // "proxy_korvex::client_core::get_proxy: Property not found: port".
                expected.push_back(r.prefix + text);
            }
            EXPECT_THAT(message_texts(), ElementsAreArray(expected)) << r.what << ", " << f.what;
            // Messages still under way hold references, so the bus is flushed before they are
            // counted.
            korvex_control_flush();
            EXPECT_EQ(korvex_control_live_references(), live_before) << r.what << ", " << f.what;
            // The fault was really met, so the code and lines above come from it and not from some
            // other failure.
            EXPECT_EQ(korvex_control_pending_faults(), 0u) << r.what << ", " << f.what;
            // Keeps a fault that was not met from striking the next request.
            korvex_control_clear_faults();
        }
    }
}

TEST_P(ClientRequestsBy, ChangingFailuresGiveTheirCodeAndLine) {
    struct Case {
        const char* what;
        korvex_fault fault;
        std::uint32_t result;
        std::vector<std::wstring> lines;
    };
    // A refused post hands its code to the caller, unlike a failed send. A code of 5 stays 5; -3
    // becomes 4294967293 as an unsigned result, while the log line still shows -3.
    const Case cases[] = {
        {.what = "no message",
         .fault = {.step = korvex_step_create_message_null,
                   .code = 0,
                   .property = nullptr,
                   .kind = 0,
                   .length = 0,
                   .times = 1},
         .result = error_function_failed,
         .lines = {line(app_prefix, L"acquire_message", L"Invalid message"),
                   line(app_prefix, L"set_proxy_type",
                        L"proxy_client::acquire_message [set_proxy_type] failed")}},
        {.what = "post refused",
         .fault = {.step = korvex_step_post_code,
                   .code = 5,
                   .property = nullptr,
                   .kind = 0,
                   .length = 0,
                   .times = 1},
         .result = 5,
         .lines = {line(app_prefix, L"set_proxy_type",
                        L"korvex::channel::post failed with error code 5")}},
        {.what = "post refused with a negative code",
         .fault = {.step = korvex_step_post_code,
                   .code = -3,
                   .property = nullptr,
                   .kind = 0,
                   .length = 0,
                   .times = 1},
         .result = static_cast<std::uint32_t>(-3),
         .lines = {line(app_prefix, L"set_proxy_type",
                        L"korvex::channel::post failed with error code -3")}},
    };
    for (const Case& c : cases) {
        korvex_control_add_fault(&c.fault);
        fennet_reset();
        // Asks for 1 because the service is seeded with 2, so a change that got through in spite
        // of the failure would be visible.
        EXPECT_EQ(app->set_proxy_type(1), c.result) << c.what;
        EXPECT_THAT(message_texts(), ElementsAreArray(c.lines)) << c.what;
        // Gives a message that was posted after all the time to be applied before the state is
        // read.
        korvex_control_flush();
        korvex_service_state state{};
        korvex_control_get_service_state(&state);
        EXPECT_EQ(state.type, 2) << c.what << ": the service saw the change";
    }
}

TEST_P(ClientRequestsBy, ReplyIsReleasedBeforeTheRequest) {
    korvex_control_clear_journal();
    bool enabled = false;
    ASSERT_EQ(app->get_enabled_state(&enabled), error_success);
    korvex_control_flush();
    std::vector<korvex_journal_entry> journal(256);
    // Cuts the vector to the number of entries the bus reports, so the loop does not run over
    // empty ones.
    journal.resize(korvex_control_journal(journal.data(), 0, journal.size()));
    std::uint64_t request = 0;
    std::uint64_t reply = 0;
    std::vector<std::string> order;
    for (const korvex_journal_entry& e : journal) {
        // Leaves out entries made on the delivery thread; the order checked here is that of the
        // calling client.
        if (e.on_delivery_thread != 0)
            continue;
        if (e.op == korvex_op_create && e.value == korvex_origin_create_message)
            request = e.message;
        // The send entry names both messages, so this is where the reply becomes known. It has to
        // happen before the filter below, which compares against both.
        if (e.op == korvex_op_send)
            reply = e.reply;
        if (e.message != request && e.message != reply)
            continue;
        const char* who = e.message == request ? "request." : "reply.";
        switch (e.op) {
        case korvex_op_prepare:
            order.push_back(std::string(who) + "prepare");
            break;
        case korvex_op_add_ref:
            order.push_back(std::string(who) + "add_ref");
            break;
        case korvex_op_send:
            order.push_back(std::string(who) + "send");
            break;
        case korvex_op_release:
            order.push_back(std::string(who) + "release");
            break;
        // Other entries about the two messages, such as the creation of the request, pass the
        // filter but are not part of the order.
        default:
            break;
        }
    }
    // The request is released twice, once for its add_ref and once for the reference it was
    // created with. The reply goes in between, so the request is still held when the reply is let
    // go.
    EXPECT_THAT(order, ElementsAre("request.prepare", "request.add_ref", "request.send",
                                   "request.release", "reply.release", "request.release"));
}

// The bus leaves the meaning of these arguments open, so only the values
// themselves can be checked: create_message always gets 0, send always
// waits 100, whatever the request.
TEST_P(ClientRequestsBy, EveryRequestIsCreatedWith0AndEverySendWaits100) {
    korvex_control_clear_journal();
    // Kept in a variable because the number of requests is needed again for the expected lists.
    const std::vector<reading_request> reading = reading_requests();
    for (const reading_request& r : reading) {
        bool untouched = false;
        ASSERT_EQ(r.call(untouched), 0u) << r.what;
    }
    const proxy_set record = pk_test::make_record(1, L"10.0.0.2", 80);
    ASSERT_EQ(app->set_enabled_state(true), error_success);
    ASSERT_EQ(app->set_proxy(&record), error_success);
    ASSERT_EQ(app->set_proxy_type(1), error_success);
    korvex_control_flush();

    std::vector<std::int64_t> create_flags;
    std::vector<std::int64_t> send_timeouts;
    for (const korvex_journal_entry& e : pk_test::journal_entries()) {
        // Counts only messages made through create_message; messages that come into being in
        // another way are not the clients' requests.
        if (e.op == korvex_op_create && e.value == korvex_origin_create_message)
            create_flags.push_back(e.argument);
        if (e.op == korvex_op_send)
            send_timeouts.push_back(e.argument);
    }
    // Six reading requests and the three changing ones above make nine creations, each with 0.
    EXPECT_EQ(create_flags, std::vector<std::int64_t>(reading.size() + 3, 0));
    // Only the six reading requests appear here, since the changing ones are posted and not sent.
    EXPECT_EQ(send_timeouts, std::vector<std::int64_t>(reading.size(), 100));
}

TEST_P(ClientRequestsBy, NullOutputsAreRefusedInEveryState) {
    // Runs with and without a binding. The code has to be the same both times, so a null pointer
    // must be noticed before the missing channel, which would give error_invalid_handle.
    const auto check = [&](const char* state) {
        fennet_reset();
        const std::uint64_t messages = korvex_control_calls(korvex_call_create_message);
        EXPECT_EQ(app->get_enabled_state(nullptr), error_invalid_parameter) << state;
        EXPECT_EQ(app->get_proxy(0, nullptr), error_invalid_parameter) << state;
        EXPECT_EQ(app->set_proxy(nullptr), error_invalid_parameter) << state;
        EXPECT_EQ(app->get_proxy_type(nullptr), error_invalid_parameter) << state;
        EXPECT_EQ(core->get_enabled_state(nullptr), error_invalid_parameter) << state;
        EXPECT_EQ(core->get_proxy(nullptr), error_invalid_parameter) << state;
        EXPECT_EQ(core->get_proxy_type(nullptr), error_invalid_parameter) << state;
        EXPECT_EQ(core->initialize_communication(nullptr), error_invalid_parameter) << state;
        // The refusal comes before a message is created, so the service does not hear of these
        // calls.
        EXPECT_EQ(korvex_control_calls(korvex_call_create_message), messages) << state;
        for (const std::wstring& text : message_texts())
            EXPECT_NE(text.find(L": Invalid parameter"), std::wstring::npos) << state;
    };
    check("bound");
    ASSERT_EQ(app->uninitialize_communication(), error_success);
    ASSERT_EQ(core->uninitialize_communication(), error_success);
    check("unbound");
    // The refused initialize_communication did not count: one call binds.
    ASSERT_EQ(core->initialize_communication("proxy"), error_success);
    bool enabled = false;
    EXPECT_EQ(core->get_enabled_state(&enabled), error_success);
}

// A record whose texts lack their NUL is refused like a null one, bound or
// not: nothing reads past a field, neither to send it nor to log it, even
// where the record ends at a page that cannot be read.
TEST_P(ClientRequestsBy, RecordTextsWithoutTheirNulAreRefusedBeforeAnyBusCall) {
    pk_test::page_end_record guarded;
    // Stops here if the guarded memory could not be set up, since the cases below would then prove
    // nothing.
    ASSERT_TRUE(guarded.ready());
    const auto check = [&](const char* state) {
        for (const pk_test::unterminated_case& c : pk_test::unterminated_cases()) {
            proxy_set ordinary{};
            const proxy_set* record = pk_test::placed(c, ordinary, guarded);
            // Finishes earlier traffic first, so it cannot be counted between the two readings of
            // bus_work.
            korvex_control_flush();
            fennet_reset();
            const std::uint64_t before = pk_test::bus_work();
            EXPECT_EQ(app->set_proxy(record), error_invalid_parameter) << state << ": " << c.what;
            // Flushed once more before comparing, so work that was only queued would be counted
            // too.
            korvex_control_flush();
            EXPECT_EQ(pk_test::bus_work(), before) << state << ": " << c.what;
            // One line and the same one in both states: the texts are checked before the channel,
            // and no data line with parts of the record is written.
            EXPECT_THAT(message_texts(),
                        ElementsAre(line(app_prefix, L"set_proxy", L"Invalid parameter")))
                << state << ": " << c.what;
            EXPECT_FALSE(pk_test::any_record_contains(pk_test::secret_user))
                << state << ": " << c.what;
            EXPECT_FALSE(pk_test::any_record_contains(pk_test::secret_password))
                << state << ": " << c.what;
        }
    };
    check("bound");
    ASSERT_EQ(app->uninitialize_communication(), error_success);
    check("unbound");
}

// The limit is the field: texts of 259 units with their NUL in the last
// unit go whole, also from a record whose last byte is the last readable
// one.
TEST_P(ClientRequestsBy, FullTextsEndingAtAnInaccessiblePageArePostedWhole) {
    pk_test::page_end_record guarded;
    ASSERT_TRUE(guarded.ready());
    // The id is 4259905 in decimal, which is the number the data line below has to show.
    proxy_set record = pk_test::make_record(0x00410041u, L"", 4294967295u);
    // Writes the first 259 units and leaves the last one alone; the NUL that ends the text is the
    // one already there from the empty text.
    std::wmemset(record.ipAdr, L'9', proxy_text_capacity - 1);
    pk_test::fill_without_nul(record.password, pk_test::secret_password);
    // The field was filled to its end, so the last unit is overwritten with the NUL. This leaves
    // 259 characters, the longest text that is accepted.
    record.password[proxy_text_capacity - 1] = L'\0';
    // The copy at the page end is what gets posted, so a read of even one unit past the record
    // would hit memory that cannot be read.
    const proxy_set* placed = guarded.place(record);

    EXPECT_EQ(app->set_proxy(placed), error_success);
    korvex_control_flush();
    const pk_test::request_seen seen = pk_test::last_request();
    ASSERT_NE(seen.find("ip"), nullptr);
    ASSERT_NE(seen.find("password"), nullptr);
    // 259: neither the NUL nor a cut-off last character changes the length that goes out.
    EXPECT_EQ(seen.find("ip")->length, proxy_text_capacity - 1);
    EXPECT_EQ(seen.find("password")->length, proxy_text_capacity - 1);
    const std::wstring ip(proxy_text_capacity - 1, L'9');
    EXPECT_THAT(message_texts(),
                testing::Contains(line(app_prefix, L"set_proxy",
                                       L"Posted data: proxy_set.id = 4259905, proxy_set.port = "
                                       L"-1, proxy_set.ipAdr = " +
                                           ip)));
}

} // namespace
