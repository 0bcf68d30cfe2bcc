// The native entry: the library is linked into the program, so its two
// exports are plain functions, and an entry loads nothing. The library's
// state (its module reference, the logging binding) lives as long as the
// program; each run of plug-ins still ends with its last DaloDestroyObject.

#include "support/plugin_entry.h"

#include <proxy_korvex/exports.h>
#include <proxy_korvex/interface_ids.h>

#include <gtest/gtest.h>

#include <memory>

namespace pk_test {
namespace {

class linked_entry final : public plugin_entry {
public:
    IServPlugin* create(const wchar_t* name) const override {
        void* out = nullptr;
        EXPECT_EQ(DaloCreateObject(name, &proxy_korvex::iid_base_a, &out), 0u);
        return static_cast<IServPlugin*>(out);
    }
    void destroy(const wchar_t* name, void* plugin) const override {
        DaloDestroyObject(name, plugin);
    }
};

} // namespace

std::unique_ptr<plugin_entry> open_plugin_entry() {
    return std::make_unique<linked_entry>();
}

} // namespace pk_test
