// The record check of set_proxy: a proxy_set filled from the fuzzer's
// bytes is accepted by protocol::texts_terminated exactly when each of its
// three texts has a NUL within its field (a plain model says which), and an
// accepted record goes onto a request as the bus reads texts, up to their
// NUL: each text whole, none past its field. The record lies in a heap block
// of its own size, so AddressSanitizer sees a read past its last field.
//
// The bytes: id and port (4 bytes each, little-endian), then for each of
// ipAdr, user_name and password its length in units (2 bytes), at most the
// field's, and that many units (2 bytes each); the rest of a field holds no
// NUL.

#include "fuzz_bytes.h"
#include "fuzz_check.h"
#include "fuzz_message.h"

#include "bus/proxy_protocol.h"
#include "korvex/korvex.h"

#include <proxy_korvex/proxy_set.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace {

namespace protocol = proxy_korvex::protocol;
using pk_fuzz::expect;
using pk_fuzz::message_call;
using proxy_korvex::proxy_set;
using proxy_korvex::proxy_text_capacity;
using field = wchar_t[proxy_text_capacity];

constexpr wchar_t no_nul = L'#';

void fill_field(field& text, pk_fuzz::fuzz_bytes& bytes) {
    const std::vector<wchar_t> units =
        bytes.units16(std::min<std::size_t>(bytes.u16(), proxy_text_capacity));
    std::fill(std::begin(text), std::end(text), no_nul);
    std::copy(units.begin(), units.end(), std::begin(text));
}

std::unique_ptr<proxy_set> decode_record(pk_fuzz::fuzz_bytes& bytes) {
    auto record = std::make_unique<proxy_set>();
    record->id = bytes.u32();
    record->port = bytes.u32();
    fill_field(record->ipAdr, bytes);
    fill_field(record->user_name, bytes);
    fill_field(record->password, bytes);
    return record;
}

bool has_nul(const field& text) {
    for (const wchar_t unit : text) {
        if (unit == L'\0')
            return true;
    }
    return false;
}

// A terminated field's text up to and with its NUL, as a message holds it.
std::vector<wchar_t> up_to_nul(const field& text) {
    return {std::begin(text), std::find(std::begin(text), std::end(text), L'\0') + 1};
}

void check_request(const proxy_set& record) {
    pk_fuzz::fuzz_message request;
    protocol::set_proxy_record(request, record);
    const std::vector<message_call> calls{
        {message_call::op::set_int, "id"},           {message_call::op::set_int, "port"},
        {message_call::op::set_wstring, "ip"},       {message_call::op::set_wstring, "user_name"},
        {message_call::op::set_wstring, "password"},
    };
    expect(request.calls() == calls, "set_proxy_record: id, port, ip, user_name, password");
    expect(request.property("id")->integer == std::int64_t{record.id},
           "set_proxy_record: id zero-extended");
    expect(request.property("port")->integer == std::int64_t{record.port},
           "set_proxy_record: port zero-extended");
    const std::array<std::pair<std::string_view, const field*>, 3> texts{{
        {"ip", &record.ipAdr},
        {"user_name", &record.user_name},
        {"password", &record.password},
    }};
    for (const auto& [name, text] : texts)
        expect(request.property(name)->wtext == up_to_nul(*text),
               "set_proxy_record: each text up to its NUL");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    pk_fuzz::fuzz_bytes bytes({data, size});
    const std::unique_ptr<proxy_set> record = decode_record(bytes);
    const bool terminated =
        has_nul(record->ipAdr) && has_nul(record->user_name) && has_nul(record->password);
    expect(protocol::texts_terminated(*record) == terminated,
           "texts_terminated: true exactly when each text has its NUL within its field");
    if (terminated)
        check_request(*record);
    return 0;
}
