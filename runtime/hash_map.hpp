// A hash map from 32-bit integer keys to small trivially copyable values,
// hashed with SipHash-1-3 under a per-thread random key (random_state.hpp):
// its probe work and iteration order differ between processes, its contents
// and memory use do not. Open addressing with linear probing over a
// power-of-two table that is taken on the first insertion and doubles at 7/8
// load; there is no removal.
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
    // Takes the thread's next key; no storage until the first insertion.
    HashMap() : key_(next_map_key()) {}
    HashMap(const HashMap &) = delete;
    HashMap &operator=(const HashMap &) = delete;
    ~HashMap() { deallocate(slots_, bucket_count_ * sizeof(Slot), alignof(Slot)); }

    std::size_t size() const { return length_; }
    bool empty() const { return length_ == 0; }

    // The value under `key`, or null.
    V *find(K key) {
        if (length_ == 0) return nullptr;
        Slot &slot = probe(slots_, bucket_count_, key);
        return slot.used ? &slot.value : nullptr;
    }

    // The value under `key`, inserting `initial` first when the key is new.
    V &get_or_insert(K key, V initial) {
        if (length_ != 0) {
            Slot &slot = probe(slots_, bucket_count_, key);
            if (slot.used) return slot.value;
        }
        if (needs_growth()) grow();
        Slot &slot = probe(slots_, bucket_count_, key);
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

    // Buckets currently held; a function of the number of entries only.
    std::size_t bucket_count() const { return bucket_count_; }

  private:
    struct Slot {
        K key;
        V value;
        bool used;
    };

    static constexpr std::size_t first_bucket_count = 4;

    std::size_t hash(K key) const {
        return static_cast<std::size_t>(siphash13_u32(key_, static_cast<std::uint32_t>(key)));
    }

    // The slot that holds `key`, or the empty slot where it belongs.
    Slot &probe(Slot *slots, std::size_t buckets, K key) const {
        std::size_t mask = buckets - 1;
        std::size_t at = hash(key) & mask;
        while (slots[at].used && slots[at].key != key) at = (at + 1) & mask;
        return slots[at];
    }

    // Small tables keep one bucket free so that every probe meets an empty slot.
    static std::size_t max_entries(std::size_t buckets) {
        if (buckets == 0) return 0;
        return buckets < 8 ? buckets - 1 : buckets / 8 * 7;
    }

    bool needs_growth() const { return length_ + 1 > max_entries(bucket_count_); }

    void grow() {
        std::size_t buckets = bucket_count_ == 0 ? first_bucket_count : bucket_count_ * 2;
        if (buckets > SIZE_MAX / 2 / sizeof(Slot)) capacity_overflow();
        auto *slots = static_cast<Slot *>(allocate_zeroed(buckets * sizeof(Slot), alignof(Slot)));
        for (std::size_t i = 0; i < bucket_count_; ++i) {
            if (slots_[i].used) probe(slots, buckets, slots_[i].key) = slots_[i];
        }
        deallocate(slots_, bucket_count_ * sizeof(Slot), alignof(Slot));
        slots_ = slots;
        bucket_count_ = buckets;
    }

    SipKey key_;
    Slot *slots_ = nullptr;
    std::size_t bucket_count_ = 0;
    std::size_t length_ = 0;
};

}  // namespace vorn::rt
