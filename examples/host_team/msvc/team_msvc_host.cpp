// The team's host as a program of the Microsoft C++ ABI (clang-cl, no C
// runtime) runs it against the devkit: it seeds the devkit's simulated proxy
// service, loads proxy_korvex.dll from its own folder, binds both plug-ins
// to its host object and to the service's channel, reads the proxy type
// through the core plug-in, changes it through the app plug-in, sees the
// core plug-in's observer told of the change, and tears everything down in
// reverse. It prints each step and exits with 0 only when every step gave
// what it should.
//
// It links the devkit bus (proxy_korvex::devkit_bus): the control functions
// below are imported from korvex.dll, which the loader therefore takes from
// the program's folder at start-up, where the plug-ins require the host's
// bus to come from.

#include <proxy_korvex/exports.h>
#include <proxy_korvex/iclient.h>
#include <proxy_korvex/interface_ids.h>
#include <proxy_korvex/result_codes.h>
#include <proxy_korvex/serv_plugin.h>

#include <korvex_control.h>

#include "no_c_runtime.h"

#include <cstdint>

namespace {

namespace pk = proxy_korvex;

constexpr const char* program = "team msvc host";

[[noreturn]] void fail(const char* step, std::int64_t result) {
    no_crt::fail(program, step, result);
}

void expect(const char* step, std::uint32_t result, std::uint32_t wanted) {
    no_crt::expect(program, step, result, wanted);
}

// The two objects the plug-ins keep from Init to UnInit; neither may be null.
class host final : public IPluginHost {
public:
    void* GetHostObjectA() override { return &object_a_; }
    void* GetHostObjectB() override { return &object_b_; }

private:
    int object_a_ = 0;
    int object_b_ = 0;
};

// Called on the bus's delivery thread; read after korvex_control_flush,
// which returns once every delivery has returned.
class type_observer final : public pk::client_observer_core {
public:
    void proxy_settings_changed() override {}
    void proxy_type_changed(std::int32_t type) override {
        last_type = type;
        ++calls;
    }
    void proxy_usage_state_changed(std::int32_t) override {}
    void proxy_changed(std::int32_t, const pk::proxy_set*) override {}

    std::int32_t last_type = -1;
    int calls = 0;
};

// In static storage: there is no stack probe without a C runtime.
host the_host;
type_observer observer;
korvex_service_state service;

IServPlugin* create(decltype(DaloCreateObject)* create_object, const wchar_t* name) {
    void* object = nullptr;
    expect("DaloCreateObject", create_object(name, &pk::iid_base_a, &object), pk::error_success);
    return static_cast<IServPlugin*>(object);
}

void run() {
    service.enabled = 1;
    service.type = 2;
    service.id = 1;
    service.port = 3128;
    no_crt::copy_text(service.ip, L"192.0.2.10");
    korvex_control_set_service_state(&service);

    void* dll = no_crt::load_beside(L"proxy_korvex.dll");
    if (dll == nullptr)
        fail("LoadLibraryW(<program folder>\\proxy_korvex.dll)", 0);
    auto* create_object = no_crt::find_export<decltype(DaloCreateObject)>(dll, "DaloCreateObject");
    auto* destroy_object =
        no_crt::find_export<decltype(DaloDestroyObject)>(dll, "DaloDestroyObject");
    if (create_object == nullptr || destroy_object == nullptr)
        fail("finding DaloCreateObject and DaloDestroyObject", 0);

    IServPlugin* app_plugin = create(create_object, pk::app_plugin_name);
    IServPlugin* core_plugin = create(create_object, pk::core_plugin_name);
    expect("app Init", app_plugin->Init(&the_host), pk::error_success);
    expect("core Init", core_plugin->Init(&the_host), pk::error_success);
    auto* app = static_cast<pk::iclient_app*>(app_plugin->GetInterface(&pk::iid_iclient_app));
    auto* core = static_cast<pk::iclient_core*>(core_plugin->GetInterface(&pk::iid_iclient_core));
    if (app == nullptr || core == nullptr)
        fail("GetInterface", 0);
    expect("app initialize_communication", app->initialize_communication("proxy"),
           pk::error_success);
    expect("core initialize_communication", core->initialize_communication("proxy"),
           pk::error_success);
    if (!core->add_observer(&observer, 0))
        fail("core add_observer", 0);

    std::int32_t type = -1;
    expect("core get_proxy_type", core->get_proxy_type(&type), pk::error_success);
    if (type != 2)
        fail("the seeded proxy type 2, read as", type);
    expect("app set_proxy_type(1)", app->set_proxy_type(1), pk::error_success);
    korvex_control_flush();
    if (observer.calls != 1 || observer.last_type != 1)
        fail("the announcement of type 1: calls", observer.calls);

    if (!core->rem_observer(&observer, 0))
        fail("core rem_observer", 0);
    expect("core uninitialize_communication", core->uninitialize_communication(),
           pk::error_success);
    expect("app uninitialize_communication", app->uninitialize_communication(), pk::error_success);
    core_plugin->UnInit();
    app_plugin->UnInit();
    destroy_object(pk::core_plugin_name, core_plugin);
    destroy_object(pk::app_plugin_name, app_plugin);
    if (FreeLibrary(dll) == 0)
        fail("FreeLibrary(proxy_korvex.dll)", 0);
    no_crt::write_text("team msvc host: bound, read, changed, notified, unbound\n");
}

} // namespace

extern "C" void team_msvc_main() {
    run();
    ExitProcess(0);
}
