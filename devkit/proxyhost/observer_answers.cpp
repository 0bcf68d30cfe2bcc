#include "observer_answers.h"

#include <algorithm>
#include <array>
#include <utility>

namespace proxyhost {

std::string app_request::describe() const {
    if (what == call::set_enabled_state)
        return std::string("set_enabled_state(") + (value != 0 ? "true" : "false") + ")";
    return "set_proxy_type(" + std::to_string(value) + ")";
}

std::string_view app_request::announced_by() const noexcept {
    return what == call::set_enabled_state ? "proxy_usage_state_changed" : "proxy_type_changed";
}

std::uint32_t app_request::make(proxy_korvex::iclient_app& app) const {
    if (what == call::set_enabled_state)
        return app.set_enabled_state(value != 0);
    return app.set_proxy_type(value);
}

bool is_notification_name(std::string_view name) noexcept {
    static constexpr std::array<std::string_view, 4> names{
        "proxy_settings_changed", "proxy_type_changed", "proxy_usage_state_changed",
        "proxy_changed"};
    return std::find(names.begin(), names.end(), name) != names.end();
}

void observer_answers::attach(proxy_korvex::iclient_app* app) {
    const std::lock_guard lock(mutex_);
    app_ = app;
}

void observer_answers::answer(std::string notification, app_request request) {
    const std::lock_guard lock(mutex_);
    rule_ = rule{std::move(notification), request};
}

void observer_answers::stop_answering() {
    const std::lock_guard lock(mutex_);
    rule_.reset();
}

void observer_answers::notified(const std::string& observer,
                                std::string_view notification) noexcept {
    try {
        std::optional<app_request> request;
        {
            const std::lock_guard lock(mutex_);
            if (app_ != nullptr && rule_ && rule_->notification == notification)
                request = rule_->request;
        }
        // Handed, never made here: this runs inside the library's fan-out,
        // with the client's observer lock held.
        if (request)
            (void)relay_.hand([this, observer, answer = *request] { run(observer, answer); });
    } catch (...) {
        // Dropped: an observer must not throw into the library.
    }
}

std::vector<relayed_request> observer_answers::take() {
    const std::lock_guard lock(mutex_);
    return std::exchange(ran_, {});
}

void observer_answers::run(const std::string& asked_by, const app_request& request) {
    proxy_korvex::iclient_app* app = nullptr;
    {
        const std::lock_guard lock(mutex_);
        app = app_;
    }
    if (app == nullptr)
        return;
    const std::uint32_t result = request.make(*app);
    const std::lock_guard lock(mutex_);
    ran_.push_back({asked_by, request.describe(), result});
}

} // namespace proxyhost
