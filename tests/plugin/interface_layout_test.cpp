// The binary contract, written out here by hand and checked against the
// headers that the DLL, the devkit bus and every test host are compiled
// from. Those share one header per interface, so a wrong identifier byte or
// two virtual operations in swapped places would pass every other test:
// both sides would agree on the mistake. This program does not trust them.
//
// Identifiers are given as the registry text of each GUID and turned into
// the 16 bytes of the Windows layout here. Slot order is checked through a
// view of each vtable declared in this file in the contracted order: each
// interface is implemented by a recorder whose overrides note which one ran,
// and each slot of the view is called with the object as its first
// argument, as the x64 convention passes `this`.

#include "support/loaded_library.h"

#include "korvex/korvex_entry.h"

#include <proxy_korvex/client_observer.h>
#include <proxy_korvex/exports.h>
#include <proxy_korvex/iclient.h>
#include <proxy_korvex/interface_ids.h>
#include <proxy_korvex/iobservable.h>
#include <proxy_korvex/result_codes.h>
#include <proxy_korvex/serv_plugin.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

namespace {

using proxy_korvex::proxy_set;

// ---------------------------------------------------------------------------
// Identifiers

using guid_bytes = std::array<std::uint8_t, 16>;

// Gives the value of one hex digit, 'C' being 12, or -1 for any other character. `bytes_of_text`
// relies on the -1 to skip braces and hyphens.
int hex_digit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// "{414E2323-04D0-9833-7641-887C5D8252E9}" in memory: the first three groups
// little-endian, the last eight bytes as written.
guid_bytes bytes_of_text(const char* text) {
    std::vector<std::uint8_t> written;
    for (const char* p = text; *p != '\0'; ++p) {
        if (hex_digit(*p) < 0)
            continue;
        // Digits are taken in pairs: `p++` moves to the second digit and the loop's own step moves
        // past it. "4E" gives 4 * 16 + 14 = 78. Each group of the text must therefore have an even
        // number of digits, as a GUID's groups have.
        const int high = hex_digit(*p++);
        written.push_back(static_cast<std::uint8_t>(high * 16 + hex_digit(*p)));
    }
    EXPECT_EQ(written.size(), 16u) << text;
    // The expectation above does not stop the function, so the size is forced to 16 to keep the
    // indexes below in range for a malformed text.
    written.resize(16);
    // In the example, the first group is written 41 4E 23 23 and stored 23 23 4E 41, the second
    // turns from 04 D0 into D0 04, and the third from 98 33 into 33 98.
    return {written[3],  written[2],  written[1],  written[0], written[5],  written[4],
            written[7],  written[6],  written[8],  written[9], written[10], written[11],
            written[12], written[13], written[14], written[15]};
}

// Copies the object's memory as it is, so the comparison covers the layout in use and not field
// values. The assertion guarantees that the 16 bytes are the whole GUID.
guid_bytes bytes_of(const GUID& iid) {
    static_assert(sizeof(GUID) == 16);
    guid_bytes out{};
    std::memcpy(out.data(), &iid, out.size());
    return out;
}

// Readable in a failure message.
std::string hex(const guid_bytes& bytes) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        // The high half comes first, so 0x4E is printed as "4E " and the output reads in memory
        // order.
        text += digits[byte >> 4];
        text += digits[byte & 0xF];
        text += ' ';
    }
    return text;
}

// The way back from text to a usable GUID. It lets a test ask the DLL for an identifier without
// going through any constant of the product's headers.
GUID guid_of_text(const char* text) {
    const guid_bytes bytes = bytes_of_text(text);
    GUID iid{};
    std::memcpy(&iid, bytes.data(), sizeof iid);
    return iid;
}

// These texts are the hand-written side of the contract. They are compared with the headers'
// constants and also sent to the DLL, so changing one here changes what both tests demand.
constexpr const char* text_base_a = "{414E2323-04D0-9833-7641-887C5D8252E9}";
constexpr const char* text_base_b = "{66551AB3-FCA3-BC90-5F42-C5F792E24B51}";
constexpr const char* text_iclient_app = "{A8DC795B-AA15-9C1C-6147-5BBF5A4DDF06}";
constexpr const char* text_iclient_core = "{DB9678CB-7BA3-9D00-D941-C518F16EC221}";
constexpr const char* text_bus_entry = "{B06721F0-7355-AA61-DF48-22BA12BD27FE}";
constexpr const char* text_bus = "{A4E72244-5151-8154-2143-52164FEF7FD1}";

// The other identifier tests all depend on `bytes_of_text`, so its result is first held against
// bytes typed out one by one. If this test fails, failures in the others say nothing about the
// headers.
TEST(InterfaceIdentifiers, ReadsTheRegistryTextInTheWindowsLayout) {
    const guid_bytes expected = {0x23, 0x23, 0x4E, 0x41, 0xD0, 0x04, 0x33, 0x98,
                                 0x76, 0x41, 0x88, 0x7C, 0x5D, 0x82, 0x52, 0xE9};
    EXPECT_EQ(hex(bytes_of_text(text_base_a)), hex(expected));
}

TEST(InterfaceIdentifiers, HeadersHoldTheContractedValues) {
    struct identifier {
        const char* name;
        const GUID& in_header;
        const char* text;
    };
    const identifier cases[] = {
        {"iid_base_a", proxy_korvex::iid_base_a, text_base_a},
        {"iid_base_b", proxy_korvex::iid_base_b, text_base_b},
        {"iid_iclient_app", proxy_korvex::iid_iclient_app, text_iclient_app},
        {"iid_iclient_core", proxy_korvex::iid_iclient_core, text_iclient_core},
        {"iid_bus_entry", korvex::iid_bus_entry, text_bus_entry},
        {"iid_bus", korvex::iid_bus, text_bus},
    };
    for (const identifier& c : cases)
        EXPECT_EQ(hex(bytes_of(c.in_header)), hex(bytes_of_text(c.text))) << c.name;
}

// The DLL itself answers to the identifiers as written, not only to its
// header's constants.
TEST(InterfaceIdentifiers, TheDllAnswersToTheContractedValues) {
    // The handle is declared before the function pointers taken from it and lives to the end of
    // the test, so they stay usable throughout the loops.
    const pk_test::loaded_library dll(pk_test::program_folder() / L"proxy_korvex.dll");
    auto* create = dll.get<decltype(DaloCreateObject)>("DaloCreateObject");
    auto* destroy = dll.get<decltype(DaloDestroyObject)>("DaloDestroyObject");
    // Each plug-in is paired with the view it must offer and the view it must refuse. The second
    // half catches a plug-in that answers to its sibling's identifier.
    struct plugin {
        const wchar_t* name;
        const char* own_view;
        const char* other_view;
    };
    const plugin plugins[] = {
        {proxy_korvex::app_plugin_name, text_iclient_app, text_iclient_core},
        {proxy_korvex::core_plugin_name, text_iclient_core, text_iclient_app},
    };
    for (const plugin& p : plugins) {
        for (const char* base : {text_base_a, text_base_b}) {
            const GUID base_iid = guid_of_text(base);
            void* out = nullptr;
            // This has to be an ASSERT: `out` is dereferenced right below, and a failed create
            // gives no object to call.
            ASSERT_EQ(create(p.name, &base_iid, &out), proxy_korvex::error_success) << base;
            // Whichever base id was asked for, the result is taken as an `IServPlugin` pointer.
            // The next check holds the object to that: asked again for the same id, it must return
            // this very address.
            auto* object = static_cast<IServPlugin*>(out);
            EXPECT_EQ(object->GetInterface(&base_iid), object) << base;
            const GUID own = guid_of_text(p.own_view);
            const GUID other = guid_of_text(p.other_view);
            EXPECT_NE(object->GetInterface(&own), nullptr) << p.own_view;
            EXPECT_EQ(object->GetInterface(&other), nullptr) << p.other_view;
            // One destroy for each create; the views obtained from `GetInterface` are not given
            // back separately. Two plug-ins and two base ids make four such pairs.
            destroy(p.name, object);
        }
    }
}

// ---------------------------------------------------------------------------
// Slot order

// What the last call through a vtable view reached.
struct call_record {
    // Holds one name only, so it has to be read before the next call. `expect_slots` clears and
    // checks it around every single call.
    std::string last;

    // Lets a recorder's override be one statement: it notes the name and returns a null pointer, 0
    // or false, depending on `Result`. The default `void` serves the overrides that return
    // nothing.
    template <typename Result = void>
    Result hit(const char* name) {
        last = name;
        return Result(); // also for void, where clang refuses void{}
    }
};

// An object with virtual functions begins with a pointer to its vtable. The cast reads the
// object's address as the address of that pointer; the first dereference gives the vtable, the
// second views it as `Slots`. `object` must therefore point to the interface itself, and `Slots`
// may hold nothing but function pointers in slot order. With 8-byte entries, slot 2 is read at
// offset 16.
template <typename Slots, typename Interface>
const Slots& slots_of(Interface* object) {
    return **reinterpret_cast<const Slots* const*>(object);
}

// `std::function` allows lambdas with different captures to sit in one vector. `expected` must be
// spelled exactly as the string the recorder's override passes to `hit`.
struct slot_case {
    const char* expected;
    std::function<void()> call;
};

// Makes each call and compares the name it left behind. If a header had `Init` and `UnInit`
// swapped, the call through the view's `Init` entry would run the other override and "UnInit"
// would turn up where "Init" is expected.
void expect_slots(call_record& record, const char* interface_name,
                  const std::vector<slot_case>& cases) {
    int slot = 0;
    for (const slot_case& c : cases) {
        // Without clearing, a call that records nothing would be judged by the name left from the
        // call before.
        record.last.clear();
        c.call();
        // Only an EXPECT, so one wrong slot does not hide the rest, and a destructor listed last
        // still gets its turn. The number reported is the position in `cases`, so these must be
        // listed in the order of the view.
        EXPECT_EQ(record.last, c.expected) << interface_name << " slot " << slot;
        ++slot;
    }
}

// Host-facing interfaces ------------------------------------------------------

struct base_interface_slots {
    void* (*GetInterface)(void* self, const GUID* iid);
};

// Both entries have the same signature, so the compiler could not tell them apart if they were
// swapped; only the recorded name can.
struct plugin_host_slots {
    void* (*GetHostObjectA)(void* self);
    void* (*GetHostObjectB)(void* self);
};

// g++ lays two entries for a virtual destructor (complete, then deleting);
// only the first is called here, on an object in storage of the test's own.
struct serv_plugin_slots {
    void* (*GetInterface)(void* self, const GUID* iid);
    std::uint32_t (*Init)(void* self, IPluginHost* host);
    void (*UnInit)(void* self);
    std::uint32_t (*Reserved1)(void* self);
    void (*Reserved2)(void* self);
    // Slot 5, at offset 40. The deleting entry that follows it at offset 48 would also free the
    // memory, which is wrong for an object that did not come from `new`, so the view ends here.
    void (*destructor)(void* self);
};

// One view serves the app and the core observer: both are checked against the same four entries by
// `expect_observer_slots`.
struct observer_slots {
    void (*proxy_settings_changed)(void* self);
    void (*proxy_type_changed)(void* self, std::int32_t type);
    void (*proxy_usage_state_changed)(void* self, std::int32_t state);
    void (*proxy_changed)(void* self, std::int32_t type, const proxy_set* set);
};

// Ten entries. The operations that `iclient_core_slots` lacks sit in between the shared ones and
// not at the end, so the two views agree only on slots 0 to 4.
struct iclient_app_slots {
    bool (*add_observer)(void* self, proxy_korvex::client_observer_app* o, std::uintptr_t cookie);
    bool (*rem_observer)(void* self, proxy_korvex::client_observer_app* o, std::uintptr_t cookie);
    std::uint32_t (*initialize_communication)(void* self, const char* channel_name);
    std::uint32_t (*uninitialize_communication)(void* self);
    std::uint32_t (*get_enabled_state)(void* self, bool* enabled);
    std::uint32_t (*set_enabled_state)(void* self, bool enabled);
    std::uint32_t (*get_proxy)(void* self, std::int32_t type, proxy_set* out);
    std::uint32_t (*set_proxy)(void* self, const proxy_set* set);
    std::uint32_t (*get_proxy_type)(void* self, std::int32_t* type);
    std::uint32_t (*set_proxy_type)(void* self, std::int32_t type);
};

// `get_proxy` is slot 5 here and slot 6 in the app view, and `get_proxy_type` is slot 6 instead of
// 8. A core object called through the app view would run the wrong operation from slot 5 on.
struct iclient_core_slots {
    bool (*add_observer)(void* self, proxy_korvex::client_observer_core* o, std::uintptr_t cookie);
    bool (*rem_observer)(void* self, proxy_korvex::client_observer_core* o, std::uintptr_t cookie);
    std::uint32_t (*initialize_communication)(void* self, const char* channel_name);
    std::uint32_t (*uninitialize_communication)(void* self);
    std::uint32_t (*get_enabled_state)(void* self, bool* enabled);
    // Takes no proxy type, unlike the app's `get_proxy`.
    std::uint32_t (*get_proxy)(void* self, proxy_set* out);
    std::uint32_t (*get_proxy_type)(void* self, std::int32_t* type);
};

// The pattern for the recorders below: each override does nothing but note its own name.
// `override` ties it to the header, so a changed parameter list fails to compile, while a changed
// order compiles and is left for the slot tests to find.
class base_interface_recorder final : public IDaloBaseInterface {
public:
    void* GetInterface(const GUID* /*iid*/) override { return record.hit<void*>("GetInterface"); }
    call_record record;
};

class plugin_host_recorder final : public IPluginHost {
public:
    void* GetHostObjectA() override { return record.hit<void*>("GetHostObjectA"); }
    void* GetHostObjectB() override { return record.hit<void*>("GetHostObjectB"); }
    call_record record;
};

// Unlike the other recorders, this one writes to a record owned by the test. The destructor is one
// of the slots checked, and its entry has to be readable after the object is gone.
class serv_plugin_recorder final : public IServPlugin {
public:
    explicit serv_plugin_recorder(call_record& record) noexcept : record_(record) {}
    ~serv_plugin_recorder() override { record_.hit("destructor"); }
    // A copy would share the record and add a "destructor" entry of its own when it died.
    serv_plugin_recorder(const serv_plugin_recorder&) = delete;
    serv_plugin_recorder& operator=(const serv_plugin_recorder&) = delete;

    void* GetInterface(const GUID* /*iid*/) override { return record_.hit<void*>("GetInterface"); }
    std::uint32_t Init(IPluginHost* /*host*/) override {
        return record_.hit<std::uint32_t>("Init");
    }
    void UnInit() override { record_.hit("UnInit"); }
    std::uint32_t Reserved1() override { return record_.hit<std::uint32_t>("Reserved1"); }
    void Reserved2() override { record_.hit("Reserved2"); }

private:
    // The record must outlive the recorder, since the destructor still writes to it. In the test
    // it is declared before the object's storage.
    call_record& record_;
};

// Instantiated once for each observer interface. As every function is marked `override`, this
// compiles only while both interfaces declare these same four operations.
template <typename Observer>
class observer_recorder final : public Observer {
public:
    void proxy_settings_changed() override { record.hit("proxy_settings_changed"); }
    void proxy_type_changed(std::int32_t /*type*/) override { record.hit("proxy_type_changed"); }
    void proxy_usage_state_changed(std::int32_t /*state*/) override {
        record.hit("proxy_usage_state_changed");
    }
    void proxy_changed(std::int32_t /*type*/, const proxy_set* /*set*/) override {
        record.hit("proxy_changed");
    }
    call_record record;
};

// Parameters are ignored and the results are the empty values from `hit`, so the test may pass
// null observers and made-up arguments.
class iclient_app_recorder final : public proxy_korvex::iclient_app {
public:
    bool add_observer(proxy_korvex::client_observer_app* /*o*/, std::uintptr_t /*c*/) override {
        return record.hit<bool>("add_observer");
    }
    bool rem_observer(proxy_korvex::client_observer_app* /*o*/, std::uintptr_t /*c*/) override {
        return record.hit<bool>("rem_observer");
    }
    std::uint32_t initialize_communication(const char* /*name*/) override {
        return record.hit<std::uint32_t>("initialize_communication");
    }
    std::uint32_t uninitialize_communication() override {
        return record.hit<std::uint32_t>("uninitialize_communication");
    }
    std::uint32_t get_enabled_state(bool* /*enabled*/) override {
        return record.hit<std::uint32_t>("get_enabled_state");
    }
    std::uint32_t set_enabled_state(bool /*enabled*/) override {
        return record.hit<std::uint32_t>("set_enabled_state");
    }
    std::uint32_t get_proxy(std::int32_t /*type*/, proxy_set* /*out*/) override {
        return record.hit<std::uint32_t>("get_proxy");
    }
    std::uint32_t set_proxy(const proxy_set* /*set*/) override {
        return record.hit<std::uint32_t>("set_proxy");
    }
    std::uint32_t get_proxy_type(std::int32_t* /*type*/) override {
        return record.hit<std::uint32_t>("get_proxy_type");
    }
    std::uint32_t set_proxy_type(std::int32_t /*type*/) override {
        return record.hit<std::uint32_t>("set_proxy_type");
    }
    call_record record;
};

// Kept apart from the app recorder because the observer type and the `get_proxy` parameters
// differ, and there are no setters to override.
class iclient_core_recorder final : public proxy_korvex::iclient_core {
public:
    bool add_observer(proxy_korvex::client_observer_core* /*o*/, std::uintptr_t /*c*/) override {
        return record.hit<bool>("add_observer");
    }
    bool rem_observer(proxy_korvex::client_observer_core* /*o*/, std::uintptr_t /*c*/) override {
        return record.hit<bool>("rem_observer");
    }
    std::uint32_t initialize_communication(const char* /*name*/) override {
        return record.hit<std::uint32_t>("initialize_communication");
    }
    std::uint32_t uninitialize_communication() override {
        return record.hit<std::uint32_t>("uninitialize_communication");
    }
    std::uint32_t get_enabled_state(bool* /*enabled*/) override {
        return record.hit<std::uint32_t>("get_enabled_state");
    }
    std::uint32_t get_proxy(proxy_set* /*out*/) override {
        return record.hit<std::uint32_t>("get_proxy");
    }
    std::uint32_t get_proxy_type(std::int32_t* /*type*/) override {
        return record.hit<std::uint32_t>("get_proxy_type");
    }
    call_record record;
};

TEST(InterfaceSlots, FrameInterfaces) {
    base_interface_recorder base;
    // The pointer is converted to the interface type first, as a host would hold it, so `slots_of`
    // reads the vtable pointer that belongs to that interface.
    IDaloBaseInterface* base_view = &base;
    const auto& b = slots_of<base_interface_slots>(base_view);
    expect_slots(base.record, "IDaloBaseInterface",
                 {{"GetInterface", [&] { b.GetInterface(base_view, nullptr); }}});

    plugin_host_recorder host;
    IPluginHost* host_view = &host;
    const auto& h = slots_of<plugin_host_slots>(host_view);
    expect_slots(host.record, "IPluginHost",
                 {{"GetHostObjectA", [&] { h.GetHostObjectA(host_view); }},
                  {"GetHostObjectB", [&] { h.GetHostObjectB(host_view); }}});
}

TEST(InterfaceSlots, ServPlugin) {
    call_record record;
    // Raw storage, because the object's life is ended through a slot. An ordinary local would be
    // destroyed a second time at the end of the scope.
    alignas(serv_plugin_recorder) unsigned char storage[sizeof(serv_plugin_recorder)];
    IServPlugin* view = new (storage) serv_plugin_recorder(record);
    // `s` refers to the vtable and not into `storage`, so ending the object does not disturb the
    // view.
    const auto& s = slots_of<serv_plugin_slots>(view);
    // The destructor comes last: after it the object is gone.
    expect_slots(record, "IServPlugin",
                 {{"GetInterface", [&] { s.GetInterface(view, nullptr); }},
                  {"Init", [&] { s.Init(view, nullptr); }},
                  {"UnInit", [&] { s.UnInit(view); }},
                  {"Reserved1", [&] { s.Reserved1(view); }},
                  {"Reserved2", [&] { s.Reserved2(view); }},
                  {"destructor", [&] { s.destructor(view); }}});
}

// `Observer` cannot be deduced from the name, so callers must state it. The name serves only to
// tell the two interfaces apart in a failure message.
template <typename Observer>
void expect_observer_slots(const char* name) {
    observer_recorder<Observer> observer;
    Observer* view = &observer;
    const auto& o = slots_of<observer_slots>(view);
    // This `record` is a proxy setting used as an argument; the record of calls is
    // `observer.record`. The same two names meet in the client tests.
    const proxy_set record{};
    expect_slots(observer.record, name,
                 {{"proxy_settings_changed", [&] { o.proxy_settings_changed(view); }},
                  {"proxy_type_changed", [&] { o.proxy_type_changed(view, 1); }},
                  {"proxy_usage_state_changed", [&] { o.proxy_usage_state_changed(view, 1); }},
                  {"proxy_changed", [&] { o.proxy_changed(view, 1, &record); }}});
}

TEST(InterfaceSlots, Observers) {
    expect_observer_slots<proxy_korvex::client_observer_app>("client_observer_app");
    expect_observer_slots<proxy_korvex::client_observer_core>("client_observer_core");
}

TEST(InterfaceSlots, ClientApp) {
    iclient_app_recorder client;
    proxy_korvex::iclient_app* view = &client;
    const auto& c = slots_of<iclient_app_slots>(view);
    // These locals give the pointer parameters a real address to point to. The recorder never
    // writes through them, so they keep their initial values.
    bool enabled = false;
    std::int32_t type = 0;
    proxy_set record{};
    expect_slots(client.record, "iclient_app",
                 {{"add_observer", [&] { c.add_observer(view, nullptr, 1); }},
                  {"rem_observer", [&] { c.rem_observer(view, nullptr, 1); }},
                  {"initialize_communication", [&] { c.initialize_communication(view, "x"); }},
                  {"uninitialize_communication", [&] { c.uninitialize_communication(view); }},
                  {"get_enabled_state", [&] { c.get_enabled_state(view, &enabled); }},
                  {"set_enabled_state", [&] { c.set_enabled_state(view, true); }},
                  {"get_proxy", [&] { c.get_proxy(view, 0, &record); }},
                  {"set_proxy", [&] { c.set_proxy(view, &record); }},
                  {"get_proxy_type", [&] { c.get_proxy_type(view, &type); }},
                  {"set_proxy_type", [&] { c.set_proxy_type(view, 1); }}});
}

TEST(InterfaceSlots, ClientCore) {
    iclient_core_recorder client;
    proxy_korvex::iclient_core* view = &client;
    // Uses the seven-entry core view; with the app view the last two calls would pick entries in
    // the wrong places.
    const auto& c = slots_of<iclient_core_slots>(view);
    bool enabled = false;
    std::int32_t type = 0;
    proxy_set record{};
    expect_slots(client.record, "iclient_core",
                 {{"add_observer", [&] { c.add_observer(view, nullptr, 1); }},
                  {"rem_observer", [&] { c.rem_observer(view, nullptr, 1); }},
                  {"initialize_communication", [&] { c.initialize_communication(view, "x"); }},
                  {"uninitialize_communication", [&] { c.uninitialize_communication(view); }},
                  {"get_enabled_state", [&] { c.get_enabled_state(view, &enabled); }},
                  {"get_proxy", [&] { c.get_proxy(view, &record); }},
                  {"get_proxy_type", [&] { c.get_proxy_type(view, &type); }}});
}

// Bus interfaces --------------------------------------------------------------

struct bus_entry_slots {
    // The result is an `IDaloBaseInterface`, so whatever comes back is called through the
    // one-entry table of `base_interface_slots`.
    IDaloBaseInterface* (*GetComponent)(void* self, std::int32_t index);
};

struct bus_slots {
    korvex::bus_api* (*api)(void* self);
};

// Unlike a swap of two entries with equal signatures, swapping these two would also pass a number
// where a name pointer is expected, so a caller on the old order could crash and not merely get a
// wrong answer.
struct bus_api_slots {
    korvex::message* (*create_message)(void* self, std::int32_t flags);
    korvex::channel* (*get_channel)(void* self, const char* name);
};

struct channel_slots {
    std::int32_t (*post)(void* self, korvex::message* m);
    // `reply` is a pointer to a pointer, through which the callee can hand a message back; the
    // return value is a separate 32-bit number.
    std::int32_t (*send)(void* self, korvex::message* m, korvex::message** reply,
                         std::uint32_t timeout);
    korvex::subscription* (*subscribe)(void* self);
    void (*unsubscribe)(void* self, korvex::subscription* s);
};

struct subscription_slots {
    // The member has the same name as the type it returns, which is why the type is written with
    // its namespace here and in the recorder.
    korvex::channel* (*channel)(void* self);
    std::int32_t (*set_callback)(void* self, korvex::callback cb, void* context,
                                 std::int32_t flags);
};

// Getters and setters alternate for three kinds of value, in slots 0 to 5, followed by
// `has_property` in slot 6. The last three, slots 7 to 9, share one signature, so a swapped
// `add_ref` and `release` would compile unnoticed and turn each taken reference into a dropped
// one.
struct message_slots {
    std::int64_t (*get_int)(void* self, const char* name);
    void (*set_int)(void* self, const char* name, std::int64_t value);
    const char* (*get_string)(void* self, const char* name);
    void (*set_string)(void* self, const char* name, const char* value);
    const wchar_t* (*get_wstring)(void* self, const char* name);
    void (*set_wstring)(void* self, const char* name, const wchar_t* value);
    bool (*has_property)(void* self, const char* name, std::int32_t kind);
    void (*prepare)(void* self);
    void (*add_ref)(void* self);
    void (*release)(void* self);
};

// `GetComponent` returns null here, so the objects of the bus cannot be reached one from another;
// `BusWayIn` builds a separate recorder for each step.
class bus_entry_recorder final : public korvex::bus_entry {
public:
    IDaloBaseInterface* GetComponent(std::int32_t /*index*/) override {
        return record.hit<IDaloBaseInterface*>("GetComponent");
    }
    call_record record;
};

class bus_recorder final : public korvex::bus {
public:
    korvex::bus_api* api() override { return record.hit<korvex::bus_api*>("api"); }
    call_record record;
};

class bus_api_recorder final : public korvex::bus_api {
public:
    korvex::message* create_message(std::int32_t /*flags*/) override {
        return record.hit<korvex::message*>("create_message");
    }
    korvex::channel* get_channel(const char* /*name*/) override {
        return record.hit<korvex::channel*>("get_channel");
    }
    call_record record;
};

class channel_recorder final : public korvex::channel {
public:
    std::int32_t post(korvex::message* /*m*/) override { return record.hit<std::int32_t>("post"); }
    std::int32_t send(korvex::message* /*m*/, korvex::message** /*reply*/,
                      std::uint32_t /*timeout*/) override {
        return record.hit<std::int32_t>("send");
    }
    korvex::subscription* subscribe() override {
        return record.hit<korvex::subscription*>("subscribe");
    }
    void unsubscribe(korvex::subscription* /*s*/) override { record.hit("unsubscribe"); }
    call_record record;
};

// The callback is neither stored nor called; only the fact that the slot was reached is noted.
class subscription_recorder final : public korvex::subscription {
public:
    korvex::channel* channel() override { return record.hit<korvex::channel*>("channel"); }
    std::int32_t set_callback(korvex::callback /*cb*/, void* /*context*/,
                              std::int32_t /*flags*/) override {
        return record.hit<std::int32_t>("set_callback");
    }
    call_record record;
};

// `add_ref` and `release` count nothing here. The recorder is an ordinary local of the test, so
// calling `release` through its slot does not end its life.
class message_recorder final : public korvex::message {
public:
    std::int64_t get_int(const char* /*name*/) override {
        return record.hit<std::int64_t>("get_int");
    }
    void set_int(const char* /*name*/, std::int64_t /*value*/) override { record.hit("set_int"); }
    const char* get_string(const char* /*name*/) override {
        return record.hit<const char*>("get_string");
    }
    void set_string(const char* /*name*/, const char* /*value*/) override {
        record.hit("set_string");
    }
    const wchar_t* get_wstring(const char* /*name*/) override {
        return record.hit<const wchar_t*>("get_wstring");
    }
    void set_wstring(const char* /*name*/, const wchar_t* /*value*/) override {
        record.hit("set_wstring");
    }
    bool has_property(const char* /*name*/, std::int32_t /*kind*/) override {
        return record.hit<bool>("has_property");
    }
    void prepare() override { record.hit("prepare"); }
    void add_ref() override { record.hit("add_ref"); }
    void release() override { record.hit("release"); }
    call_record record;
};

// Follows the order in which a client gets to the bus: the entry object, then the bus, then its
// API. Every step has its own recorder and record, so a wrong slot in one does not affect the
// checks of the next.
TEST(InterfaceSlots, BusWayIn) {
    bus_entry_recorder entry;
    korvex::bus_entry* entry_view = &entry;
    const auto& e = slots_of<bus_entry_slots>(entry_view);
    expect_slots(entry.record, "entry object",
                 {{"GetComponent", [&] { e.GetComponent(entry_view, 0); }}});

    // The component object is an IDaloBaseInterface (FrameInterfaces).
    bus_recorder bus;
    korvex::bus* bus_view = &bus;
    const auto& b = slots_of<bus_slots>(bus_view);
    expect_slots(bus.record, "bus", {{"api", [&] { b.api(bus_view); }}});

    bus_api_recorder api;
    korvex::bus_api* api_view = &api;
    const auto& a = slots_of<bus_api_slots>(api_view);
    expect_slots(api.record, "bus_api",
                 {{"create_message", [&] { a.create_message(api_view, 0); }},
                  {"get_channel", [&] { a.get_channel(api_view, "x"); }}});
}

TEST(InterfaceSlots, ChannelAndSubscription) {
    channel_recorder channel;
    korvex::channel* channel_view = &channel;
    const auto& c = slots_of<channel_slots>(channel_view);
    // Gives `send` a valid place for a reply. It stays null, since the recorder ignores the
    // parameter.
    korvex::message* reply = nullptr;
    expect_slots(channel.record, "channel",
                 {{"post", [&] { c.post(channel_view, nullptr); }},
                  {"send", [&] { c.send(channel_view, nullptr, &reply, 100); }},
                  {"subscribe", [&] { c.subscribe(channel_view); }},
                  {"unsubscribe", [&] { c.unsubscribe(channel_view, nullptr); }}});

    subscription_recorder subscription;
    korvex::subscription* subscription_view = &subscription;
    const auto& s = slots_of<subscription_slots>(subscription_view);
    expect_slots(
        subscription.record, "subscription",
        {{"channel", [&] { s.channel(subscription_view); }},
         {"set_callback", [&] { s.set_callback(subscription_view, nullptr, nullptr, 0); }}});
}

TEST(InterfaceSlots, Message) {
    message_recorder message;
    korvex::message* view = &message;
    // All ten entries are called below. For the last three the recorded name is the only evidence
    // of order, as they take the same single argument.
    const auto& m = slots_of<message_slots>(view);
    expect_slots(message.record, "message",
                 {{"get_int", [&] { m.get_int(view, "x"); }},
                  {"set_int", [&] { m.set_int(view, "x", 1); }},
                  {"get_string", [&] { m.get_string(view, "x"); }},
                  {"set_string", [&] { m.set_string(view, "x", "y"); }},
                  {"get_wstring", [&] { m.get_wstring(view, "x"); }},
                  {"set_wstring", [&] { m.set_wstring(view, "x", L"y"); }},
                  {"has_property", [&] { m.has_property(view, "x", 1); }},
                  {"prepare", [&] { m.prepare(view); }},
                  {"add_ref", [&] { m.add_ref(view); }},
                  {"release", [&] { m.release(view); }}});
}

} // namespace
