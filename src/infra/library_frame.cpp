#include "infra/library_frame.h"

namespace proxy_korvex::infra {

// The thread's frames. Plain values, so that the runtime has nothing to
// destroy when a thread ends.
struct library_frame::thread_frames {
    library_frame* outermost = nullptr;
    std::uint32_t depth = 0;
    std::uint32_t deliveries = 0;
};

thread_local library_frame::thread_frames library_frame::of_thread;

library_frame::library_frame(kind what) noexcept : frames_(of_thread), kind_(what) {
    if (frames_.depth++ == 0)
        frames_.outermost = this;
    if (kind_ == kind::delivery)
        ++frames_.deliveries;
}

library_frame::~library_frame() {
    // Still counted while the work runs: what it defers joins this pass, and
    // the checks above see the thread as it was inside this frame.
    if (frames_.outermost == this)
        run_deferred();
    if (kind_ == kind::delivery)
        --frames_.deliveries;
    if (--frames_.depth == 0)
        frames_.outermost = nullptr;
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
    library_frame* const outermost = of_thread.outermost;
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
    return of_thread.outermost != nullptr && of_thread.outermost->kind_ == kind::delivery;
}

bool library_frame::in_delivery() noexcept {
    return of_thread.deliveries != 0;
}

bool library_frame::active() noexcept {
    return of_thread.depth != 0;
}

} // namespace proxy_korvex::infra
