#pragma once

// proxy_korvex.dll of the test program's folder, loaded as a host loads it
// (the devkit's plugin_library, which the sample host uses too), with every
// block that the DLL frees poisoned first (poisoned_frees.h), as
// loaded_library has it. It is the Windows plugin_entry.

#include "support/loaded_library.h"
#include "support/plugin_entry.h"
#include "support/poisoned_frees.h"

#include "loader/plugin_library.h"

#include <proxy_korvex/interface_ids.h>
#include <proxy_korvex/serv_plugin.h>

#include <gtest/gtest.h>

#include <windows.h>

#include <cstdint>
#include <memory>
#include <optional>

namespace pk_test {

class plugin_dll final : public plugin_entry {
public:
    // Throws std::runtime_error when the DLL or an export is missing, or the
    // DLL does not import msvcrt's free.
    plugin_dll()
        : library_(
              proxyhost::plugin_library::load_or_throw(program_folder() / L"proxy_korvex.dll")),
          poison_(std::in_place, library_->handle()) {}

    // DaloCreateObject with iid_base_a, expected to succeed.
    IServPlugin* create(const wchar_t* name) const override {
        void* out = nullptr;
        EXPECT_EQ(library_->create(name, &proxy_korvex::iid_base_a, &out), 0u);
        return static_cast<IServPlugin*>(out);
    }
    // DaloCreateObject as it is.
    std::uint32_t create(const wchar_t* name, const GUID* iid, void** out) const {
        return library_->create(name, iid, out);
    }
    void destroy(const wchar_t* name, void* plugin) const override {
        library_->destroy(name, plugin);
    }
    // Null once freed.
    HMODULE handle() const { return library_ != nullptr ? library_->handle() : nullptr; }

    // FreeLibrary now, as a host does after its last DaloDestroyObject,
    // rather than with the object: the patch goes first, since its slot is
    // in the image that may be unmapped next. Blocks the DLL frees from then
    // on are no longer filled. Nothing else of this object may be used after.
    void free_library() {
        poison_.reset();
        library_.reset();
    }

private:
    std::unique_ptr<proxyhost::plugin_library> library_;
    // After the library: the patch goes first, its slot is in the DLL's image.
    std::optional<poisoned_frees> poison_;
};

} // namespace pk_test
