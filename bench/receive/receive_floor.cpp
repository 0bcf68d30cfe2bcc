#include "receive_floor.h"

#include "infra/log_dll.h"

// After windows.h, which lean builds leave without the multimedia timer.
#include <timeapi.h>

#include <cstdarg>
#include <cstring>
#include <cwchar>

namespace bench_support {
namespace {

constexpr const wchar_t* received_name = L"proxy_korvex::client_core::on_message_received";
constexpr const wchar_t* handler_name = L"proxy_korvex::client_core::on_proxy_type_changed";
constexpr const wchar_t* fan_out_name =
    L"proxy_korvex::client_core::NotifyObservers_ProxyTypeChanged";
constexpr std::uint32_t highest_proxy_type = 2;

} // namespace

class receive_floor::scope {
public:
    scope(receive_floor& floor, const wchar_t* name) : floor_(floor), start_(::timeGetTime()) {
        // Names are far below either cut, so one length serves both copies.
        const std::size_t length = ::wcsnlen(name, 257);
        std::wmemcpy(display_, name, length);
        std::wmemcpy(display_ + length, L"()", 3);
        std::wmemcpy(plain_, name, length);
        plain_[length] = L'\0';
        floor_.line(1, logging::log_level_trace, plain_, L"-> %s", display_);
    }
    ~scope() {
        floor_.line(-1, logging::log_level_trace, plain_, L"<- %s [%d]", display_,
                    static_cast<int>(::timeGetTime() - start_));
    }
    scope(const scope&) = delete;
    scope& operator=(const scope&) = delete;

private:
    receive_floor& floor_;
    const std::uint32_t start_;
    wchar_t display_[260];
    wchar_t plain_[260];
};

receive_floor::receive_floor(proxy_korvex::client_observer_core& observer,
                             logging::LogWrite_fn* write)
    : observer_(observer), write_(write) {}

void receive_floor::receive(korvex::message& message) {
    const char* module = message.get_string("module");
    if (module == nullptr || std::strcmp(module, "proxy") != 0)
        return;
    const char* method = message.get_string("method");
    if (method == nullptr || std::strcmp(method, "proxy_type_changed") != 0)
        return;
    line(0, logging::log_level_data, received_name, L"Message received: method = %S",
         "proxy_type_changed");
    const scope handler(*this, handler_name);
    const proxy_korvex::winapi::critical_section::guard guard(observer_lock_);
    if (!message.has_property("type", korvex::kind_integer))
        return;
    const auto type = static_cast<std::uint32_t>(message.get_int("type"));
    if (type > highest_proxy_type)
        return;
    line(0, logging::log_level_data, handler_name, L"Received data: type = %d",
         static_cast<int>(type));
    const scope fan_out(*this, fan_out_name);
    list_lock_.LockRead(0);
    entry_lock_.LockRead(0);
    observer_.proxy_type_changed(static_cast<std::int32_t>(type));
    entry_lock_.UnlockRead(0);
    list_lock_.UnlockRead(0);
}

void receive_floor::line(std::int16_t step, std::uint32_t level, const wchar_t* function,
                         const wchar_t* format, ...) {
    std::int32_t count = references_.load(std::memory_order_relaxed);
    while (count >= 1 &&
           !references_.compare_exchange_weak(count, count + 1, std::memory_order_acq_rel,
                                              std::memory_order_relaxed)) {
    }
    va_list args;
    va_start(args, format);
    write_(step, &level, module_, function, format, args);
    va_end(args);
    count = references_.load(std::memory_order_relaxed);
    while (count >= 2 &&
           !references_.compare_exchange_weak(count, count - 1, std::memory_order_acq_rel,
                                              std::memory_order_relaxed)) {
    }
}

} // namespace bench_support
