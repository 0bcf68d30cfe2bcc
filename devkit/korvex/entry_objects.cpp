// The way in: DaloGetInterface gives the entry object, whose component 0
// offers the bus for iid_bus. The variant builds break one link of this
// chain each, for the binding's failure cases:
//   KORVEX_VARIANT_NO_EXPORT       no DaloGetInterface export at all;
//   KORVEX_VARIANT_NULL_ENTRY      DaloGetInterface gives null, whatever it is
//                                  asked for;
//   KORVEX_VARIANT_NULL_COMPONENT  GetComponent gives null;
//   KORVEX_VARIANT_NO_BUS          the component does not offer iid_bus.

#include "entry_objects.h"

#include "bus_core.h"
#include "faults.h"
#include "journal.h"

#include "korvex/korvex_entry.h"

namespace korvex_devkit {
namespace {

// The links that a variant breaks. Each object keeps what it would hand out
// in every build, so the variants differ only in these two answers.
#if defined(KORVEX_VARIANT_NULL_COMPONENT)
constexpr bool entry_gives_component = false;
#else
constexpr bool entry_gives_component = true;
#endif
#if defined(KORVEX_VARIANT_NO_BUS)
constexpr bool component_offers_bus = false;
#else
constexpr bool component_offers_bus = true;
#endif

class bus_api_impl final : public korvex::bus_api {
public:
    korvex::message* create_message(std::int32_t flags) override {
        the_counters().count(korvex_call_create_message);
        if (the_faults().take(korvex_step_create_message_null))
            return nullptr;
        return devkit_message::create(korvex_origin_create_message, flags);
    }

    korvex::channel* get_channel(const char* name) override {
        the_counters().count(korvex_call_get_channel);
        if (the_faults().take(korvex_step_get_channel_null))
            return nullptr;
        return bus_core::instance().channel(name);
    }
};

class bus_impl final : public korvex::bus {
public:
    korvex::bus_api* api() override {
        the_counters().count(korvex_call_api);
        return &api_;
    }

private:
    bus_api_impl api_;
};

class component_impl final : public IDaloBaseInterface {
public:
    explicit component_impl(korvex::bus& bus) noexcept : bus_(bus) {}

    void* GetInterface(const GUID* iid) override {
        the_counters().count(korvex_call_component_get_interface);
        if (!component_offers_bus || iid == nullptr || !dalo::same_iid(*iid, korvex::iid_bus))
            return nullptr;
        return &bus_;
    }

private:
    korvex::bus& bus_;
};

class entry_impl final : public korvex::bus_entry {
public:
    explicit entry_impl(IDaloBaseInterface& component) noexcept : component_(component) {}

    IDaloBaseInterface* GetComponent(std::int32_t index) override {
        the_counters().count(korvex_call_get_component);
        return entry_gives_component && index == 0 ? &component_ : nullptr;
    }

private:
    IDaloBaseInterface& component_;
};

bus_impl the_bus;
component_impl the_component(the_bus);
entry_impl the_entry(the_component);

} // namespace

korvex::bus* bus_object() noexcept {
    return &the_bus;
}

void* entry_object(const GUID* iid) noexcept {
    the_counters().count(korvex_call_dalo_get_interface);
#if defined(KORVEX_VARIANT_NULL_ENTRY)
    static_cast<void>(iid);
    return nullptr;
#else
    if (iid == nullptr || !dalo::same_iid(*iid, korvex::iid_bus_entry))
        return nullptr;
    return static_cast<korvex::bus_entry*>(&the_entry);
#endif
}

} // namespace korvex_devkit

#if !defined(KORVEX_VARIANT_NO_EXPORT)
extern "C" void* DaloGetInterface(const GUID* iid) {
    return korvex_devkit::entry_object(iid);
}
#endif
