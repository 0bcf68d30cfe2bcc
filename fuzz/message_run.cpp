#include "message_run.h"

namespace pk_fuzz {
namespace {

constexpr std::uint8_t changing_bit = 0x01;

} // namespace

bool message_run::next() {
    if (delivered_ == most_messages || (delivered_ > 0 && bytes_.empty()))
        return false;
    ++delivered_;
    changing_ = (bytes_.u8() & changing_bit) != 0;
    properties_.clear();
    if (!changing_)
        properties_ = decode_properties(bytes_);
    return true;
}

fuzz_message message_run::message() {
    if (changing_)
        return fuzz_message(bytes_);
    return fuzz_message(properties_);
}

} // namespace pk_fuzz
