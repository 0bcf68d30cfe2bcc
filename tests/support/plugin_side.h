#pragma once

// One plug-in as a host holds it in the tear-down tests: its object and view,
// what the host's calls left of its client, and its observers, reached
// through a plugin_entry. The state is written by whichever thread makes the
// call (a callback, too) and read by the test's thread once the bus has been
// flushed or the thread joined. Standard C++ only.

#include "support/observer_calls.h"
#include "support/plain_messages.h"
#include "support/plugin_entry.h"

#include <proxy_korvex/client_observer.h>
#include <proxy_korvex/exports.h>
#include <proxy_korvex/iclient.h>
#include <proxy_korvex/interface_ids.h>
#include <proxy_korvex/result_codes.h>
#include <proxy_korvex/serv_plugin.h>

#include <array>
#include <cstdint>
#include <functional>

namespace pk_test {

enum class plugin_kind { app, core };
// The last of its kind; unbind: the core's last uninitialize_communication.
enum class teardown { uninit, destroy, unbind };

inline const char* name_of(plugin_kind kind) {
    return kind == plugin_kind::app ? "App" : "Core";
}

inline const char* name_of(teardown how) {
    static const char* const names[] = {"UnInit", "DaloDestroyObject", "Unbind"};
    return names[static_cast<int>(how)];
}

inline plugin_kind opposite(plugin_kind kind) {
    return kind == plugin_kind::app ? plugin_kind::core : plugin_kind::app;
}

class plugin_side {
public:
    using handler = std::function<void(int slot, const char* event, std::int32_t tag)>;

    plugin_side(const plugin_entry& entry, plugin_kind kind, IPluginHost& host,
                const handler& on_call)
        : entry_(entry), kind_(kind), host_(host) {
        for (int slot = 0; slot < observer_slots; ++slot) {
            auto relay = [on_call, slot](const char* event, std::int32_t tag) {
                on_call(slot, event, tag);
            };
            app_observers_[slot].on_call = relay;
            core_observers_[slot].on_call = relay;
        }
    }

    [[nodiscard]] plugin_kind kind() const { return kind_; }
    [[nodiscard]] const wchar_t* name() const {
        return kind_ == plugin_kind::app ? proxy_korvex::app_plugin_name
                                         : proxy_korvex::core_plugin_name;
    }
    [[nodiscard]] bool has_object() const { return plugin_ != nullptr; }
    [[nodiscard]] bool has_client() const { return has_client_; }

    [[nodiscard]] bool create() {
        plugin_ = entry_.create(name());
        if (plugin_ == nullptr)
            return false;
        view_ = plugin_->GetInterface(kind_ == plugin_kind::app ? &proxy_korvex::iid_iclient_app
                                                                : &proxy_korvex::iid_iclient_core);
        return view_ != nullptr;
    }
    std::uint32_t init() {
        const std::uint32_t result = plugin_->Init(&host_);
        has_client_ = result == proxy_korvex::error_success;
        return result;
    }
    void uninit() {
        plugin_->UnInit();
        has_client_ = false;
        bound_ = false;
    }
    void destroy() {
        entry_.destroy(name(), plugin_);
        plugin_ = nullptr;
        view_ = nullptr;
        has_client_ = false;
        bound_ = false;
    }
    std::uint32_t bind() {
        const std::uint32_t result = kind_ == plugin_kind::app
                                         ? app()->initialize_communication("proxy")
                                         : core()->initialize_communication("proxy");
        bound_ = result == proxy_korvex::error_success;
        return result;
    }
    std::uint32_t unbind() {
        bound_ = false;
        return kind_ == plugin_kind::app ? app()->uninitialize_communication()
                                         : core()->uninitialize_communication();
    }
    // 0, or what uninitialize_communication gave.
    std::uint32_t tear_down(teardown how) {
        switch (how) {
        case teardown::uninit:
            uninit();
            return proxy_korvex::error_success;
        case teardown::destroy:
            destroy();
            return proxy_korvex::error_success;
        case teardown::unbind:
            return unbind();
        }
        return proxy_korvex::error_success;
    }
    // What the host still holds, given back in the order of a tear-down.
    void finish() {
        if (bound_)
            (void)unbind();
        if (has_client_)
            uninit();
        if (plugin_ != nullptr)
            destroy();
    }

    bool add(int slot) {
        const auto cookie = static_cast<std::uintptr_t>(slot + 1);
        return kind_ == plugin_kind::app ? app()->add_observer(&app_observers_[slot], cookie)
                                         : core()->add_observer(&core_observers_[slot], cookie);
    }
    bool remove(int slot) {
        const auto cookie = static_cast<std::uintptr_t>(slot + 1);
        return kind_ == plugin_kind::app ? app()->rem_observer(&app_observers_[slot], cookie)
                                         : core()->rem_observer(&core_observers_[slot], cookie);
    }

    // The requests both views have.
    std::uint32_t get_proxy_type(std::int32_t* type) {
        return kind_ == plugin_kind::app ? app()->get_proxy_type(type)
                                         : core()->get_proxy_type(type);
    }
    std::uint32_t get_enabled_state(bool* enabled) {
        return kind_ == plugin_kind::app ? app()->get_enabled_state(enabled)
                                         : core()->get_enabled_state(enabled);
    }
    std::uint32_t get_proxy(proxy_korvex::proxy_set* out) {
        return kind_ == plugin_kind::app ? app()->get_proxy(1, out) : core()->get_proxy(out);
    }
    // The application plug-in's only. The service answers set_proxy with
    // proxy_changed carrying `tag` as the record's id, then
    // proxy_settings_changed; set_proxy_type with proxy_type_changed;
    // set_enabled_state with proxy_usage_state_changed.
    std::uint32_t set_proxy(std::int32_t tag) {
        const proxy_korvex::proxy_set record =
            make_record(static_cast<std::uint32_t>(tag), L"10.0.0.9", 3128);
        return app()->set_proxy(&record);
    }
    std::uint32_t set_proxy_type(std::int32_t type) { return app()->set_proxy_type(type); }
    std::uint32_t set_enabled_state(bool enabled) { return app()->set_enabled_state(enabled); }

private:
    [[nodiscard]] proxy_korvex::iclient_app* app() const {
        return static_cast<proxy_korvex::iclient_app*>(view_);
    }
    [[nodiscard]] proxy_korvex::iclient_core* core() const {
        return static_cast<proxy_korvex::iclient_core*>(view_);
    }

    const plugin_entry& entry_;
    const plugin_kind kind_;
    IPluginHost& host_;
    IServPlugin* plugin_ = nullptr;
    void* view_ = nullptr;
    bool has_client_ = false;
    bool bound_ = false;
    std::array<relay_observer<proxy_korvex::client_observer_app>, observer_slots> app_observers_;
    std::array<relay_observer<proxy_korvex::client_observer_core>, observer_slots> core_observers_;
};

} // namespace pk_test
