// The smallest complete host of proxy_korvex.dll: it loads the bus and the
// DLL from its own folder, binds both plug-ins to the proxy service's
// channel, reads the proxy type, changes it, waits for the notification that
// the change brings, and tears everything down in order. It prints each step
// and exits with 0 only when every step gave what it should.

#include <proxy_korvex/dll_export.h>
#include <proxy_korvex/exports.h>
#include <proxy_korvex/iclient.h>
#include <proxy_korvex/interface_ids.h>
#include <proxy_korvex/result_codes.h>
#include <proxy_korvex/serv_plugin.h>

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

namespace pk = proxy_korvex;

namespace {

int unexpected_results = 0;

// Prints a step with its result and what the result means; true when it is
// the expected one, else counted.
bool report(const char* who, const char* step, std::uint32_t code, std::uint32_t expected) {
    const pk::result_code_info* info = pk::find_result_code(code);
    const std::string_view meaning = info != nullptr ? info->meaning : "the bus's own code";
    std::printf("%-5s %-36s %4u  %.*s\n", who, step, code, static_cast<int>(meaning.size()),
                meaning.data());
    if (code != expected)
        ++unexpected_results;
    return code == expected;
}

struct library_deleter {
    void operator()(HMODULE module) const noexcept { FreeLibrary(module); }
};
using library = std::unique_ptr<std::remove_pointer_t<HMODULE>, library_deleter>;

// A DLL from this program's own folder, by full path.
library load_beside(const wchar_t* file) {
    std::wstring path(32768, L'\0');
    path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
    path.erase(path.rfind(L'\\') + 1);
    return library(LoadLibraryW((path + file).c_str()));
}

// What the host hands each plug-in at Init. The plug-ins keep both objects
// until UnInit and use them for nothing else; neither may be null.
class host final : public IPluginHost {
public:
    void* GetHostObjectA() override { return &object_a_; }
    void* GetHostObjectB() override { return &object_b_; }

private:
    int object_a_ = 0;
    int object_b_ = 0;
};

// Called on a thread of the bus. It records and signals, nothing more: it
// must not register with its client, nor wait for a thread that binds or
// tears that plug-in down.
class type_observer final : public pk::client_observer_core {
public:
    type_observer() : changed_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    ~type_observer() { CloseHandle(changed_); }
    type_observer(const type_observer&) = delete;
    type_observer& operator=(const type_observer&) = delete;

    void proxy_settings_changed() override {}
    void proxy_type_changed(std::int32_t type) override {
        type_.store(type);
        SetEvent(changed_);
    }
    void proxy_usage_state_changed(std::int32_t) override {}
    void proxy_changed(std::int32_t, const pk::proxy_set*) override {}

    // The type last notified, once a notification has come within `ms`; else -1.
    std::int32_t wait(DWORD ms) const {
        return WaitForSingleObject(changed_, ms) == WAIT_OBJECT_0 ? type_.load() : -1;
    }

private:
    HANDLE changed_;
    std::atomic<std::int32_t> type_{-1};
};

// One plug-in from DaloCreateObject to DaloDestroyObject, bound to the
// channel "proxy". The destructor undoes in reverse what the constructor
// counted: each Init but one that gave 6 takes an UnInit, each
// initialize_communication but one that gave 87 or 6 takes an
// uninitialize_communication, and the create takes a destroy.
template <class View>
class plugin {
public:
    plugin(DaloCreateObject_fn create, DaloDestroyObject_fn destroy, const char* who,
           const wchar_t* name, const GUID& iid, IPluginHost& host)
        : destroy_(destroy), who_(who), name_(name) {
        void* object = nullptr;
        if (!report(who_, "DaloCreateObject", create(name_, &pk::iid_base_a, &object), 0))
            return;
        base_ = static_cast<IServPlugin*>(object);
        const std::uint32_t init = base_->Init(&host);
        init_counted_ = init != pk::error_invalid_handle;
        if (!report(who_, "Init", init, 0))
            return;
        view_ = static_cast<View*>(base_->GetInterface(&iid));
        if (view_ == nullptr) {
            std::printf("%-5s GetInterface gave null\n", who_);
            return;
        }
        // 0, 1201 and 1242 all mean bound; this host waits for a
        // notification, which 1201 rules out, so it wants 0.
        const std::uint32_t bound = view_->initialize_communication("proxy");
        comm_counted_ = bound != pk::error_invalid_parameter && bound != pk::error_invalid_handle;
        bound_ = report(who_, "initialize_communication(\"proxy\")", bound, 0);
    }
    ~plugin() {
        if (comm_counted_)
            report(who_, "uninitialize_communication", view_->uninitialize_communication(), 0);
        if (init_counted_)
            base_->UnInit();
        if (base_ != nullptr)
            destroy_(name_, base_);
        std::printf("%-5s torn down\n", who_);
    }
    plugin(const plugin&) = delete;
    plugin& operator=(const plugin&) = delete;

    bool bound() const { return bound_; }
    View& operator*() const { return *view_; }

private:
    DaloDestroyObject_fn destroy_;
    const char* who_;
    const wchar_t* name_;
    IServPlugin* base_ = nullptr;
    View* view_ = nullptr;
    bool init_counted_ = false;
    bool comm_counted_ = false;
    bool bound_ = false;
};

// Reads the type through the core plug-in, changes it through the app
// plug-in, and waits (10 s at most) for the notification that the core
// plug-in's observer receives.
bool change_type(pk::iclient_app& app, pk::iclient_core& core, type_observer& observer) {
    std::int32_t type = -1;
    if (!report("core", "get_proxy_type", core.get_proxy_type(&type), 0))
        return false;
    std::printf("      proxy type is %d\n", type);
    if (!core.add_observer(&observer, 0))
        return false;
    const std::int32_t next = type == 1 ? 2 : 1;
    bool ok = report("app", "set_proxy_type", app.set_proxy_type(next), 0);
    if (ok) {
        const std::int32_t notified = observer.wait(10000);
        std::printf("core  notified: proxy type %d\n", notified);
        ok = notified == next && report("core", "get_proxy_type", core.get_proxy_type(&type), 0) &&
             type == next;
    }
    // No call of the observer after this has returned true.
    return core.rem_observer(&observer, 0) && ok;
}

} // namespace

int main() {
    // Unbuffered, so that the steps stand among the library's lines when its
    // log goes to standard error as well.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    // The bus first: a plug-in binds only to a korvex.dll that the host has
    // loaded from its own executable's folder. proxy_korvex.dll takes
    // fennet.dll from its own folder unless the process has one loaded.
    const library bus = load_beside(L"korvex.dll");
    const library dll = load_beside(L"proxy_korvex.dll");
    if (!bus || !dll) {
        std::printf("korvex.dll and proxy_korvex.dll must lie beside this program\n");
        return 1;
    }
    auto* create = pk::find_export<decltype(DaloCreateObject)>(dll.get(), "DaloCreateObject");
    auto* destroy = pk::find_export<decltype(DaloDestroyObject)>(dll.get(), "DaloDestroyObject");
    if (create == nullptr || destroy == nullptr)
        return 1;

    host the_host;
    type_observer observer;
    bool ok = false;
    {
        plugin<pk::iclient_app> app(create, destroy, "app", pk::app_plugin_name,
                                    pk::iid_iclient_app, the_host);
        plugin<pk::iclient_core> core(create, destroy, "core", pk::core_plugin_name,
                                      pk::iid_iclient_core, the_host);
        ok = app.bound() && core.bound() && change_type(*app, *core, observer);
    }
    // Both plug-ins are gone: now the DLL may be freed, and then the bus.
    ok = ok && unexpected_results == 0;
    std::printf(ok ? "minimal host: all as expected\n" : "minimal host: FAILED\n");
    return ok ? 0 : 1;
}
