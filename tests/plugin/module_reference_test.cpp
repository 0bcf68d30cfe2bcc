// The library's reference on its own module, seen as a host sees it: through
// the mapping of proxy_korvex.dll and through the loader calls the DLL makes
// on itself (GetModuleHandleExW, FreeLibrary), which go through its import
// table and are watched there.
//
// - The loader is never called for the DLL itself from inside a callback:
//   the callback runs under the client's observer lock, and the loader lock
//   must never be taken under a lock of the library.
// - A tear-down made wholly on threads of the host leaves the DLL to unload
//   at the host's FreeLibrary, also when a fan-out was still running on a
//   bus thread when the host's last UnInit came.
// - Once a plug-in has been torn down from a callback, the DLL stays mapped
//   whatever the host does.
//
// The pin is for the rest of the process, so each case is a test of its own
// (CTest runs each in a process of its own).

#include "support/bus_messages.h"
#include "support/host_fixture.h"
#include "support/import_patch.h"
#include "support/recording_observer.h"
#include "support/watchdog.h"
#include "support/win_event.h"
#include "support/worker.h"

#include <proxy_korvex/result_codes.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <atomic>
#include <functional>
#include <memory>

namespace {

using namespace proxy_korvex;

// The calling thread is inside an observer's call.
thread_local bool in_callback = false;

struct loader_watch {
    HMODULE dll = nullptr;
    std::atomic<int> references_taken{0};
    std::atomic<int> references_given_back{0};
    std::atomic<int> calls_inside_callbacks{0};
};
loader_watch watched;

bool inside_dll(const void* address) {
    HMODULE owner = nullptr;
    return ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                                    GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                                static_cast<LPCWSTR>(address), &owner) != 0 &&
           owner == watched.dll;
}

BOOL WINAPI watched_get_module_handle_ex(DWORD flags, LPCWSTR name, HMODULE* out) {
    const bool own = (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) != 0 &&
                     (flags & GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT) == 0 &&
                     inside_dll(name);
    if (own) {
        ++watched.references_taken;
        if (in_callback)
            ++watched.calls_inside_callbacks;
    }
    return ::GetModuleHandleExW(flags, name, out);
}

BOOL WINAPI watched_free_library(HMODULE module) {
    if (module == watched.dll) {
        ++watched.references_given_back;
        if (in_callback)
            ++watched.calls_inside_callbacks;
    }
    return ::FreeLibrary(module);
}

// Marks the thread as inside a callback for the observer's own code.
struct callback_mark {
    callback_mark() { in_callback = true; }
    ~callback_mark() { in_callback = false; }
    callback_mark(const callback_mark&) = delete;
    callback_mark& operator=(const callback_mark&) = delete;
};

bool dll_mapped() {
    return ::GetModuleHandleW(L"proxy_korvex.dll") != nullptr;
}

class ModuleReference : public ::testing::Test {
protected:
    void SetUp() override {
        korvex_control_reset();
        fennet_reset();
        korvex_control_set_delivery_threads(1);
        dll = std::make_unique<pk_test::plugin_dll>();
        watched.dll = dll->handle();
        take = std::make_unique<pk_test::import_patch>(
            pk_test::find_import_slot(dll->handle(), "KERNEL32.dll", "GetModuleHandleExW"),
            reinterpret_cast<void*>(&watched_get_module_handle_ex));
        give_back = std::make_unique<pk_test::import_patch>(
            pk_test::find_import_slot(dll->handle(), "KERNEL32.dll", "FreeLibrary"),
            reinterpret_cast<void*>(&watched_free_library));
        dog = std::make_unique<pk_test::watchdog>(
            ::testing::UnitTest::GetInstance()->current_test_info()->name(), nullptr);
    }

    void TearDown() override { dog.reset(); }

    // The host's FreeLibrary, after the patches are gone.
    void free_the_dll() {
        korvex_control_flush();
        EXPECT_EQ(korvex_control_live_references(), 0);
        EXPECT_EQ(korvex_control_subscriber_count("proxy"), 0u);
        give_back.reset();
        take.reset();
        dll.reset();
    }

    iclient_app* bound_app(IServPlugin* plugin) {
        EXPECT_EQ(plugin->Init(&host), error_success);
        auto* app = static_cast<iclient_app*>(plugin->GetInterface(&iid_iclient_app));
        EXPECT_EQ(app->initialize_communication("proxy"), error_success);
        return app;
    }

    // The host's last UnInit, on a thread of its own, beside an observer
    // held in its call on the bus's thread. The observer calls hold(), which
    // returns once UnInit has taken the client out: its exit line comes
    // after that and before the call's end waits, so from then on the
    // fan-out runs beside a tear-down that the host made. uninit() returns
    // when the host's UnInit and then `after` have.
    struct uninit_beside_observer {
        pk_test::win_event observer_inside;
        pk_test::win_event past_uninit;
        pk_test::win_event resumed;
    };

    void hold(uninit_beside_observer& u) {
        ::SetEvent(u.observer_inside.handle);
        dog->wait(u.past_uninit.handle, "the host's UnInit to have ended the client");
    }

    void uninit(uninit_beside_observer& u, IServPlugin* plugin,
                const std::function<void()>& after = {}) {
        dog->wait(u.observer_inside.handle, "the observer's call");
        ::SetEvent(u.resumed.handle);
        fennet_pause_next_line(L"<- proxy_korvex::client_plg_app::UnInit()", u.past_uninit.handle,
                               u.resumed.handle);
        const pk_test::worker host_thread([&] {
            plugin->UnInit();
            if (after)
                after();
        });
        dog->join(host_thread, "the host's UnInit");
    }

    pk_test::fake_host host;
    std::unique_ptr<pk_test::plugin_dll> dll;
    std::unique_ptr<pk_test::import_patch> take;
    std::unique_ptr<pk_test::import_patch> give_back;
    std::unique_ptr<pk_test::watchdog> dog;
};

// The host's last UnInit on a thread of its own while the first observer of
// a fan-out is still in its call on the bus's thread: the fan-out finishes
// (the second observer is called), UnInit returns only after it, and the
// host's FreeLibrary then unloads the DLL.
TEST_F(ModuleReference, AHostsTearDownBesideARunningFanOutLetsTheDllUnload) {
    IServPlugin* plugin = dll->create(app_plugin_name);
    iclient_app* app = bound_app(plugin);
    uninit_beside_observer beside;
    std::atomic<bool> first_returned{false};
    std::atomic<bool> uninit_returned_early{false};
    pk_test::app_observer first;
    pk_test::app_observer second;
    first.on_call = [&](const pk_test::observed&) {
        const callback_mark mark;
        hold(beside);
        first_returned = true;
    };
    ASSERT_TRUE(app->add_observer(&first, 1));
    ASSERT_TRUE(app->add_observer(&second, 2));

    pk_test::push(pk_test::notification("proxy_settings_changed"));
    uninit(beside, plugin, [&] { uninit_returned_early = !first_returned; });
    EXPECT_FALSE(uninit_returned_early) << "UnInit returned while the fan-out still ran";
    EXPECT_EQ(second.count(), 1u) << "the host's UnInit cut the fan-out short";
    dll->destroy(app_plugin_name, plugin);
    EXPECT_EQ(watched.calls_inside_callbacks, 0);
    EXPECT_EQ(watched.references_taken, 1);
    EXPECT_EQ(watched.references_given_back, 1);
    free_the_dll();
    EXPECT_FALSE(dll_mapped()) << "a tear-down made on threads of the host left the DLL loaded";
}

// The host's last UnInit is waiting for a fan-out on the bus's thread, and
// an observer of that fan-out makes the last DaloDestroyObject: the plug-in
// (without a client by now) goes from inside the callback. The library must
// neither give its reference back there nor let the host's FreeLibrary
// unmap the code that thread returns through.
TEST_F(ModuleReference, TheLastDestroyFromACallbackKeepsTheDllMapped) {
    IServPlugin* plugin = dll->create(app_plugin_name);
    iclient_app* app = bound_app(plugin);
    uninit_beside_observer beside;
    pk_test::app_observer observer;
    std::atomic<int> calls{0};
    observer.on_call = [&](const pk_test::observed&) {
        if (calls++ != 0)
            return;
        const callback_mark mark;
        hold(beside);
        dll->destroy(app_plugin_name, plugin);
    };
    ASSERT_TRUE(app->add_observer(&observer, 1));
    pk_test::push(pk_test::notification("proxy_settings_changed"));
    uninit(beside, plugin);
    EXPECT_EQ(watched.calls_inside_callbacks, 0) << "the loader was called from a callback";
    free_the_dll();
    EXPECT_TRUE(dll_mapped()) << "the DLL was unloaded although a plug-in went from a callback";
}

// An observer ends its plug-in from its callback and makes a new one there
// (DaloCreateObject, Init, initialize_communication): the library holds no
// reference by then, yet takes none from inside the callback, since the
// module stays pinned; the new plug-in works, and the DLL stays mapped.
TEST_F(ModuleReference, APlugInMadeAgainInTheCallbackThatEndedItTakesNoLoaderLock) {
    IServPlugin* plugin = dll->create(app_plugin_name);
    iclient_app* app = bound_app(plugin);
    pk_test::app_observer observer;
    pk_test::app_observer later;
    IServPlugin* again = nullptr;
    iclient_app* again_app = nullptr;
    observer.on_call = [&](const pk_test::observed&) {
        if (again != nullptr)
            return;
        const callback_mark mark;
        dll->destroy(app_plugin_name, plugin);
        again = dll->create(app_plugin_name);
        if (again == nullptr)
            return;
        EXPECT_EQ(again->Init(&host), error_success);
        again_app = static_cast<iclient_app*>(again->GetInterface(&iid_iclient_app));
        EXPECT_EQ(again_app->initialize_communication("proxy"), error_success);
        EXPECT_TRUE(again_app->add_observer(&later, 1));
    };
    ASSERT_TRUE(app->add_observer(&observer, 1));
    pk_test::push_notification("proxy_settings_changed");
    ASSERT_NE(again_app, nullptr);
    EXPECT_EQ(watched.calls_inside_callbacks, 0) << "the loader was called from a callback";

    pk_test::push_notification("proxy_settings_changed");
    EXPECT_EQ(later.count(), 1u) << "the plug-in made again in the callback does not deliver";
    EXPECT_EQ(observer.count(), 1u) << "the ended plug-in's observer was called again";
    EXPECT_EQ(again_app->uninitialize_communication(), error_success);
    again->UnInit();
    dll->destroy(app_plugin_name, again);
    free_the_dll();
    EXPECT_TRUE(dll_mapped()) << "the DLL was unloaded although a plug-in went from a callback";
}

} // namespace
