#include "client/client_core.h"

namespace proxy_korvex {

std::uint32_t client_core::get_proxy(proxy_set* out) {
    const infra::library_frame frame;
    logging::trace_scope scope(name<L"get_proxy">());
    return request_proxy(scope, nullptr, out);
}

} // namespace proxy_korvex
