#pragma once

// An IPluginHost whose two host objects can be taken away, and which counts
// how often each was asked for.

#include <proxy_korvex/serv_plugin.h>

namespace pk_test {

class fake_host final : public IPluginHost {
public:
    void* GetHostObjectA() override {
        ++calls_a;
        return object_a;
    }
    void* GetHostObjectB() override {
        ++calls_b;
        return object_b;
    }

    int token_a = 0;
    int token_b = 0;
    void* object_a = &token_a;
    void* object_b = &token_b;
    int calls_a = 0;
    int calls_b = 0;
};

} // namespace pk_test
