#include "infra/semaphore.h"

#include "infra/win_error_category.h"

#include <windows.h>

#include <exception>
#include <system_error>

namespace proxy_korvex::infra {

semaphore::semaphore() : handle_(::CreateSemaphoreW(nullptr, 0, max_count, nullptr)) {
    if (!handle_)
        throw std::system_error(winapi::make_win_error(::GetLastError()), "CreateSemaphoreW");
}

void semaphore::release(std::int32_t count) noexcept {
    if (!::ReleaseSemaphore(handle_.get(), count, nullptr))
        std::terminate();
}

void semaphore::acquire() noexcept {
    if (::WaitForSingleObject(handle_.get(), INFINITE) != WAIT_OBJECT_0)
        std::terminate();
}

} // namespace proxy_korvex::infra
