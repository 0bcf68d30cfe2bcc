#pragma once

// Which notification the host's observers answer, and with which request
// of the app plug-in (the `relay` command). An observer that gets that
// notification hands the request to the request relay and returns; the
// relay makes it (request_relay.h says why the observer must not). What
// each relayed request returned is kept for the interpreter to print.

#include "request_relay.h"

#include <proxy_korvex/iclient.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace proxyhost {

// One request of the app plug-in that an observer may want made.
struct app_request {
    enum class call { set_proxy_type, set_enabled_state };
    call what = call::set_proxy_type;
    std::int32_t value = 0; // the type, or the state (0 or 1)

    // As the host prints it: "set_proxy_type(2)", "set_enabled_state(true)".
    [[nodiscard]] std::string describe() const;
    // The notification with which the service announces what it changed. A
    // request must not answer it: each answer would bring the next.
    [[nodiscard]] std::string_view announced_by() const noexcept;
    [[nodiscard]] std::uint32_t make(proxy_korvex::iclient_app& app) const;
};

// The names of the observers' four operations, as the notifications call
// themselves.
[[nodiscard]] bool is_notification_name(std::string_view name) noexcept;

struct relayed_request {
    std::string asked_by; // "app" or "core": whose observer handed it
    std::string call;     // app_request::describe()
    std::uint32_t result = 0;
};

class observer_answers {
public:
    explicit observer_answers(request_relay& relay) : relay_(relay) {}
    observer_answers(const observer_answers&) = delete;
    observer_answers& operator=(const observer_answers&) = delete;
    ~observer_answers() = default;

    // The app plug-in that the requests go to. Null before the set-up, and
    // from the moment the relay has stopped: no answer is handed then.
    void attach(proxy_korvex::iclient_app* app);

    // From now on each `notification` is answered with `request`, which
    // must not be announced by it; replaces an earlier answer.
    void answer(std::string notification, app_request request);
    void stop_answering();

    // Called by an observer from inside the library's callback: hands the
    // answer to the relay if `notification` is the one answered. Never
    // waits for a request and never throws; an answer that cannot be handed
    // is dropped.
    void notified(const std::string& observer, std::string_view notification) noexcept;

    // The relayed requests that ran since the last take, in the order they
    // ran.
    [[nodiscard]] std::vector<relayed_request> take();

private:
    struct rule {
        std::string notification;
        app_request request;
    };

    // On the relay's thread, with no lock of the host's held: the request
    // delivers notifications, inline perhaps, whose observers come back here.
    void run(const std::string& asked_by, const app_request& request);

    request_relay& relay_;
    std::mutex mutex_; // taken for a copy or a push only, never across a call
    std::optional<rule> rule_;
    proxy_korvex::iclient_app* app_ = nullptr;
    std::vector<relayed_request> ran_;
};

} // namespace proxyhost
