#include "infra/event.h"

#include "infra/win_error_category.h"

#include <windows.h>

#include <system_error>

namespace proxy_korvex::infra {

event::event() : handle_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
    if (!handle_)
        throw std::system_error(winapi::make_win_error(::GetLastError()), "CreateEventW");
}

event::~event() = default;
event::event(event&&) noexcept = default;
event& event::operator=(event&&) noexcept = default;

// The handle is read before the call; the kernel keeps the object for the
// call even if the waiter closes its handle meanwhile.
void event::set() noexcept {
    ::SetEvent(handle_.get());
}

void event::wait() noexcept {
    ::WaitForSingleObject(handle_.get(), INFINITE);
}

} // namespace proxy_korvex::infra
