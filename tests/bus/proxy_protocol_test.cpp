// The request protocol against the devkit bus and its simulated service:
// what each request carries, the hand-over order, reading replies and
// notifications, and the references given back on every path.

#include "bus/proxy_protocol.h"

#include "devkit_bus_fixture.h"

#include <cstring>
#include <cwchar>
#include <functional>
#include <string>
#include <vector>

namespace {

namespace protocol = proxy_korvex::protocol;
using pk_test::id_of;
using pk_test::ops_of;
using proxy_korvex::proxy_set;
using status = protocol::read_result::status;

// The braces make the shifted 1 a 64-bit value; shifting a 32-bit int by 32 would be undefined.
// The low 32 bits of the result are all zero, so two_to_32 + 5 reads as 5 wherever a reader keeps
// only the low half, and two_to_32 alone reads as 0.
constexpr std::int64_t two_to_32 = std::int64_t{1} << 32;

// What one property of a sent request should be. The kind decides which of the three value members
// expect_properties compares; the other two keep their defaults and are not looked at.
struct expected_property {
    const char* name;
    std::int32_t kind;
    std::int64_t integer = 0;
    const char* text = nullptr;
    const wchar_t* wtext = nullptr;
};

expected_property integer(const char* name, std::int64_t value) {
    return {name, korvex::kind_integer, value};
}
// The aggregate is filled by position, so the 0 is there only to step over the integer member.
// wtext below steps over two members in the same way.
expected_property text(const char* name, const char* value) {
    return {name, korvex::kind_string, 0, value};
}
expected_property wtext(const char* name, const wchar_t* value) {
    return {name, korvex::kind_wstring, 0, nullptr, value};
}

// The comparison goes by position, so this order is part of the check: module, then version, then
// method. It has to match the order in which set_envelope adds them, which the hand-over test also
// sees as set_string, set_int, set_string.
std::vector<expected_property> envelope(const char* method) {
    return {text("module", "proxy"), integer("version", 1), text("method", method)};
}

// Compares name, kind and value pairwise and in order, so a missing, extra or swapped property
// fails. A failed ASSERT leaves only this helper, and the calling test goes on with its next case.
void expect_properties(const std::vector<korvex_property>& actual,
                       const std::vector<expected_property>& expected) {
    // Must stop here on a mismatch, because the loop indexes actual by the length of expected.
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].name);
        EXPECT_STREQ(actual[i].name, expected[i].name);
        // Fatal as well: the kind chooses which value member is read below, so comparing values of
        // different kinds would mean nothing.
        ASSERT_EQ(actual[i].kind, expected[i].kind);
        // Wide text is turned into a std::wstring so that the characters are compared and not the
        // two pointers.
        if (expected[i].kind == korvex::kind_integer)
            EXPECT_EQ(actual[i].integer, expected[i].integer);
        else if (expected[i].kind == korvex::kind_string)
            EXPECT_STREQ(actual[i].text, expected[i].text);
        else
            EXPECT_EQ(std::wstring(actual[i].wtext), expected[i].wtext);
    }
}

// Starts from a zeroed record. wcscpy checks no bounds, so each text must fit its field together
// with its NUL, which means at most 259 units.
proxy_set make_record(std::uint32_t id, const wchar_t* ip, std::uint32_t port,
                      const wchar_t* user_name, const wchar_t* password) {
    proxy_set record{};
    record.id = id;
    record.port = port;
    std::wcscpy(record.ipAdr, ip);
    std::wcscpy(record.user_name, user_name);
    std::wcscpy(record.password, password);
    return record;
}

// A record whose every byte is a marker, to see that nothing was written.
proxy_set marked_record() {
    proxy_set record;
    // The marker is not zero, so a reader that merely clears the record is caught as well as one
    // that fills it.
    std::memset(&record, 0xAB, sizeof record);
    return record;
}

// Compares the whole record byte by byte, so even a single field or a lone NUL written before a
// failure shows up.
bool untouched(const proxy_set& record) {
    const proxy_set marker = marked_record();
    return std::memcmp(&record, &marker, sizeof record) == 0;
}

// The counterpart of make_record for the service's side. Here id and port are 64 bits wide, so a
// test can seed values that do not fit the 32-bit fields of proxy_set, such as two_to_32 + 5.
// Members not named here stay zero.
korvex_service_state service_state(std::int64_t id, const wchar_t* ip, std::int64_t port,
                                   const wchar_t* user_name, const wchar_t* password) {
    korvex_service_state state{};
    state.id = id;
    state.port = port;
    std::wcscpy(state.ip, ip);
    std::wcscpy(state.user_name, user_name);
    std::wcscpy(state.password, password);
    return state;
}

// Gives the tests their messages. Requests go through the channel and the simulated service
// answers them; notifications are built locally and handed straight to a reader. Each helper that
// builds a message returns a message_ref, and the reference is given back when that goes out of
// scope.
class ProxyProtocol : public pk_test::devkit_bus_test {
protected:
    // The envelope goes in first, so whatever a test adds afterwards follows it, as the property
    // order check expects.
    korvex::message_ref request(const char* method) {
        korvex::message_ref message = make_message();
        protocol::set_envelope(*message, method);
        return message;
    }

    // Sends a reading request and hands back the service's reply.
    korvex::message_ref ask(const char* method) {
        // The request is released when this returns, while the reply lives on in the caller's
        // message_ref. The checks are EXPECT because the ASSERT macros need a function that
        // returns void; a failure is therefore recorded and the reply is still returned.
        korvex::message_ref message = request(method);
        korvex::message_ref reply;
        EXPECT_EQ(protocol::send(*channel_, *message, reply, protocol::request_timeout), 0);
        EXPECT_TRUE(reply);
        return reply;
    }

    // A message with the notification envelope, for the readers.
    korvex::message_ref notification(const char* method) {
        korvex::message_ref message = make_message();
        protocol::set_envelope(*message, method);
        return message;
    }

    // A complete, valid proxy_changed body. The numbers and texts all differ, so a reader that
    // mixes up two fields is noticed. Tests change single properties by setting the same name
    // again afterwards, and count on the later value and kind replacing the earlier one.
    static void set_record_properties(korvex::message& message) {
        message.set_int("type", 7);
        message.set_int("id", 11);
        message.set_int("port", 8080);
        message.set_wstring("ip", L"proxy.example");
        message.set_wstring("user_name", L"anna");
        message.set_wstring("password", L"s3cret");
    }
};

// --- What goes out -------------------------------------------------------

TEST_F(ProxyProtocol, EachRequestCarriesTheEnvelopeThenItsOwnPropertiesWithTheirKinds) {
    // Picks both the call that the loop makes and the operation expected in the recorded request.
    enum class handover { send, post };
    // An empty fill means that the request is the envelope alone. The list in own holds what must
    // follow the envelope, in the order in which the fill function adds it.
    struct request_case {
        const char* label;
        const char* method;
        std::function<void(korvex::message&)> fill;
        handover how;
        std::vector<expected_property> own;
    };
    // 4294967295 is the largest 32-bit unsigned value. Widened without sign it stays 4294967295;
    // passed through a signed 32-bit integer it would arrive as -1. The type cases check the
    // opposite, where -1 has to stay -1. The record is declared before the cases because one fill
    // function holds a reference to it.
    const proxy_set widest = make_record(4294967295u, L"10.0.0.1", 4294967295u, L"user", L"pw");
    const std::vector<request_case> cases = {
        {.label = "get_enabled_state",
         .method = protocol::get_enabled_state,
         .fill = nullptr,
         .how = handover::send,
         .own = {}},
        {.label = "set_enabled_state true",
         .method = protocol::set_enabled_state,
         .fill = [](korvex::message& m) { protocol::set_enabled(m, true); },
         .how = handover::post,
         .own = {integer("enabled", 1)}},
        {.label = "set_enabled_state false",
         .method = protocol::set_enabled_state,
         .fill = [](korvex::message& m) { protocol::set_enabled(m, false); },
         .how = handover::post,
         .own = {integer("enabled", 0)}},
        {.label = "get_proxy for type -1, sign-extended",
         .method = protocol::get_proxy,
         .fill = [](korvex::message& m) { protocol::set_type(m, -1); },
         .how = handover::send,
         .own = {integer("type", -1)}},
        {.label = "get_proxy without a type",
         .method = protocol::get_proxy,
         .fill = nullptr,
         .how = handover::send,
         .own = {}},
        {.label = "set_proxy, id and port widened without sign",
         .method = protocol::set_proxy,
         .fill = [&widest](korvex::message& m) { protocol::set_proxy_record(m, widest); },
         .how = handover::post,
         .own = {integer("id", 4294967295), integer("port", 4294967295), wtext("ip", L"10.0.0.1"),
                 wtext("user_name", L"user"), wtext("password", L"pw")}},
        {.label = "get_proxy_type",
         .method = protocol::get_proxy_type,
         .fill = nullptr,
         .how = handover::send,
         .own = {}},
        {.label = "set_proxy_type -1",
         .method = protocol::set_proxy_type,
         .fill = [](korvex::message& m) { protocol::set_type(m, -1); },
         .how = handover::post,
         .own = {integer("type", -1)}},
        {.label = "set_proxy_type 2",
         .method = protocol::set_proxy_type,
         .fill = [](korvex::message& m) { protocol::set_type(m, 2); },
         .how = handover::post,
         .own = {integer("type", 2)}},
    };
    for (const request_case& c : cases) {
        SCOPED_TRACE(c.label);
        korvex::message_ref message = request(c.method);
        // Calling an empty std::function throws, so the cases without properties of their own have
        // to skip this.
        if (c.fill)
            c.fill(*message);
        if (c.how == handover::send) {
            korvex::message_ref reply;
            EXPECT_EQ(protocol::send(*channel_, *message, reply, protocol::request_timeout), 0);
        } else {
            EXPECT_EQ(protocol::post(*channel_, *message), 0);
        }
        // The identity check ties the recorded request to this case's message; without it, a
        // request left from the case before could be compared by mistake.
        korvex_request_info info{};
        const std::vector<korvex_property> sent = pk_test::last_request(&info);
        EXPECT_EQ(info.message, id_of(message.get()));
        EXPECT_EQ(info.handover, c.how == handover::send ? korvex_op_send : korvex_op_post);
        // The full expectation is envelope plus own properties. For set_enabled_state true that is
        // module, version, method, enabled: four entries, and a fifth in the sent request would
        // fail the size check.
        std::vector<expected_property> expected = envelope(c.method);
        expected.insert(expected.end(), c.own.begin(), c.own.end());
        expect_properties(sent, expected);
    }
}

// Only a record whose three texts end within their fields may be sent: the
// bus reads each text up to its NUL. The last unit of a field may be that
// NUL; a field without any is refused, whichever it is.
TEST_F(ProxyProtocol, RecordTextsMustEndWithinTheirFields) {
    using field = wchar_t(proxy_set::*)[proxy_korvex::proxy_text_capacity];
    // The pointer to member lets one loop spoil any of the three texts. With a field given,
    // nul_in_last_unit tells a text that just fits from one that has no end; with a null field it
    // is not read.
    struct text_case {
        const char* what;
        field unterminated; // null: every text ends in its field
        bool nul_in_last_unit;
        bool accepted;
    };
    const text_case cases[] = {
        {.what = "short texts",
         .unterminated = nullptr,
         .nul_in_last_unit = false,
         .accepted = true},
        {.what = "ipAdr of 259 units",
         .unterminated = &proxy_set::ipAdr,
         .nul_in_last_unit = true,
         .accepted = true},
        {.what = "password of 259 units",
         .unterminated = &proxy_set::password,
         .nul_in_last_unit = true,
         .accepted = true},
        {.what = "ipAdr without its NUL",
         .unterminated = &proxy_set::ipAdr,
         .nul_in_last_unit = false,
         .accepted = false},
        {.what = "user_name without its NUL",
         .unterminated = &proxy_set::user_name,
         .nul_in_last_unit = false,
         .accepted = false},
        {.what = "password without its NUL",
         .unterminated = &proxy_set::password,
         .nul_in_last_unit = false,
         .accepted = false},
    };
    for (const text_case& c : cases) {
        proxy_set record = make_record(1, L"10.0.0.1", 0x00410041u, L"user", L"pw");
        if (c.unterminated != nullptr) {
            // Fills the entire field, leaving no NUL anywhere in it. Putting one back at index 259
            // gives the longest text that fits, 259 units; without that step the field has to be
            // refused.
            std::wmemset(record.*c.unterminated, L'a', proxy_korvex::proxy_text_capacity);
            if (c.nul_in_last_unit)
                (record.*c.unterminated)[proxy_korvex::proxy_text_capacity - 1] = L'\0';
        }
        // Nothing is sent here. The function is asked directly, so an unterminated record never
        // reaches the bus in this test.
        EXPECT_EQ(protocol::texts_terminated(record), c.accepted) << c.what;
    }
}

// Follows the references through the journal. First the operations up to the return of send or
// post must match exactly, with the caller still holding the message; then the service and the
// caller let go, and the end of the journal must show the message freed.
TEST_F(ProxyProtocol, HandOverIsPrepareAddRefCallReleaseThenTheCallersRelease) {
    struct handover_case {
        const char* label;
        const char* method;
        korvex_op call;
    };
    const handover_case cases[] = {
        {"send", protocol::get_proxy_type, korvex_op_send},
        {"post", protocol::set_enabled_state, korvex_op_post},
    };
    for (const handover_case& c : cases) {
        SCOPED_TRACE(c.label);
        korvex::message_ref message = request(c.method);
        // Taken while the message is alive, since the journal is searched by this id again after
        // the reference has been reset.
        const std::uint64_t id = id_of(message.get());
        korvex::message_ref reply;
        const std::int32_t result =
            c.call == korvex_op_send
                ? protocol::send(*channel_, *message, reply, protocol::request_timeout)
                : protocol::post(*channel_, *message);
        EXPECT_EQ(result, 0);
        // The first four entries are creation and the three envelope properties. The add_ref comes
        // before the call and its release after it, so the request stays alive during the call
        // whatever the receiver does with it. No freed entry may appear yet, because the test
        // still holds its own reference.
        EXPECT_EQ(ops_of(id),
                  (std::vector<int>{korvex_op_create, korvex_op_set_string, korvex_op_set_int,
                                    korvex_op_set_string, korvex_op_prepare, korvex_op_add_ref,
                                    c.call, korvex_op_release}));
        korvex_control_flush(); // the service lets go of the request
        // Read before the reset for the same reason as the request's id. Only the send case uses
        // it; post yields no reply.
        const std::uint64_t reply_id = id_of(reply.get());
        reply.reset();
        message.reset();
        const std::vector<int> ops = ops_of(id);
        // Guards the index below: with fewer than two entries, size() - 2 would wrap around to a
        // huge number.
        ASSERT_GE(ops.size(), 2u);
        // Only the end of the journal is compared now: the last reference is given back and the
        // message is freed straight after it.
        EXPECT_EQ(ops[ops.size() - 2], korvex_op_release);
        EXPECT_EQ(ops.back(), korvex_op_freed);
        if (c.call == korvex_op_send) {
            // There is no add_ref in the list, so send hands the reply's first reference over to
            // the caller's message_ref, whose reset is the single release. One reference too many
            // would keep the freed entry from appearing.
            EXPECT_EQ(ops_of(reply_id),
                      (std::vector<int>{korvex_op_create, korvex_op_release, korvex_op_freed}));
        }
    }
}

// --- Failed hand-overs -----------------------------------------------------

TEST_F(ProxyProtocol, FailedSendThatStoredAReplyHasItReleasedExactlyOnce) {
    // Makes the hand-over fail with a code and yet store a reply. The caller must then get both:
    // the code unchanged and a reply that it owns and has to release.
    arm(korvex_step_send_code_with_reply, 1460);
    korvex::message_ref message = request(protocol::get_enabled_state);
    std::uint64_t reply_id = 0;
    {
        // The inner block ends the life of the reply before its journal is read, so the release by
        // the message_ref is already recorded.
        korvex::message_ref reply;
        EXPECT_EQ(protocol::send(*channel_, *message, reply, protocol::request_timeout), 1460);
        ASSERT_TRUE(reply);
        reply_id = id_of(reply.get());
    }
    EXPECT_EQ(ops_of(reply_id),
              (std::vector<int>{korvex_op_create, korvex_op_release, korvex_op_freed}));
    const std::vector<int> ops = ops_of(id_of(message.get()));
    // Only the last four entries are compared, since those before them build the message. They end
    // in release and not in freed because the test still holds the request: send gave back just
    // the reference it had taken itself.
    EXPECT_EQ(std::vector<int>(ops.end() - 4, ops.end()),
              (std::vector<int>{korvex_op_prepare, korvex_op_add_ref, korvex_op_send,
                                korvex_op_release}));
}

// Covers failures without a reply, for both ways of handing over. The requests carry only the
// envelope, without a type, because just the return code and the references matter here.
TEST_F(ProxyProtocol, FailedHandOverGivesTheBusCodeAndReleasesTheRequestOnce) {
    struct failure_case {
        const char* label;
        korvex_step step;
        std::int32_t code;
        korvex_op call;
    };
    const failure_case cases[] = {
        {.label = "send without a reply",
         .step = korvex_step_send_code,
         .code = 1460,
         .call = korvex_op_send},
        {.label = "post", .step = korvex_step_post_code, .code = 5, .call = korvex_op_post},
    };
    for (const failure_case& c : cases) {
        SCOPED_TRACE(c.label);
        arm(c.step, c.code);
        korvex::message_ref message = request(protocol::set_proxy_type);
        korvex::message_ref reply;
        const std::int32_t result =
            c.call == korvex_op_send
                ? protocol::send(*channel_, *message, reply, protocol::request_timeout)
                : protocol::post(*channel_, *message);
        EXPECT_EQ(result, c.code);
        // On the failed send the reply reference has to stay empty, so there is nothing to
        // release. In the post case it is never passed on.
        EXPECT_FALSE(reply);
        const std::vector<int> ops = ops_of(id_of(message.get()));
        // The same four steps as after a success: the release must not depend on the result of the
        // call, or each failure would leak one reference.
        EXPECT_EQ(
            std::vector<int>(ops.end() - 4, ops.end()),
            (std::vector<int>{korvex_op_prepare, korvex_op_add_ref, c.call, korvex_op_release}));
        // A failed hand-over must not reach the service at all.
        EXPECT_EQ(korvex_control_calls(korvex_call_service_request), 0u);
    }
}

// --- Reading replies -----------------------------------------------------

TEST_F(ProxyProtocol, EnabledReadsAnyNonZeroValueAsTrue) {
    // The values rule out narrower readings. 2 fails a test for exactly 1, -1 fails a test for
    // greater than zero, and two_to_32 fails a reader that cuts the value to 32 bits first, as
    // that would leave 0 and read as false.
    const struct {
        std::int64_t sent;
        bool read;
    } cases[] = {{0, false}, {1, true}, {2, true}, {-1, true}, {two_to_32, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        korvex_service_state state{};
        state.enabled = c.sent;
        seed(state);
        korvex::message_ref reply = ask(protocol::get_enabled_state);
        // Starts as the opposite of the expected value, so a reader that reports success without
        // writing fails in both directions.
        bool enabled = !c.read;
        EXPECT_TRUE(protocol::read_enabled(*reply, enabled).ok());
        EXPECT_EQ(enabled, c.read);
    }
}

// The type is cut to 32 bits and then taken as signed: two_to_32 + 1 gives 1, and 4294967295, with
// all low bits set, gives -1. A value out of range is therefore not an error; the read still
// succeeds.
TEST_F(ProxyProtocol, TypeReadsTheLow32BitsAsSigned) {
    const struct {
        std::int64_t sent;
        std::int32_t read;
    } cases[] = {{2, 2}, {two_to_32 + 1, 1}, {-1, -1}, {4294967295, -1}, {two_to_32, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        korvex_service_state state{};
        state.type = c.sent;
        seed(state);
        korvex::message_ref reply = ask(protocol::get_proxy_type);
        // None of the cases expects this value, so an output left unwritten is noticed.
        std::int32_t type = 12345;
        EXPECT_TRUE(protocol::read_type(*reply, type).ok());
        EXPECT_EQ(type, c.read);
    }
}

// id and port are cut like the type but taken as unsigned, so -1 becomes 4294967295 and two_to_32
// + 5 becomes 5. Each value is seeded into both fields, so one table covers the two.
TEST_F(ProxyProtocol, RecordReadsLow32BitsOfIdAndPortAndTextsWithTheirNul) {
    const struct {
        std::int64_t sent;
        std::uint32_t read;
    } cases[] = {{4294967295, 4294967295u}, {two_to_32 + 5, 5u}, {-1, 4294967295u}, {0, 0u}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sent);
        seed(service_state(c.sent, L"10.1.2.3", c.sent, L"anna", L"s3cret"));
        korvex::message_ref reply = ask(protocol::get_proxy);
        // The marker bytes matter for the texts: in a zeroed record a missing NUL would go
        // unnoticed, while here the string comparison only holds if the reader writes the NUL
        // itself.
        proxy_set record = marked_record();
        ASSERT_TRUE(protocol::read_proxy_record(*reply, record).ok());
        EXPECT_EQ(record.id, c.read);
        EXPECT_EQ(record.port, c.read);
        EXPECT_STREQ(record.ipAdr, L"10.1.2.3");
        EXPECT_STREQ(record.user_name, L"anna");
        EXPECT_STREQ(record.password, L"s3cret");
    }
}

// Fixes the call pattern of read_proxy_record: one property is tested for its name and kind and
// read at once, then the next. read_proxy_changed works differently and tests all of them first,
// so the two readers cannot share one loop without changing a recorded order.
TEST_F(ProxyProtocol, ReplyPropertiesAreEachTestedThenReadBeforeTheNext) {
    seed(service_state(1, L"h", 2, L"u", L"p"));
    korvex::message_ref reply = ask(protocol::get_proxy);
    proxy_set record{};
    ASSERT_TRUE(protocol::read_proxy_record(*reply, record).ok());
    std::vector<std::string> calls;
    for (const korvex_journal_entry& entry : pk_test::journal_of(id_of(reply.get()))) {
        // The other journal entries of the reply, such as its creation, are passed over. The
        // number after a name is the kind that was asked for: 1 for id and port, 3 for the texts.
        if (entry.op == korvex_op_has_property)
            calls.push_back(std::string("has ") + entry.name + " " + std::to_string(entry.kind));
        else if (entry.op == korvex_op_get_int || entry.op == korvex_op_get_wstring)
            calls.push_back(std::string("get ") + entry.name);
    }
    EXPECT_EQ(calls, (std::vector<std::string>{"has id 1", "get id", "has port 1", "get port",
                                               "has ip 3", "get ip", "has user_name 3",
                                               "get user_name", "has password 3", "get password"}));
}

// A property of the wrong kind counts as missing, exactly like an absent one; only a text that
// does not fit has an outcome of its own. In every case the result names the property at fault.
TEST_F(ProxyProtocol, RecordReplyThatLacksAPropertyOrHasItWrongLeavesTheRecordUntouched) {
    // kind matters only to the wrong-kind cases and length only to the too-long ones; elsewhere
    // they are 0.
    struct fault_case {
        const char* label;
        korvex_step step;
        const char* property;
        std::int32_t kind;
        std::uint32_t length;
        status outcome;
    };
    const fault_case cases[] = {
        {.label = "no id",
         .step = korvex_step_reply_without,
         .property = "id",
         .kind = 0,
         .length = 0,
         .outcome = status::missing},
        {.label = "no port",
         .step = korvex_step_reply_without,
         .property = "port",
         .kind = 0,
         .length = 0,
         .outcome = status::missing},
        {.label = "no ip",
         .step = korvex_step_reply_without,
         .property = "ip",
         .kind = 0,
         .length = 0,
         .outcome = status::missing},
        {.label = "no user_name",
         .step = korvex_step_reply_without,
         .property = "user_name",
         .kind = 0,
         .length = 0,
         .outcome = status::missing},
        {.label = "no password",
         .step = korvex_step_reply_without,
         .property = "password",
         .kind = 0,
         .length = 0,
         .outcome = status::missing},
        {.label = "port as text",
         .step = korvex_step_reply_wrong_kind,
         .property = "port",
         .kind = korvex::kind_wstring,
         .length = 0,
         .outcome = status::missing},
        {.label = "id as 8-bit text",
         .step = korvex_step_reply_wrong_kind,
         .property = "id",
         .kind = korvex::kind_string,
         .length = 0,
         .outcome = status::missing},
        {.label = "ip as integer",
         .step = korvex_step_reply_wrong_kind,
         .property = "ip",
         .kind = korvex::kind_integer,
         .length = 0,
         .outcome = status::missing},
        {.label = "password as 8-bit text",
         .step = korvex_step_reply_wrong_kind,
         .property = "password",
         .kind = korvex::kind_string,
         .length = 0,
         .outcome = status::missing},
        {.label = "ip of 260 units",
         .step = korvex_step_reply_too_long,
         .property = "ip",
         .kind = 0,
         .length = 260,
         .outcome = status::too_long},
        {.label = "password of 5000 units",
         .step = korvex_step_reply_too_long,
         .property = "password",
         .kind = 0,
         .length = 5000,
         .outcome = status::too_long},
    };
    // The seeded state is valid and stays the same for all cases. The fault is armed anew for each
    // one and changes only the reply.
    seed(service_state(1, L"h", 2, L"u", L"p"));
    for (const fault_case& c : cases) {
        SCOPED_TRACE(c.label);
        arm(c.step, 0, c.property, c.kind, c.length);
        korvex::message_ref reply = ask(protocol::get_proxy);
        proxy_set record = marked_record();
        const protocol::read_result result = protocol::read_proxy_record(*reply, record);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_STREQ(result.property, c.property);
        // The late properties are the telling ones. When password fails, id, port, ip and
        // user_name have already been read from the reply, so the reader may not store any of them
        // in the caller's record before the last one has passed.
        EXPECT_TRUE(untouched(record));
    }
}

// The upper limit that is still accepted: 259 units and the NUL fill the 260 units of the field.
// One unit more is the too_long case in the test above.
TEST_F(ProxyProtocol, TextOf259UnitsFitsWithItsNul) {
    const std::wstring longest(259, L'x');
    seed(service_state(1, L"h", 2, L"u", L"p"));
    // The step that makes a text too long serves here with a length that still fits, so the read
    // has to succeed.
    arm(korvex_step_reply_too_long, 0, "user_name", 0, 259);
    korvex::message_ref reply = ask(protocol::get_proxy);
    proxy_set record = marked_record();
    ASSERT_TRUE(protocol::read_proxy_record(*reply, record).ok());
    EXPECT_EQ(std::wstring(record.user_name), longest);
}

// The same rule for the two readers of a single value: absent or of the wrong kind means missing,
// and the caller's variable keeps what it held.
TEST_F(ProxyProtocol, ValueReplyThatLacksItsPropertyLeavesTheOutputUntouched) {
    struct value_case {
        const char* label;
        const char* method;
        korvex_step step;
        const char* property;
        std::int32_t kind;
    };
    const value_case cases[] = {
        {.label = "no enabled",
         .method = protocol::get_enabled_state,
         .step = korvex_step_reply_without,
         .property = "enabled",
         .kind = 0},
        {.label = "enabled as text",
         .method = protocol::get_enabled_state,
         .step = korvex_step_reply_wrong_kind,
         .property = "enabled",
         .kind = korvex::kind_wstring},
        {.label = "no type",
         .method = protocol::get_proxy_type,
         .step = korvex_step_reply_without,
         .property = "type",
         .kind = 0},
        {.label = "type as 8-bit text",
         .method = protocol::get_proxy_type,
         .step = korvex_step_reply_wrong_kind,
         .property = "type",
         .kind = korvex::kind_string},
    };
    // Both seeded values differ from the starting values of the outputs below, so a reader that
    // took the value in spite of the fault would change enabled to true or type to 1.
    korvex_service_state state{};
    state.enabled = 1;
    state.type = 1;
    seed(state);
    for (const value_case& c : cases) {
        SCOPED_TRACE(c.label);
        arm(c.step, 0, c.property, c.kind);
        korvex::message_ref reply = ask(c.method);
        bool enabled = false;
        std::int32_t type = -7;
        // This compares pointers, not characters. It works because the table takes its method from
        // the same constant.
        const protocol::read_result result = c.method == protocol::get_enabled_state
                                                 ? protocol::read_enabled(*reply, enabled)
                                                 : protocol::read_type(*reply, type);
        EXPECT_EQ(result.outcome, status::missing);
        EXPECT_STREQ(result.property, c.property);
        // Both outputs are checked in each case, although only one of them was passed to a reader;
        // the other holds trivially.
        EXPECT_FALSE(enabled);
        EXPECT_EQ(type, -7);
    }
}

// --- Notifications -------------------------------------------------------

TEST_F(ProxyProtocol, OnlyTheFourNotificationsOfTheProxyModuleAreRecognised) {
    using protocol::notification;
    // A null module or method means that the property is not set at all, which is different from
    // an empty text.
    struct recognise_case {
        const char* label;
        const char* module; // null: absent
        const char* method; // null: absent
        notification expected;
    };
    // The first four cases are the accepted names. The others each differ from a valid message in
    // one point, so every refusal has a single cause: letter case, a character more or less, an
    // absent property, or the method of a reply.
    const recognise_case cases[] = {
        {.label = "settings",
         .module = "proxy",
         .method = "proxy_settings_changed",
         .expected = notification::proxy_settings_changed},
        {.label = "type",
         .module = "proxy",
         .method = "proxy_type_changed",
         .expected = notification::proxy_type_changed},
        {.label = "usage",
         .module = "proxy",
         .method = "proxy_usage_state_changed",
         .expected = notification::proxy_usage_state_changed},
        {.label = "changed",
         .module = "proxy",
         .method = "proxy_changed",
         .expected = notification::proxy_changed},
        {.label = "module in another case",
         .module = "Proxy",
         .method = "proxy_changed",
         .expected = notification::none},
        {.label = "module one character longer",
         .module = "proxyx",
         .method = "proxy_changed",
         .expected = notification::none},
        {.label = "module one character shorter",
         .module = "prox",
         .method = "proxy_changed",
         .expected = notification::none},
        {.label = "no module",
         .module = nullptr,
         .method = "proxy_changed",
         .expected = notification::none},
        {.label = "a reply's method",
         .module = "proxy",
         .method = "get_proxy",
         .expected = notification::none},
        {.label = "method in another case",
         .module = "proxy",
         .method = "Proxy_changed",
         .expected = notification::none},
        {.label = "method with a suffix",
         .module = "proxy",
         .method = "proxy_changed_",
         .expected = notification::none},
        {.label = "no method",
         .module = "proxy",
         .method = nullptr,
         .expected = notification::none},
    };
    for (const recognise_case& c : cases) {
        SCOPED_TRACE(c.label);
        // Built without the envelope helper, because the cases need to leave out or alter the
        // module and the method themselves.
        korvex::message_ref message = make_message();
        if (c.module != nullptr)
            message->set_string("module", c.module);
        if (c.method != nullptr)
            message->set_string("method", c.method);
        // recognise may set this output only when it knows the notification. On none, the caller's
        // pointer has to stay as it was.
        const char* method = "untouched";
        EXPECT_EQ(protocol::recognise(*message, method), c.expected);
        EXPECT_STREQ(method, c.expected == notification::none ? "untouched" : c.method);
    }
}

// The method is valid, so only the kind of the module can cause the refusal: the right characters
// stored as wide text do not count.
TEST_F(ProxyProtocol, ModuleAsUtf16TextIsNotRecognised) {
    korvex::message_ref message = make_message();
    message->set_wstring("module", L"proxy");
    message->set_string("method", "proxy_changed");
    const char* method = nullptr;
    EXPECT_EQ(protocol::recognise(*message, method), protocol::notification::none);
}

// Unlike read_type, this reader gives an unsigned result: -1 in the message becomes 4294967295. It
// takes the property name from its caller, and on failure the result has to name that same
// property.
TEST_F(ProxyProtocol, NotificationIntegerIsTheLow32BitsOfAnIntegerProperty) {
    struct int_case {
        const char* label;
        std::function<void(korvex::message&)> fill;
        status outcome;
        std::uint32_t value;
    };
    // 99 is the starting value of the output, so the two missing cases expect it back unchanged.
    // The absent case needs an empty function and not a null one, since the loop calls fill
    // without testing it.
    const std::vector<int_case> cases = {
        {.label = "2",
         .fill = [](korvex::message& m) { m.set_int("type", 2); },
         .outcome = status::ok,
         .value = 2u},
        {.label = "2^32 + 1",
         .fill = [](korvex::message& m) { m.set_int("type", two_to_32 + 1); },
         .outcome = status::ok,
         .value = 1u},
        {.label = "-1",
         .fill = [](korvex::message& m) { m.set_int("type", -1); },
         .outcome = status::ok,
         .value = 4294967295u},
        {.label = "as UTF-16 text",
         .fill = [](korvex::message& m) { m.set_wstring("type", L"2"); },
         .outcome = status::missing,
         .value = 99u},
        {.label = "absent",
         .fill = [](korvex::message&) {},
         .outcome = status::missing,
         .value = 99u},
    };
    for (const int_case& c : cases) {
        SCOPED_TRACE(c.label);
        korvex::message_ref message = notification("proxy_type_changed");
        c.fill(*message);
        std::uint32_t value = 99u;
        const protocol::read_result result =
            protocol::read_notification_int(*message, "type", value);
        EXPECT_EQ(result.outcome, c.outcome);
        if (!result.ok()) {
            EXPECT_STREQ(result.property, "type");
        }
        EXPECT_EQ(value, c.value);
    }
}

TEST_F(ProxyProtocol, ProxyChangedFillsTypeAndRecord) {
    korvex::message_ref message = notification("proxy_changed");
    set_record_properties(*message);
    // Set a second time, now with a bit above the low 32. Cut to 32 bits it is 11 again, so the
    // expected id stays the same while the wide value is tested too.
    message->set_int("id", two_to_32 + 11);
    std::int32_t type = 0;
    proxy_set record{};
    ASSERT_TRUE(protocol::read_proxy_changed(*message, type, record).ok());
    EXPECT_EQ(type, 7);
    EXPECT_EQ(record.id, 11u);
    EXPECT_EQ(record.port, 8080u);
    EXPECT_STREQ(record.ipAdr, L"proxy.example");
    EXPECT_STREQ(record.user_name, L"anna");
    EXPECT_STREQ(record.password, L"s3cret");
}

// Every property is tested for presence and kind before the first value is read, so an incomplete
// notification is refused without any get. A text that is too long can only be found while
// reading.
TEST_F(ProxyProtocol, ProxyChangedEstablishesAllSixBeforeReadingAny) {
    korvex::message_ref message = notification("proxy_changed");
    set_record_properties(*message);
    const std::uint64_t id = id_of(message.get());
    // Clearing comes after the properties are set, so the journal holds only what the reader does.
    // The loop below relies on this when it labels each entry that is not a has as a get.
    korvex_control_clear_journal();
    std::int32_t type = 0;
    proxy_set record{};
    ASSERT_TRUE(protocol::read_proxy_changed(*message, type, record).ok());
    std::vector<std::string> calls;
    for (const korvex_journal_entry& entry : pk_test::journal_of(id))
        calls.push_back((entry.op == korvex_op_has_property ? "has " : "get ") +
                        std::string(entry.name));
    EXPECT_EQ(calls,
              (std::vector<std::string>{"has type", "has id", "has port", "has ip", "has user_name",
                                        "has password", "get type", "get id", "get port", "get ip",
                                        "get user_name", "get password"}));
}

// The notification reader gives both outputs or neither. Six cases spoil the kind of one property
// and fail in the first pass; the last one passes that and fails on the length, after type, id,
// port and ip have been read.
TEST_F(ProxyProtocol, ProxyChangedThatLacksAPropertyOrHasATooLongTextChangesNothing) {
    struct changed_case {
        const char* label;
        std::function<void(korvex::message&)> spoil;
        status outcome;
        const char* property;
    };
    // One unit more than the field can hold with its NUL. It is declared before the cases because
    // one of their functions keeps a reference to it.
    const std::wstring too_long(260, L'u');
    const std::vector<changed_case> cases = {
        {.label = "type as text",
         .spoil = [](korvex::message& m) { m.set_wstring("type", L"7"); },
         .outcome = status::missing,
         .property = "type"},
        {.label = "id as text",
         .spoil = [](korvex::message& m) { m.set_string("id", "11"); },
         .outcome = status::missing,
         .property = "id"},
        {.label = "port as text",
         .spoil = [](korvex::message& m) { m.set_wstring("port", L"1"); },
         .outcome = status::missing,
         .property = "port"},
        {.label = "ip as integer",
         .spoil = [](korvex::message& m) { m.set_int("ip", 1); },
         .outcome = status::missing,
         .property = "ip"},
        {.label = "user_name as 8-bit text",
         .spoil = [](korvex::message& m) { m.set_string("user_name", "a"); },
         .outcome = status::missing,
         .property = "user_name"},
        {.label = "password as integer",
         .spoil = [](korvex::message& m) { m.set_int("password", 0); },
         .outcome = status::missing,
         .property = "password"},
        {.label = "user_name of 260 units",
         .spoil = [&too_long](korvex::message& m) { m.set_wstring("user_name", too_long.c_str()); },
         .outcome = status::too_long,
         .property = "user_name"},
    };
    for (const changed_case& c : cases) {
        SCOPED_TRACE(c.label);
        korvex::message_ref message = notification("proxy_changed");
        set_record_properties(*message);
        // Has to come after the valid properties are set; the other way round they would overwrite
        // the spoiled one and the read would succeed.
        c.spoil(*message);
        std::int32_t type = -3;
        proxy_set record = marked_record();
        const protocol::read_result result = protocol::read_proxy_changed(*message, type, record);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_STREQ(result.property, c.property);
        // The message carries 7 in most cases, so the -3 still being here shows that the type was
        // not stored ahead of the record. The too-long text is the case that tests this hardest,
        // as its type is valid and already read.
        EXPECT_EQ(type, -3);
        EXPECT_TRUE(untouched(record));
    }
}

} // namespace
