#pragma once

// The bus of the native fuzz targets, in place of the devkit bus: the
// program defines DaloGetInterface itself (fuzz_bus_double.cpp), so the
// library's own binding (src/bus/native/bus_binding_native.cpp) walks from
// it to this bus, as it walks to korvex.dll's under Windows. Nothing runs
// on a thread of its own: a notification is delivered when the target says
// so, through the callback that the library gave set_callback, and a
// request's send hands back the reply that the target set up, so that
// the fuzzer's messages go down the library's real receive and request
// paths.
//
// The double keeps every message it handed out (the requests that
// create_message made), and every subscription until it is unsubscribed,
// so that a run can tell at its end whether the library gave each back.

#include "fuzz_message.h"

#include "korvex/korvex.h"
#include "korvex/korvex_entry.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace pk_native_fuzz {

class bus_double;

class subscription_double final : public korvex::subscription {
public:
    explicit subscription_double(korvex::channel& on) noexcept : channel_(&on) {}

    korvex::channel* channel() override { return channel_; }
    std::int32_t set_callback(korvex::callback cb, void* context, std::int32_t flags) override;

    // The message through the stored callback, lent for the call as the bus
    // lends it.
    void deliver(korvex::message& message) const;

private:
    korvex::channel* channel_;
    korvex::callback callback_ = nullptr;
    void* context_ = nullptr;
};

class channel_double final : public korvex::channel {
public:
    std::int32_t post(korvex::message* m) override;
    std::int32_t send(korvex::message* m, korvex::message** reply, std::uint32_t timeout) override;
    korvex::subscription* subscribe() override;
    void unsubscribe(korvex::subscription* s) override;

    // The reply of the next send, which takes it: the target's message,
    // answered as the target built it.
    void answer_next_send(korvex::message& reply) noexcept { reply_ = &reply; }
    // Each send takes the reply it was given; none is left over.
    [[nodiscard]] bool reply_taken() const noexcept { return reply_ == nullptr; }
    [[nodiscard]] std::size_t sends() const noexcept { return sends_; }
    // The request of the last send, as the library filled it.
    [[nodiscard]] const korvex::message* last_request() const noexcept { return last_request_; }

    [[nodiscard]] std::size_t live_subscriptions() const noexcept { return subscriptions_.size(); }
    // The subscription made last, or null.
    [[nodiscard]] subscription_double* newest() const noexcept {
        return subscriptions_.empty() ? nullptr : subscriptions_.back().get();
    }
    void clear() noexcept;

private:
    std::vector<std::unique_ptr<subscription_double>> subscriptions_;
    korvex::message* reply_ = nullptr;
    const korvex::message* last_request_ = nullptr;
    std::size_t sends_ = 0;
};

class bus_double final : public korvex::bus, korvex::bus_api {
public:
    korvex::bus_api* api() override { return this; }
    korvex::message* create_message(std::int32_t flags) override;
    korvex::channel* get_channel(const char* name) override;

    [[nodiscard]] channel_double& proxy_channel() noexcept { return channel_; }
    // The requests made since the run began, in order.
    [[nodiscard]] const std::vector<std::unique_ptr<pk_fuzz::fuzz_message>>& requests() const {
        return requests_;
    }
    // A run starts from a bus without messages or subscriptions.
    void begin_run() noexcept;

private:
    channel_double channel_;
    std::vector<std::unique_ptr<pk_fuzz::fuzz_message>> requests_;
};

// The one bus of the program.
[[nodiscard]] bus_double& the_bus() noexcept;

// The references that the holder of a message gave back in all (releases
// less add_refs), from its journal.
[[nodiscard]] std::int64_t references_given_back(const pk_fuzz::fuzz_message& message) noexcept;

} // namespace pk_native_fuzz
