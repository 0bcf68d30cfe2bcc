#include "client/subscription_binding.h"

namespace proxy_korvex {

subscription_binding::subscription_binding(korvex::channel& channel, void* owner,
                                           owner_release release_owner) noexcept
    : subscribed_on(&channel), owner_(owner), release_owner_(release_owner) {
    ending_.record = this;
    ending_.run = &run_end;
    unsubscribing_.record = this;
    unsubscribing_.run = &run_unsubscribe;
}

subscription_binding::delivery_hold::delivery_hold(subscription_binding& record) noexcept
    : record_(record) {
    record_.retain();
}

subscription_binding::delivery_hold::~delivery_hold() {
    record_.release();
}

void subscription_binding::retain() noexcept {
    references_.fetch_add(1, std::memory_order_relaxed);
}

void subscription_binding::release() noexcept {
    const std::int32_t before = references_.fetch_sub(1, std::memory_order_acq_rel);
    if (before == 1) {
        const owner_release release_owner = release_owner_;
        void* const owner = owner_;
        delete this;
        if (release_owner != nullptr)
            release_owner(owner);
        return;
    }
    // Only the subscription's own reference is left: nobody is inside a
    // delivery of it, so unsubscribing waits for nobody.
    if (before == 2 && state_.load(std::memory_order_acquire) == state::ended && claim())
        infra::library_frame::defer(unsubscribing_);
}

bool subscription_binding::claim() noexcept {
    state expected = state::ended;
    return state_.compare_exchange_strong(expected, state::claimed, std::memory_order_acq_rel);
}

void subscription_binding::end() noexcept {
    // The hold keeps the record until the frame has dealt with it.
    retain();
    state_.store(state::ended, std::memory_order_release);
    infra::library_frame::defer(ending_);
}

void subscription_binding::run_end(infra::deferred_work& work) noexcept {
    subscription_binding& record = *static_cast<record_work&>(work).record;
    // Called in by the host: the bus may wait here for the deliveries on
    // other threads, which no longer call any observer.
    if (!infra::library_frame::outermost_is_delivery() && record.claim()) {
        record.unsubscribe();
        record.release();
    }
    record.release();
}

void subscription_binding::run_unsubscribe(infra::deferred_work& work) noexcept {
    subscription_binding& record = *static_cast<record_work&>(work).record;
    record.unsubscribe();
    record.release();
}

void subscription_binding::unsubscribe() noexcept {
    // A subscription left running would deliver into a client that is gone:
    // when it no longer names its channel, end it on the one it was made on.
    korvex::channel* channel = subscription->channel();
    if (channel == nullptr)
        channel = subscribed_on;
    channel->unsubscribe(subscription);
}

void subscription_binding::end_at_once() noexcept {
    release_owner_ = nullptr;
    state_.store(state::claimed, std::memory_order_release);
    unsubscribe();
    release();
}

} // namespace proxy_korvex
