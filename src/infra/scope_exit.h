#pragma once

// Runs a callable when the scope ends unless release() was called: undoes a
// set-up that fails half-way.

#include <utility>

namespace proxy_korvex::infra {

template <typename Function>
class [[nodiscard]] scope_exit {
public:
    explicit scope_exit(Function function) noexcept : function_(std::move(function)) {}
    ~scope_exit() {
        if (armed_)
            function_();
    }
    scope_exit(const scope_exit&) = delete;
    scope_exit& operator=(const scope_exit&) = delete;

    void release() noexcept { armed_ = false; }

private:
    Function function_;
    bool armed_ = true;
};

} // namespace proxy_korvex::infra
