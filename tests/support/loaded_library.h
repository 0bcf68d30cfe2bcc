#pragma once

// Loads a DLL for the duration of a test, the way a host would, and finds its
// exports by name with the type of a declared prototype.
//
// Every block that the loaded DLL frees is filled with a pattern first
// (poisoned_frees.h), so that a use after free in the DLL fails the test
// that causes it instead of passing on stale contents. A test that must see
// the DLL's frees as they are says why and asks for frees::as_they_are.

#include "support/poisoned_frees.h"

// The devkit's loader (proxy_korvex_devkit_loader), which the sample host
// and the benchmarks use too.
#include "loader/loaded_module.h"
#include "loader/program_folder.h"

#include <windows.h>

#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace pk_test {

// The folder of the running test program, where the build puts every DLL.
using proxyhost::program_folder;

class loaded_library {
public:
    enum class frees { poisoned, as_they_are };

    // Throws std::runtime_error when the DLL cannot be loaded, or when its
    // frees are to be poisoned and it does not import msvcrt's free.
    explicit loaded_library(const std::filesystem::path& path, frees how = frees::poisoned)
        : module_(path) {
        if (!module_)
            throw std::runtime_error("cannot load " + path.string());
        if (how == frees::poisoned)
            poison_ = std::make_unique<poisoned_frees>(module_.handle());
    }
    ~loaded_library() { unload(); }
    loaded_library(const loaded_library&) = delete;
    loaded_library& operator=(const loaded_library&) = delete;

    [[nodiscard]] HMODULE handle() const noexcept { return module_.handle(); }

    template <typename Function>
    [[nodiscard]] Function* get(const char* name) const {
        auto* address = module_.find<Function>(name);
        if (address == nullptr)
            throw std::runtime_error(std::string("missing export ") + name);
        return address;
    }

    // The patch goes first: its slot is in the DLL's image.
    void unload() noexcept {
        poison_.reset();
        module_.unload();
    }

private:
    proxyhost::loaded_module module_;
    std::unique_ptr<poisoned_frees> poison_;
};

} // namespace pk_test
