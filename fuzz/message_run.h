#pragma once

// The messages of one input, for the targets that read messages: a run
// delivers them one after another to the same host, whose outputs stay
// from one message to the next, as a host's record does from one reply or
// notification to the next. Each message is
//
//   mode    one byte: bit 0 clear a consistent message, set a changing one
//           (fuzz_message.h)
//   body    consistent: its properties (decoded_properties.h), up to the
//           one marked last; changing: the answers, in the order the
//           readers ask for them
//
// until the bytes end, at most most_messages of them; the empty input is one
// consistent message without properties.

#include "decoded_properties.h"
#include "fuzz_bytes.h"
#include "fuzz_message.h"

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pk_fuzz {

// Enough for a few replies or notifications into one record, few enough that
// a run stays short.
inline constexpr std::size_t most_messages = 16;

class message_run {
public:
    explicit message_run(std::span<const std::uint8_t> data) noexcept : bytes_(data) {}

    // Goes to the next message: false when there is none.
    [[nodiscard]] bool next();
    // A message for one reader: over the message's properties, or answering
    // from the bytes, where the reader before it stopped.
    [[nodiscard]] fuzz_message message();

private:
    fuzz_bytes bytes_;
    std::size_t delivered_ = 0;
    bool changing_ = false;
    std::vector<decoded_property> properties_;
};

} // namespace pk_fuzz
