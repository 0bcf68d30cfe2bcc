#pragma once

// small_flat_map: a map kept as an array sorted by key, for a handful of
// small, trivially copyable keys and values.
//
// The first InlineCapacity entries live inside the object. Beyond that the
// entries move to one heap block, which the map keeps and reuses until it is
// destroyed: a map whose size goes up and down within what it has already
// held never allocates. Growing is the only step that allocates; it either
// succeeds or throws std::bad_alloc and leaves the map as it was. Lookup is a
// binary search; insertion and removal shift the later entries by one place.
//
// Not thread-safe: the owner serialises every call. Neither copyable nor
// movable (the entries may live inside the object).

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <type_traits>

namespace proxy_korvex::infra {

template <typename Key, typename Value, std::size_t InlineCapacity>
class small_flat_map {
    static_assert(std::is_trivially_copyable_v<Key> && std::is_trivially_copyable_v<Value>);
    static_assert(InlineCapacity > 0);

public:
    struct entry {
        Key key;
        Value value;
    };

    static constexpr std::size_t inline_capacity = InlineCapacity;

    small_flat_map() noexcept = default;
    small_flat_map(const small_flat_map&) = delete;
    small_flat_map& operator=(const small_flat_map&) = delete;

    [[nodiscard]] std::size_t size() const noexcept { return size_; }
    [[nodiscard]] std::size_t capacity() const noexcept { return capacity_; }
    [[nodiscard]] bool empty() const noexcept { return size_ == 0; }

    [[nodiscard]] const entry* begin() const noexcept { return data_; }
    [[nodiscard]] const entry* end() const noexcept { return data_ + size_; }

    // The value stored under `key`, or null.
    [[nodiscard]] Value* find(const Key& key) noexcept {
        entry* const place = lower_bound(key);
        return place != data_ + size_ && place->key == key ? &place->value : nullptr;
    }
    [[nodiscard]] const Value* find(const Key& key) const noexcept {
        return const_cast<small_flat_map*>(this)->find(key);
    }

    // Makes room for `count` entries in all. Throws std::bad_alloc and leaves
    // the map unchanged when the room cannot be had.
    void reserve(std::size_t count) {
        if (count <= capacity_)
            return;
        auto block = std::make_unique<entry[]>(count);
        std::copy(data_, data_ + size_, block.get());
        heap_ = std::move(block);
        data_ = heap_.get();
        capacity_ = count;
    }

    // Adds (key, value); `key` must not be present. Grows when full, with the
    // guarantee of reserve().
    Value& insert(const Key& key, const Value& value) {
        if (size_ == capacity_)
            reserve(std::max(capacity_ * 2, size_ + 1));
        return insert_within_capacity(key, value);
    }

    // Adds (key, value) without growing: size() < capacity() is the caller's
    // promise, and `key` must not be present. Cannot fail.
    Value& insert_within_capacity(const Key& key, const Value& value) noexcept {
        entry* const place = lower_bound(key);
        std::copy_backward(place, data_ + size_, data_ + size_ + 1);
        *place = entry{key, value};
        ++size_;
        return place->value;
    }

    // Removes the entry of `key`; false when there is none. Keeps the storage.
    bool erase(const Key& key) noexcept {
        entry* const place = lower_bound(key);
        if (place == data_ + size_ || !(place->key == key))
            return false;
        std::copy(place + 1, data_ + size_, place);
        --size_;
        return true;
    }

private:
    [[nodiscard]] entry* lower_bound(const Key& key) noexcept {
        return std::lower_bound(data_, data_ + size_, key,
                                [](const entry& e, const Key& k) { return e.key < k; });
    }

    std::array<entry, InlineCapacity> inline_{};
    std::unique_ptr<entry[]> heap_;
    entry* data_ = inline_.data();
    std::size_t size_ = 0;
    std::size_t capacity_ = InlineCapacity;
};

} // namespace proxy_korvex::infra
