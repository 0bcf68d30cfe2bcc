#pragma once

// Both plug-ins of proxy_korvex.dll, bound side by side as the suite's
// framework binds them: created, initialised with the host's IPluginHost,
// their interfaces fetched, connected to the proxy service's channel, and
// an observer registered on each. Tear-down undoes it all in reverse, both
// plug-ins step by step, and then frees the library.
//
// The session also owns the request relay to which both observers hand the
// requests that answer notifications (observer_answers.h). Tear-down stops
// it once the observers are removed, so nothing more is handed, and before
// either plug-in's uninitialize_communication: every request handed runs
// while the plug-ins are still bound, and none runs after.

#include "bound_plugin.h"
#include "loader/plugin_library.h"
#include "notification_queue.h"
#include "observer_answers.h"
#include "request_relay.h"

#include <filesystem>
#include <memory>
#include <optional>

namespace proxyhost {

// The host object the plug-ins bind to. The two host objects stand for the
// framework's services; the plug-ins only keep them.
class sample_host final : public IPluginHost {
public:
    sample_host() = default;
    sample_host(const sample_host&) = delete;
    sample_host& operator=(const sample_host&) = delete;
    ~sample_host() = default;

    void* GetHostObjectA() override { return &object_a_; }
    void* GetHostObjectB() override { return &object_b_; }

private:
    int object_a_ = 0;
    int object_b_ = 0;
};

class plugin_session {
public:
    explicit plugin_session(notification_queue& queue);
    plugin_session(const plugin_session&) = delete;
    plugin_session& operator=(const plugin_session&) = delete;
    ~plugin_session();

    // Loads the DLL named, or the one find_and_load finds, then prints the
    // steps; returns the number of unexpected results. Both interfaces may
    // still be null afterwards if the library is missing.
    int set_up(const char* channel, const std::optional<std::filesystem::path>& dll);
    // Prints the steps; returns the number of unexpected results. Nothing
    // happens the second time.
    int tear_down();

    [[nodiscard]] proxy_korvex::iclient_app* app() const noexcept { return app_.view(); }
    [[nodiscard]] proxy_korvex::iclient_core* core() const noexcept { return core_.view(); }

    [[nodiscard]] request_relay& relay() noexcept { return relay_; }
    [[nodiscard]] observer_answers& answers() noexcept { return answers_; }

private:
    void stop_relay(step_log& log);

    sample_host host_;
    // Before the plug-ins: their observers hand answers to these.
    request_relay relay_;
    observer_answers answers_;
    std::unique_ptr<plugin_library> library_;
    bound_plugin<app_plugin_traits> app_;
    bound_plugin<core_plugin_traits> core_;
};

} // namespace proxyhost
