#pragma once

// library_frame: a stretch of the calling thread inside this library, and
// the tear-down work that has to wait until the thread has left it.
//
// Every entry that can reach the bus or end an object opens a frame: the
// bus's delivery of a notification, each client operation that calls the
// bus, Init, UnInit and DaloDestroyObject. Frames nest; only the outermost
// one of a thread matters. Work handed to defer() runs, in the order it was
// handed over, when that outermost frame ends: by then every lock the
// library took on this thread has been given back and none of its objects
// is still being walked further up the stack, so the work may free them and
// may wait for other threads.
//
// Rules:
// - Open a frame as the first local of its entry, before any lock guard or
//   trace scope, so that it ends after them.
// - Work that runs from the outermost frame may defer more work; it runs in
//   the same pass.
// - outermost_is_delivery() tells the two ways a thread can be in the
//   library: inside a delivery of the bus, where it must never wait for
//   another delivery (that one may be waiting for it), or called by the host,
//   where it may.
// - A frame neither allocates nor throws, and is neither copyable nor
//   movable: it lives on its thread's stack.

#include <cstdint>

namespace proxy_korvex::infra {

// One piece of deferred work, embedded in the object it belongs to: handing
// it over allocates nothing. It may be handed over once at a time.
struct deferred_work {
    void (*run)(deferred_work& work) noexcept = nullptr;
    deferred_work* next = nullptr;
};

class library_frame {
public:
    enum class kind : std::uint8_t { call, delivery };

    explicit library_frame(kind what = kind::call) noexcept;
    ~library_frame();
    library_frame(const library_frame&) = delete;
    library_frame& operator=(const library_frame&) = delete;
    library_frame(library_frame&&) = delete;
    library_frame& operator=(library_frame&&) = delete;

    // Runs `work` when the thread's outermost frame ends, or at once when
    // the thread is in no frame.
    static void defer(deferred_work& work) noexcept;

    // The thread's outermost frame is a delivery of the bus.
    [[nodiscard]] static bool outermost_is_delivery() noexcept;
    // Some frame of the thread is a delivery of the bus: the bus's thread,
    // or the caller's with a bus that delivers inline, goes on running this
    // library's code after an observer that tore something down returned.
    [[nodiscard]] static bool in_delivery() noexcept;

    // The thread is inside some frame: the library's code is on its stack.
    [[nodiscard]] static bool active() noexcept;

private:
    struct thread_frames;
    static thread_local thread_frames of_thread;

    void run_deferred() noexcept;

    // The thread's frames, found once at construction: the destructor runs
    // on the same thread, and every look-up of a thread_local is a call
    // into the runtime in the g++ build.
    thread_frames& frames_;
    const kind kind_;
    deferred_work* first_ = nullptr;
    deferred_work* last_ = nullptr;
};

} // namespace proxy_korvex::infra
