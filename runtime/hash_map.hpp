// A hash map from 32-bit integer keys to small trivially copyable values,
// hashed with SipHash-1-3 under a per-thread random key (random_state.hpp)
// taken at the first insertion: its probe work and iteration order differ
// between processes, its contents and memory use do not. Open addressing with
// linear probing over a power-of-two table that is taken on the first
// insertion and doubles at 7/8 load; there is no removal.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "runtime/alloc.hpp"
#include "runtime/random_state.hpp"
#include "runtime/siphash.hpp"

namespace vorn::rt {

template <typename K, typename V>
class HashMap {
    static_assert(std::is_integral_v<K> && sizeof(K) == 4, "keys are hashed as four bytes");
    static_assert(std::is_trivially_copyable_v<V> && std::is_trivially_default_constructible_v<V>);

  public:
    // Every map takes the thread's next key when it is made (so each map of a
    // thread has its own key), and no storage until the first insertion.
    HashMap() : key_(next_map_key()) {}
    HashMap(const HashMap &) = delete;
    HashMap &operator=(const HashMap &) = delete;
    ~HashMap() {
        if (bucket_count_ != 0) deallocate(slots_, bucket_count_ * sizeof(Slot), alignof(Slot));
    }

    std::size_t size() const { return length_; }
    bool empty() const { return length_ == 0; }

    // The value under `key`, or null.
    V *find(K key) {
        if (length_ == 0) return nullptr;
        const std::size_t mask = bucket_count_ - 1;
        std::uint64_t hash;
        VORN_SIPHASH13_U32(hash, key_, static_cast<std::uint32_t>(key));
        std::size_t at = static_cast<std::size_t>(hash) & mask;
        while (slots_[at].used) {
            if (slots_[at].key == key) return &slots_[at].value;
            at = (at + 1) & mask;
        }
        return nullptr;
    }

    // The value under `key`, inserting `initial` first when the key is new. The key
    // is hashed once and the table probed once; only a growth probes again, in the
    // new table with the same hash. The probes and the hash are written out here
    // rather than shared: metered code flushes at every helper's return.
    V &get_or_insert(K key, V initial) {
        if (bucket_count_ == 0) grow();
        std::uint64_t full_hash;
        VORN_SIPHASH13_U32(full_hash, key_, static_cast<std::uint32_t>(key));
        const auto hash = static_cast<std::size_t>(full_hash);
        std::size_t mask = bucket_count_ - 1;
        std::size_t at = hash & mask;
        while (slots_[at].used) {
            if (slots_[at].key == key) return slots_[at].value;
            at = (at + 1) & mask;
        }
        // Small tables keep one bucket free so that every probe meets an empty slot.
        const std::size_t max_entries = bucket_count_ < 8 ? bucket_count_ - 1 : bucket_count_ / 8 * 7;
        if (length_ + 1 > max_entries) {
            grow();
            mask = bucket_count_ - 1;
            at = hash & mask;
            while (slots_[at].used) at = (at + 1) & mask;
        }
        Slot &slot = slots_[at];
        slot.used = true;
        slot.key = key;
        slot.value = initial;
        ++length_;
        return slot.value;
    }

    // Visits every entry as (key, value) in the table's own order.
    template <typename Visit>
    void for_each(Visit &&visit) const {
        for (std::size_t i = 0; i < bucket_count_; ++i) {
            if (slots_[i].used) visit(slots_[i].key, slots_[i].value);
        }
    }

    struct Slot {
        K key;
        V value;
        bool used;
    };

    // The table itself, in its own order, for a visit written as a loop
    // (a visitor is a call per entry, so a flush per entry in metered code):
    // the entries are the slots whose `used` is set. Plain fields, so the
    // loop reads them without a call.
    struct Slots {
        const Slot *ptr;
        std::size_t length;  // the bucket count
    };
    Slots slots() const { return {slots_, bucket_count_}; }

    // Buckets currently held; a function of the number of entries only.
    std::size_t bucket_count() const { return bucket_count_; }

  private:

    static constexpr std::size_t first_bucket_count = 4;

    // Later tables double the first and rehash every entry under the same key.
    void grow() {
        const std::size_t buckets = bucket_count_ == 0 ? first_bucket_count : bucket_count_ * 2;
        if (buckets > SIZE_MAX / 2 / sizeof(Slot)) capacity_overflow();
        auto *slots = static_cast<Slot *>(allocate_zeroed(buckets * sizeof(Slot), alignof(Slot)));
        const std::size_t mask = buckets - 1;
        for (std::size_t i = 0; i < bucket_count_; ++i) {
            if (!slots_[i].used) continue;
            std::uint64_t hash;
            VORN_SIPHASH13_U32(hash, key_, static_cast<std::uint32_t>(slots_[i].key));
            std::size_t at = static_cast<std::size_t>(hash) & mask;
            while (slots[at].used) at = (at + 1) & mask;
            slots[at] = slots_[i];
        }
        if (bucket_count_ != 0) deallocate(slots_, bucket_count_ * sizeof(Slot), alignof(Slot));
        slots_ = slots;
        bucket_count_ = buckets;
    }

    SipKey key_{0, 0};
    Slot *slots_ = nullptr;
    std::size_t bucket_count_ = 0;
    std::size_t length_ = 0;
};

}  // namespace vorn::rt
