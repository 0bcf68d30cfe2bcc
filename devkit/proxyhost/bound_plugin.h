#pragma once

// One plug-in of proxy_korvex.dll as the host holds it, from
// DaloCreateObject to DaloDestroyObject. The steps are separate so that the
// session can take both plug-ins through each step side by side, and undo
// them in reverse; each step records what it did in the step log.
//
// What was done is remembered even when a step failed, because the library
// counts calls, not successes: an Init that returned 87 still needs its
// UnInit, an initialize_communication that failed still needs its
// uninitialize_communication.

#include "loader/plugin_library.h"
#include "observer_answers.h"
#include "printing_observer.h"
#include "result_codes.h"
#include "step_log.h"
#include "text.h"

#include <proxy_korvex/iclient.h>
#include <proxy_korvex/interface_ids.h>
#include <proxy_korvex/result_codes.h>

#include <string>
#include <utility>

namespace proxyhost {

// The view type and the iid must name the same interface, because get_view() casts the returned
// pointer to the view type without a run-time check.
struct app_plugin_traits {
    using view = proxy_korvex::iclient_app;
    using observer = proxy_korvex::client_observer_app;
    static constexpr const wchar_t* name = proxy_korvex::app_plugin_name;
    static constexpr const char* label = "app";
    static constexpr const GUID& iid = proxy_korvex::iid_iclient_app;
    static constexpr const char* iid_name = "iid_iclient_app";
};

struct core_plugin_traits {
    using view = proxy_korvex::iclient_core;
    using observer = proxy_korvex::client_observer_core;
    static constexpr const wchar_t* name = proxy_korvex::core_plugin_name;
    static constexpr const char* label = "core";
    static constexpr const GUID& iid = proxy_korvex::iid_iclient_core;
    static constexpr const char* iid_name = "iid_iclient_core";
};

template <typename Traits>
class bound_plugin {
public:
    using view_type = typename Traits::view;

    bound_plugin(notification_queue& queue, observer_answers& answers)
        : observer_(Traits::label, queue, answers) {}
    bound_plugin(const bound_plugin&) = delete;
    bound_plugin& operator=(const bound_plugin&) = delete;
    ~bound_plugin() = default;

    // Null before get_view() succeeds and again after uninit(), so callers should not keep the
    // pointer beyond that.
    [[nodiscard]] view_type* view() const noexcept { return view_; }

    void create(const plugin_library& library, step_log& log) {
        // Later steps go by whether plugin_ is null, not by this result, which only reaches the
        // log.
        const std::uint32_t result = library.create(Traits::name, &plugin_);
        log.record(result == proxy_korvex::error_success, Traits::label,
                   "DaloCreateObject(\"" + name() + "\")", describe_create_result(result));
    }

    void init(IPluginHost& host, step_log& log) {
        if (plugin_ == nullptr)
            return;
        const std::uint32_t result = plugin_->Init(&host);
        initialised_ = true;
        log.record(result == proxy_korvex::error_success, Traits::label, "Init(host)",
                   describe_result(result));
    }

    void get_view(step_log& log) {
        if (plugin_ == nullptr)
            return;
        // A null result makes both start steps skip themselves, and their stop steps then find
        // their flags unset.
        view_ = static_cast<view_type*>(plugin_->GetInterface(&Traits::iid));
        log.record(view_ != nullptr, Traits::label,
                   std::string("GetInterface(") + Traits::iid_name + ")",
                   view_ != nullptr ? "the plug-in's interface" : "null");
    }

    void start_communication(const char* channel, step_log& log) {
        if (view_ == nullptr)
            return;
        const std::uint32_t result = view_->initialize_communication(channel);
        communicating_ = true;
        log.record(result == proxy_korvex::error_success, Traits::label,
                   std::string("initialize_communication(\"") + channel + "\")",
                   describe_result(result));
    }

    void start_observing(step_log& log) {
        // Only the view is required, so registration is still tried after initialize_communication
        // has failed.
        if (view_ == nullptr)
            return;
        // Unlike the other flags, this one follows the result: a refused registration leaves
        // nothing to remove.
        observing_ = view_->add_observer(&observer_, cookie);
        log.record(observing_, Traits::label, "add_observer(observer, cookie 1)",
                   observing_ ? "true (registered)" : "false");
    }

    void stop_observing(step_log& log) {
        if (!observing_)
            return;
        // Cleared before the call, so a second stop_observing() does nothing even if the removal
        // returned false.
        observing_ = false;
        const bool removed = view_->rem_observer(&observer_, cookie);
        log.record(removed, Traits::label, "rem_observer(observer, cookie 1)",
                   removed ? "true (removed)" : "false");
    }

    void stop_communication(step_log& log) {
        if (!communicating_)
            return;
        communicating_ = false;
        // view_ needs no null check because communicating_ is set only with a view present. This
        // relies on running before uninit(), which clears view_.
        const std::uint32_t result = view_->uninitialize_communication();
        log.record(result == proxy_korvex::error_success, Traits::label,
                   "uninitialize_communication()", describe_result(result));
    }

    void uninit(step_log& log) {
        if (!initialised_)
            return;
        initialised_ = false;
        // Dropped before UnInit() because the client behind it is deleted there.
        view_ = nullptr;
        // plugin_ is used unchecked since initialised_ implies it was set, so destroy(), which
        // nulls it, has to come after this step.
        plugin_->UnInit();
        log.expected(Traits::label, "UnInit()", "done (the client is deleted)");
    }

    void destroy(const plugin_library& library, step_log& log) {
        if (plugin_ == nullptr)
            return;
        // The member is already null when the library receives the pointer, so a repeated
        // destroy() returns early.
        library.destroy(Traits::name, std::exchange(plugin_, nullptr));
        log.expected(Traits::label, "DaloDestroyObject(\"" + name() + "\")",
                     "done (the plug-in is deleted)");
    }

private:
    // Adding and removing must pass the same value. The log texts spell out the 1, so they have to
    // change along with it.
    static constexpr std::uintptr_t cookie = 1;

    [[nodiscard]] static std::string name() { return to_utf8(Traits::name); }

    printing_observer<typename Traits::observer> observer_;
    IServPlugin* plugin_ = nullptr;
    bool initialised_ = false;
    view_type* view_ = nullptr;
    bool communicating_ = false;
    bool observing_ = false;
};

} // namespace proxyhost
