#pragma once

// The host's observer of one plug-in: turns each notification into a line
// for the notification queue, then passes it on to observer_answers, which
// hands the request that answers it to the relay when the host asked for
// one (`relay`). The password is only said to be set or empty.
//
// The library calls these on a bus thread and must never see an exception
// from them, so each one swallows a failure to queue (running out of
// memory) and the notification is then not shown. None of them makes a
// request of a plug-in itself: request_relay.h says why.

#include "notification_queue.h"
#include "observer_answers.h"
#include "proxy_text.h"

#include <proxy_korvex/client_observer.h>

#include <string>

namespace proxyhost {

template <typename Observer>
class printing_observer final : public Observer {
public:
    printing_observer(std::string plugin, notification_queue& queue, observer_answers& answers)
        : plugin_(std::move(plugin)), queue_(queue), answers_(answers) {}
    printing_observer(const printing_observer&) = delete;
    printing_observer& operator=(const printing_observer&) = delete;
    ~printing_observer() = default;

    void proxy_settings_changed() noexcept override {
        post("proxy_settings_changed", [] { return std::string("(no values)"); });
    }

    void proxy_type_changed(std::int32_t type) noexcept override {
        post("proxy_type_changed", [type] { return "type = " + std::to_string(type); });
    }

    void proxy_usage_state_changed(std::int32_t state) noexcept override {
        post("proxy_usage_state_changed", [state] { return "state = " + std::to_string(state); });
    }

    void proxy_changed(std::int32_t type, const proxy_korvex::proxy_set* set) noexcept override {
        post("proxy_changed", [type, set] {
            return "type = " + std::to_string(type) + ", " + describe_proxy_set(set);
        });
    }

private:
    template <typename Describe>
    void post(const char* name, Describe describe) noexcept {
        try {
            queue_.post({plugin_, name, describe()});
        } catch (...) {
            // Dropped: an observer must not throw into the library.
        }
        answers_.notified(plugin_, name);
    }

    std::string plugin_;
    notification_queue& queue_;
    observer_answers& answers_;
};

} // namespace proxyhost
