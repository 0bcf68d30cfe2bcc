#include "infra/semaphore.h"

namespace proxy_korvex::infra {

semaphore::semaphore() = default;

void semaphore::release(std::int32_t count) noexcept {
    count_.release(count);
}

void semaphore::acquire() noexcept {
    count_.acquire();
}

} // namespace proxy_korvex::infra
