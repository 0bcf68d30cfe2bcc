#pragma once

// subscription_binding: one subscription of a client to its channel, the
// context that the bus hands back with each of its deliveries, and the
// record of whether that subscription still delivers.
//
// Life of a record. A client makes it before subscribing and adopts it once
// the subscription exists. From then on it is counted: one reference for
// the subscription itself, one for each delivery of it in progress (from
// the bus's call of the callback until the callback returns), and one while
// an end handed to a library_frame is pending. The last reference frees the
// record and gives up the record's reference on its client.
//
// Ending. end() closes the subscription at once: from then on no delivery
// of it starts a fan-out, on any thread, whatever the client does next
// (bind again, say); a fan-out already running on another thread finishes
// (the client stops only the walks of the ending thread). Unsubscribing,
// which makes the bus wait for the subscription's deliveries on other
// threads, waits for the end of the calling thread's outermost
// library_frame, and then:
// - on a thread that the host called in on (the outermost frame is no
//   delivery), it happens there and then; when the host's call returns, the
//   subscription is gone and none of its deliveries still runs;
// - on a thread that is inside a delivery, it happens only once no other
//   thread is inside a delivery of this subscription any more, by whichever
//   thread leaves last. A delivery never waits for another delivery, since
//   that one may be waiting for this thread (for a lock of an observer's, or
//   to end a subscription that this thread is delivering).
// Exactly one thread unsubscribes (the one that claims the end).
//
// Threading: open(), end() and the delivery holds may run on any thread at
// once; the fields below the counters are written before the record is
// handed to the bus and only read afterwards.

#include "infra/library_frame.h"
#include "korvex/korvex.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace proxy_korvex {

class subscription_binding {
public:
    // Gives up one reference on the record's owner, once the record is gone.
    using owner_release = void (*)(void* owner) noexcept;

    subscription_binding(korvex::channel& channel, void* owner,
                         owner_release release_owner) noexcept;
    subscription_binding(const subscription_binding&) = delete;
    subscription_binding& operator=(const subscription_binding&) = delete;

    // Holds the record for one delivery, so that it outlives the callback.
    class [[nodiscard]] delivery_hold {
    public:
        explicit delivery_hold(subscription_binding& record) noexcept;
        ~delivery_hold();
        delivery_hold(const delivery_hold&) = delete;
        delivery_hold& operator=(const delivery_hold&) = delete;

    private:
        subscription_binding& record_;
    };

    // A delivery of the subscription may start a fan-out.
    [[nodiscard]] bool open() const noexcept {
        return state_.load(std::memory_order_acquire) == state::open;
    }

    // Stops delivery now and unsubscribes as described above. Once only;
    // the caller lets go of the record.
    void end() noexcept;

    // For a client destroyed directly rather than through its references:
    // unsubscribes now, waiting for every delivery on other threads, frees
    // the record and leaves its owner alone. Not from inside a delivery.
    void end_at_once() noexcept;

    [[nodiscard]] void* owner() const noexcept { return owner_; }

    korvex::subscription* subscription = nullptr;
    // The channel the subscription was made on (borrowed), for a
    // subscription that no longer names its channel when it ends.
    korvex::channel* const subscribed_on;

private:
    enum class state : std::uint8_t { open, ended, claimed };

    struct record_work : infra::deferred_work {
        subscription_binding* record = nullptr;
    };

    ~subscription_binding() = default;

    static void run_end(infra::deferred_work& work) noexcept;
    static void run_unsubscribe(infra::deferred_work& work) noexcept;

    void retain() noexcept;
    void release() noexcept;
    // True for the one caller that moves an ended record on to unsubscribing.
    [[nodiscard]] bool claim() noexcept;
    void unsubscribe() noexcept;

    void* const owner_;
    owner_release release_owner_;
    std::atomic<std::int32_t> references_{1};
    // Every delivery reads the state under its client's observer_lock and
    // moves the count outside it, on whichever thread delivers: a cache
    // line's worth of bytes apart, never on the count's line, the holds of
    // the threads waiting for the lock do not take the state's line from the
    // thread that holds it. The bytes are padding, so that the record keeps
    // the default alignment and is allocated and freed by the plain new and
    // delete, as every other block of the library is.
    [[maybe_unused]] std::byte apart_from_the_count_[64]{};
    std::atomic<state> state_{state::open};
    record_work ending_;
    record_work unsubscribing_;

    // Frees a record that was never adopted (its subscribe failed).
    friend struct unadopted_record_deleter;
};

// For the record between its making and its adoption.
struct unadopted_record_deleter {
    void operator()(subscription_binding* record) const noexcept { delete record; }
};

} // namespace proxy_korvex
