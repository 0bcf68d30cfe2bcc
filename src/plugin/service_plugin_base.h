#pragma once

// Default implementation of the host's plug-in contract. It keeps the host
// binding and owns none of it: the host and its two objects stay the host's.

#include <proxy_korvex/interface_ids.h>
#include <proxy_korvex/result_codes.h>
#include <proxy_korvex/serv_plugin.h>

#include <cstdint>

namespace dalo::framework {

template <int Version>
class servplugin : public IServPlugin {
public:
    servplugin() noexcept = default;
    servplugin(const servplugin&) = delete;
    servplugin& operator=(const servplugin&) = delete;
#if defined(__GNUC__) && !defined(__clang__)
// GCC 12 takes the deleting destructor of this second base for a delete at
// an offset into the object; the object is always deleted whole through its
// virtual destructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wfree-nonheap-object"
#endif
    ~servplugin() override = default;
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

    void* GetInterface(const GUID* iid) override {
        if (iid == nullptr)
            return nullptr;
        if (same_iid(*iid, proxy_korvex::iid_base_a) || same_iid(*iid, proxy_korvex::iid_base_b))
            return static_cast<IServPlugin*>(this);
        return nullptr;
    }

    // A null host is no failure: the plug-in stays unbound. Missing host
    // objects undo the whole binding.
    std::uint32_t Init(IPluginHost* new_host) override {
        if (new_host == nullptr)
            return proxy_korvex::error_success;
        host = new_host;
        host_object_b = host->GetHostObjectB();
        if (host_object_b != nullptr) {
            host_object_a = host->GetHostObjectA();
            if (host_object_a != nullptr)
                return proxy_korvex::error_success;
        }
        UnbindHost();
        return proxy_korvex::error_invalid_parameter;
    }

    void UnInit() override {
        UnbindHost();
    }
    // Slots of the host's IServPlugin vtable that nothing calls; they keep
    // the destructor's slot where hosts expect it.
    std::uint32_t Reserved1() override {
        return proxy_korvex::error_success;
    }
    void Reserved2() override {}

protected:
    void UnbindHost() noexcept {
        host = nullptr;
        host_object_a = nullptr;
        host_object_b = nullptr;
    }

    IPluginHost* host = nullptr;
    // Never read here: the host contract has the plug-in hold both objects
    // between Init and UnInit.
    void* host_object_a = nullptr;
    void* host_object_b = nullptr;
};

} // namespace dalo::framework
