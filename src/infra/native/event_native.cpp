#include "infra/event.h"

namespace proxy_korvex::infra {

event::event() : state_(std::make_unique<state>()) {}

event::~event() = default;
event::event(event&&) noexcept = default;
event& event::operator=(event&&) noexcept = default;

// The flag is set and the waiter woken under the mutex: once set() has given
// the mutex back it touches nothing of the event, which the waiter may then
// destroy.
void event::set() noexcept {
    state& shared = *state_;
    const std::lock_guard lock(shared.mutex);
    shared.set = true;
    shared.changed.notify_all();
}

void event::wait() noexcept {
    state& shared = *state_;
    std::unique_lock lock(shared.mutex);
    shared.changed.wait(lock, [&shared] { return shared.set; });
}

} // namespace proxy_korvex::infra
