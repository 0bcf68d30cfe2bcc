#include "fuzz_bus_double.h"

#include "fuzz_check.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace pk_native_fuzz {
namespace {

using pk_fuzz::expect;

// The component that the entry object gives, and that gives the bus.
class component_double final : public IDaloBaseInterface {
public:
    void* GetInterface(const GUID* iid) override {
        if (iid == nullptr || !dalo::same_iid(*iid, korvex::iid_bus))
            return nullptr;
        return static_cast<korvex::bus*>(&the_bus());
    }
};

class entry_double final : public korvex::bus_entry {
public:
    IDaloBaseInterface* GetComponent(std::int32_t index) override {
        return index == 0 ? &component_ : nullptr;
    }

private:
    component_double component_;
};

entry_double the_entry;
bus_double the_double;

} // namespace

bus_double& the_bus() noexcept {
    return the_double;
}

std::int32_t subscription_double::set_callback(korvex::callback cb, void* context, std::int32_t) {
    expect(cb != nullptr, "set_callback: a callback");
    callback_ = cb;
    context_ = context;
    return 0;
}

void subscription_double::deliver(korvex::message& message) const {
    expect(callback_ != nullptr, "a subscription delivers only after set_callback");
    callback_(&message, context_);
}

std::int32_t channel_double::post(korvex::message* m) {
    expect(m != nullptr, "post: a message");
    return 0;
}

std::int32_t channel_double::send(korvex::message* m, korvex::message** reply, std::uint32_t) {
    expect(m != nullptr && reply != nullptr, "send: a request and a slot for the reply");
    ++sends_;
    last_request_ = m;
    *reply = std::exchange(reply_, nullptr);
    return *reply != nullptr ? 0 : 1;
}

korvex::subscription* channel_double::subscribe() {
    return subscriptions_.emplace_back(std::make_unique<subscription_double>(*this)).get();
}

void channel_double::unsubscribe(korvex::subscription* s) {
    const auto found = std::find_if(subscriptions_.begin(), subscriptions_.end(),
                                    [s](const auto& made) { return made.get() == s; });
    expect(found != subscriptions_.end(), "unsubscribe: a subscription of this channel, once");
    subscriptions_.erase(found);
}

void channel_double::clear() noexcept {
    subscriptions_.clear();
    reply_ = nullptr;
    last_request_ = nullptr;
    sends_ = 0;
}

korvex::message* bus_double::create_message(std::int32_t) {
    return requests_.emplace_back(std::make_unique<pk_fuzz::fuzz_message>()).get();
}

korvex::channel* bus_double::get_channel(const char* name) {
    if (name == nullptr || std::strcmp(name, "proxy") != 0)
        return nullptr;
    return &channel_;
}

void bus_double::begin_run() noexcept {
    channel_.clear();
    requests_.clear();
}

std::int64_t references_given_back(const pk_fuzz::fuzz_message& message) noexcept {
    std::int64_t given_back = 0;
    for (const pk_fuzz::message_call& call : message.calls()) {
        if (call.what == pk_fuzz::message_call::op::release)
            ++given_back;
        else if (call.what == pk_fuzz::message_call::op::add_ref)
            --given_back;
    }
    return given_back;
}

} // namespace pk_native_fuzz

// The library's way to its bus (bus_binding_native.cpp): the entry object
// for iid_bus_entry, nothing for any other identifier.
extern "C" void* DaloGetInterface(const GUID* iid) {
    if (iid == nullptr || !dalo::same_iid(*iid, korvex::iid_bus_entry))
        return nullptr;
    return static_cast<korvex::bus_entry*>(&pk_native_fuzz::the_entry);
}
