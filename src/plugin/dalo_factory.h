#pragma once

// The chain of plug-in factories behind DaloCreateObject and
// DaloDestroyObject.
//
// Each factory is a static object that links itself in while the library
// loads and unlinks itself while it unloads; the chain is never changed at
// any other time, so walking it takes no lock. A factory keeps at most one
// object of its class alive: every create under its name shares that object
// and counts, every destroy under its name uncounts, the last deletes it.

#include "infra/critical_section.h"
#include "infra/library_frame.h"
#include "infra/module_reference.h"

#include <proxy_korvex/interface_ids.h>
#include <proxy_korvex/result_codes.h>
#include <proxy_korvex/serv_plugin.h>

#include <atomic>
#include <cstdint>
#include <cwchar>
#include <new>

namespace dalo {

class daloFactoryBase {
public:
    daloFactoryBase(const daloFactoryBase&) = delete;
    daloFactoryBase& operator=(const daloFactoryBase&) = delete;

    // Unlinks this factory from the chain.
    virtual ~daloFactoryBase();
    virtual void* FindObject(const GUID* iid) = 0;
    virtual std::uint32_t CreateObject(const wchar_t* name, const GUID* iid, void** out) = 0;
    virtual void DestroyObject(const wchar_t* name, void* object) = 0;

protected:
    // Links this factory in at the front of the chain.
    daloFactoryBase() noexcept;

    std::uint32_t CreateOnNext(const wchar_t* name, const GUID* iid, void** out) {
        return next != nullptr ? next->CreateObject(name, iid, out) : proxy_korvex::error_not_found;
    }
    void DestroyOnNext(const wchar_t* name, void* object) {
        if (next != nullptr)
            next->DestroyObject(name, object);
    }
    void* FindOnNext(const GUID* iid) { return next != nullptr ? next->FindObject(iid) : nullptr; }

private:
    daloFactoryBase* next;
};

// The first factory of the chain; null while none is linked.
extern daloFactoryBase* factory_chain_head;

[[nodiscard]] inline bool accepted_create_iid(const GUID& iid) noexcept {
    return same_iid(iid, proxy_korvex::iid_base_a) || same_iid(iid, proxy_korvex::iid_base_b);
}

template <typename T>
class daloFactory final : public daloFactoryBase {
public:
    static constexpr std::size_t name_capacity = 1024;

    // An empty alias means none.
    daloFactory(const wchar_t* factory_name, const wchar_t* factory_alias) noexcept {
        copy_name(name, factory_name);
        copy_name(alias, factory_alias);
    }

    void* FindObject(const GUID* iid) override {
        if (T* object = instance.load(std::memory_order_acquire)) {
            if (void* view = as_plugin(object)->GetInterface(iid))
                return view;
        }
        return FindOnNext(iid);
    }

    std::uint32_t CreateObject(const wchar_t* requested, const GUID* iid, void** out) override {
        if (out == nullptr)
            return proxy_korvex::error_invalid_data;
        *out = nullptr;
        if (requested == nullptr || iid == nullptr || !accepted_create_iid(*iid))
            return proxy_korvex::error_invalid_data;
        if (!matches(requested))
            return CreateOnNext(requested, iid, out);

        // A new object holds the module; the hold is taken before the lock,
        // since the first one calls the loader.
        proxy_korvex::infra::module_reference::acquire();
        bool made = false;
        const std::uint32_t result = create_locked(iid, out, made);
        if (!made)
            proxy_korvex::infra::module_reference::release();
        return result;
    }

    void DestroyObject(const wchar_t* requested, void* object) override {
        if (object == nullptr || requested == nullptr || !matches(requested)) {
            DestroyOnNext(requested, object);
            return;
        }
        bool deleted = false;
        {
            // The plug-in is deleted under instance_lock; its client's end,
            // which may wait for deliveries on other threads, runs when this
            // frame ends, after that lock has been given back.
            const proxy_korvex::infra::library_frame frame;
            deleted = destroy_locked();
        }
        // Only once that end has run: nothing of the object is left.
        if (deleted)
            proxy_korvex::infra::module_reference::release();
    }

private:
    // Sets `made` when this call made the shared object.
    std::uint32_t create_locked(const GUID* iid, void** out, bool& made) {
        const proxy_korvex::winapi::critical_section::guard guard(instance_lock);
        if (ref_count == 0) {
            // A plug-in that cannot be built gives error_outofmemory, as an
            // object without the interface does below; the count stays at 0
            // so that the next create tries again.
            try {
                instance.store(new T(), std::memory_order_release);
            } catch (...) {
                return proxy_korvex::error_outofmemory;
            }
            made = true;
        }
        if (T* object = instance.load(std::memory_order_relaxed))
            *out = as_plugin(object)->GetInterface(iid);
        ++ref_count;
        return *out != nullptr ? proxy_korvex::error_success : proxy_korvex::error_outofmemory;
    }

    // True when this call deleted the shared object.
    bool destroy_locked() {
        const proxy_korvex::winapi::critical_section::guard guard(instance_lock);
        // An unmatched destroy must not drive the count below 0, or the next
        // create would skip building the object.
        if (ref_count <= 0)
            return false;
        --ref_count;
        if (ref_count != 0)
            return false;
        delete as_plugin(instance.exchange(nullptr, std::memory_order_acq_rel));
        return true;
    }

    static IServPlugin* as_plugin(T* object) noexcept { return static_cast<IServPlugin*>(object); }

    static void copy_name(wchar_t (&target)[name_capacity], const wchar_t* source) noexcept {
        // Cut to fit, as wcsncpy_s with _TRUNCATE would, with standard calls
        // only, which every build of the library has.
        std::size_t length = 0;
        if (source != nullptr) {
            length = ::wcsnlen(source, name_capacity - 1);
            std::wmemcpy(target, source, length);
        }
        target[length] = L'\0';
    }

    // Exact and case-sensitive, terminator included.
    bool matches(const wchar_t* requested) const noexcept {
        if (std::wcscmp(requested, name) == 0)
            return true;
        return alias[0] != L'\0' && std::wcscmp(requested, alias) == 0;
    }

    proxy_korvex::winapi::critical_section instance_lock;
    std::atomic<T*> instance{nullptr};
    std::int32_t ref_count PK_GUARDED_BY(instance_lock) = 0;
    wchar_t name[name_capacity];
    wchar_t alias[name_capacity];
};

} // namespace dalo
