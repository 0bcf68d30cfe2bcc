#include "infra/library_frame.h"

#include "infra/this_module.h"

#include <windows.h>

namespace proxy_korvex::infra {

namespace {

// The thread's frames. Plain values, so that the runtime has nothing to
// destroy when a thread ends.
struct thread_frames {
    library_frame* outermost = nullptr;
    std::uint32_t depth = 0;
    std::uint32_t deliveries = 0;
};

thread_local thread_frames frames;

void pin_this_module() noexcept {
    HMODULE pinned = nullptr;
    ::GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                         reinterpret_cast<LPCWSTR>(logging::this_module()), &pinned);
}

} // namespace

library_frame::library_frame(kind what) noexcept : kind_(what) {
    if (frames.depth++ == 0)
        frames.outermost = this;
    if (kind_ == kind::delivery)
        ++frames.deliveries;
}

library_frame::~library_frame() {
    // Still counted while the work runs: what it defers joins this pass, and
    // the checks above see the thread as it was inside this frame.
    if (frames.outermost == this)
        run_deferred();
    if (kind_ == kind::delivery)
        --frames.deliveries;
    if (--frames.depth != 0)
        return;
    frames.outermost = nullptr;
    if (pin_)
        pin_this_module();
}

void library_frame::run_deferred() noexcept {
    while (first_ != nullptr) {
        deferred_work& work = *first_;
        first_ = work.next;
        if (first_ == nullptr)
            last_ = nullptr;
        work.next = nullptr;
        work.run(work);
    }
}

void library_frame::defer(deferred_work& work) noexcept {
    library_frame* const outermost = frames.outermost;
    if (outermost == nullptr) {
        work.run(work);
        return;
    }
    work.next = nullptr;
    if (outermost->last_ != nullptr)
        outermost->last_->next = &work;
    else
        outermost->first_ = &work;
    outermost->last_ = &work;
}

bool library_frame::outermost_is_delivery() noexcept {
    return frames.outermost != nullptr && frames.outermost->kind_ == kind::delivery;
}

bool library_frame::in_delivery() noexcept {
    return frames.deliveries != 0;
}

void library_frame::pin_module_on_exit() noexcept {
    if (frames.outermost != nullptr)
        frames.outermost->pin_ = true;
    else
        pin_this_module();
}

} // namespace proxy_korvex::infra
