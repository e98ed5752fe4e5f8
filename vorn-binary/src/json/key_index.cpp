// The trie of a large object's keys; see key_index.hpp. Metered code flushes at every
// call, inlined or not, so the steps of an insertion between two inline keys (the
// usual case) are written out in `insert`, and a key's symbols are read by a macro;
// only keys held outside their text call.
#include "json/key_index.hpp"

#include <cstring>

#include "runtime/alloc.hpp"

namespace vorn::json {

// The symbol of a key at `position`: 1 plus the high or the low half of byte
// position / 2, or 0 past the key's end.
#define VORN_KEY_SYMBOL(key, position)                                                                  \
    (((position) >> 1) < (key).size                                                                     \
         ? ((static_cast<std::uint32_t>((key).bytes[(position) >> 1]) >> ((~(position) & 1) << 2)) & 15) + 1 \
         : 0)

// The position a node branches on, from its byte and half.
#define VORN_NODE_POSITION(node) (2 * (node).byte + ((node).shift == 0 ? 1u : 0u))

// A text's bytes and size, read from its words: inline, the bytes are the words
// themselves and the size is in the last byte; outside, the words are capacity,
// pointer and size.
#define VORN_KEY_BYTES(text)                                                                              \
    (((text).words_[2] >> 63) != 0                                                                        \
         ? KeyBytes{reinterpret_cast<const unsigned char *>((text).words_), ((text).words_[2] >> 56) & 0x7f} \
         : KeyBytes{reinterpret_cast<const unsigned char *>((text).words_[1]), (text).words_[2]})

namespace {

// The position of the first symbol that differs between two keys whose first
// differing byte is `at` with the bits `difference` set.
inline std::uint64_t symbol_position(std::uint64_t at, unsigned difference) {
    return 2 * at + ((difference & 0xf0) != 0 ? 0 : 1);
}

}  // namespace

// Eight bytes at a time over the bytes both keys have; past them the shorter key
// reads 0, which differs from every symbol of the longer one.
std::uint64_t KeyIndex::first_difference(const Text &left, const Text &right) {
    const KeyBytes a = VORN_KEY_BYTES(left);
    const KeyBytes b = VORN_KEY_BYTES(right);
    const std::size_t common = a.size < b.size ? a.size : b.size;
    std::size_t at = 0;
    for (; at + 8 <= common; at += 8) {
        std::uint64_t x, y;
        std::memcpy(&x, a.bytes + at, 8);
        std::memcpy(&y, b.bytes + at, 8);
        if (x != y) {
            unsigned shift = static_cast<unsigned>(__builtin_ctzll(x ^ y)) & ~7u;
            return symbol_position(at + shift / 8, static_cast<unsigned>((x ^ y) >> shift) & 0xff);
        }
    }
    for (; at < common; ++at) {
        if (a.bytes[at] != b.bytes[at]) return symbol_position(at, a.bytes[at] ^ b.bytes[at]);
    }
    return a.size == b.size ? same : 2 * common;
}

// The first 16 bytes of a text, zero-padded, and its size: an inline text holds them
// in its first words; a text outside is longer than that.
#define VORN_KEY_HEAD(text, head)                                                             \
    do {                                                                                      \
        if (((text).words_[2] >> 63) != 0) {                                                  \
            (head).words[0] = (text).words_[0];                                               \
            (head).words[1] = (text).words_[1];                                               \
            (head).size = static_cast<std::uint32_t>(((text).words_[2] >> 56) & 0x7f);        \
        } else {                                                                              \
            std::memcpy((head).words, reinterpret_cast<const void *>((text).words_[1]), 16);  \
            (head).size = static_cast<std::uint32_t>((text).words_[2]);                       \
        }                                                                                     \
    } while (false)

// Where two keys depart, from their heads: exact when they differ within the shorter
// head, or when one key is no longer than 16 bytes; `past_heads` when both are longer
// and agree on those 16. Past the shorter size both heads hold 0, so a differing byte
// beyond it means only that the sizes differ. With the bytes of a word swapped, its
// leading zero bits count whole symbols, high halves first, up to the first that differs.
#define VORN_HEADS_DEPART(a, b, departs)                                                              \
    do {                                                                                             \
        const std::uint64_t common_ = 2 * std::uint64_t{(a).size < (b).size ? (a).size : (b).size}; \
        std::uint64_t x_ = (a).words[0] ^ (b).words[0];                                              \
        std::uint64_t from_ = 0;                                                                     \
        if (x_ == 0) {                                                                               \
            x_ = (a).words[1] ^ (b).words[1];                                                        \
            from_ = 16;                                                                              \
        }                                                                                            \
        if (x_ != 0) {                                                                               \
            const std::uint64_t at_ = from_ + (static_cast<std::uint64_t>(__builtin_clzll(__builtin_bswap64(x_))) >> 2); \
            (departs) = at_ < common_ ? at_ : common_;                                               \
        } else if (common_ <= 32) {                                                                  \
            (departs) = (a).size == (b).size ? same : common_;                                       \
        } else {                                                                                     \
            (departs) = past_heads;                                                                  \
        }                                                                                            \
    } while (false)

// Down the key's symbols to a leaf, or to a node with no child for the key's symbol
// there; every key below agrees with the key at the positions passed, so one key
// below (the leaf, or the node's representative) tells where the key departs from
// all of them: within their first 16 bytes from the heads, past them from the keys.
// A repeated key departs nowhere. A new key goes in as the missing child when it
// departs at that node's position, else in a new node above the first node on its
// path that branches later (or above the leaf).
std::uint32_t KeyIndex::insert(const Member *members, const Text &key, std::uint32_t offset, std::uint32_t from) {
    const std::uint32_t leaf = offset | leaf_flag;
    // The key's bytes and head in one test of where it is held; an inline key is
    // short, only one held outside can be too long.
    KeyBytes probe;
    Head probe_head;
    if ((key.words_[2] >> 63) != 0) {
        probe = KeyBytes{reinterpret_cast<const unsigned char *>(key.words_), (key.words_[2] >> 56) & 0x7f};
        probe_head.words[0] = key.words_[0];
        probe_head.words[1] = key.words_[1];
    } else {
        probe = KeyBytes{reinterpret_cast<const unsigned char *>(key.words_[1]), key.words_[2]};
        if (probe.size >= max_key_size) rt::capacity_overflow();
        std::memcpy(probe_head.words, probe.bytes, 16);
    }
    probe_head.size = static_cast<std::uint32_t>(probe.size);
    if (root_ == none) {
        root_ = leaf;
        size_ = 1;
        return absent;
    }
    IndexNode *const nodes = pool_.ptr;
    std::uint32_t at = root_;
    std::uint32_t start = none;
    // While keys keep missing the finger (no order to follow), it is tried only on
    // every eighth key; a run misses it once where it moves to a new node. The last
    // new key is a leaf of the finger node, so where the key departs from it tells at
    // once whether the key is that one, departs from it below the finger (a new node
    // above its leaf) or at the finger (the key's child there), with no descent.
    if (finger_ != none && (finger_misses_ < 2 || (size_ & 7) == 0)) {
        std::uint64_t along;
        VORN_HEADS_DEPART(probe_head, last_head_, along);
        if (along == past_heads) along = first_difference(key, members[last_leaf_].key_text);
        if (along >= finger_position_) {
            finger_misses_ = 0;
            if (along == same) return last_leaf_;
            if (along > finger_position_) {
                const Head last_head = last_head_;
                const std::uint32_t last = last_leaf_;
                ++size_;
                last_head_ = probe_head;
                last_leaf_ = offset;
                finger_ = insert_above(finger_, probe, probe_head, last_head, static_cast<std::uint32_t>(along), leaf,
                                       members[last].key_text);
                finger_position_ = static_cast<std::uint32_t>(along);
                return absent;
            }
            IndexNode &finger = nodes[finger_];
            std::uint32_t *child = &finger.children[VORN_KEY_SYMBOL(probe, finger_position_)];
            if (*child == none) {
                *child = leaf;
                ++size_;
                last_head_ = probe_head;
                last_leaf_ = offset;
                return absent;
            }
            at = *child;
            start = finger_;
        } else {
            if (++finger_misses_ == 2) grouping_ = true;
        }
    }
    // A leaf and `none` both carry the leaf flag, the sign bit: the loop tests the sign,
    // and a descent that meets `none` stops at the node whose child slot held it. A
    // node's symbol 0 (the key's end) is its first child, the others follow it.
    // A node that the key's descent reached before (`from`) is still on its path if the
    // key agrees with the node's representative up to its position: nodes are never
    // taken out, only put in above or below. Then the descent goes on from there.
    from &= ~leaf_flag;
    if (start == none && from != (none & ~leaf_flag)) {
        const IndexNode &reached = nodes[from];
        const Head reached_head{{reached.head[0], reached.head[1]}, reached.head_size};
        std::uint64_t along;
        VORN_HEADS_DEPART(probe_head, reached_head, along);
        if (along == past_heads) along = first_difference(key, members[reached.representative].key_text);
        if (along >= VORN_NODE_POSITION(reached)) {
            at = from;
            start = from;
        }
    }
    const std::size_t probe_size = probe.size;
    IndexNode *inner = nullptr;
    std::uint32_t inner_at = none;
    std::uint32_t *slot = nullptr;
    while (static_cast<std::int32_t>(at) >= 0) {
        ++levels_;
        inner_at = at;
        inner = nodes + at;
        // The children run into the node's second cache line.
        __builtin_prefetch(reinterpret_cast<const char *>(inner) + 64);
        slot = inner->children;
        const std::size_t byte = inner->byte;
        if (byte < probe_size) slot = (slot + 1) + ((std::size_t{probe.bytes[byte]} >> std::size_t{inner->shift}) & 15);
        at = *slot;
    }
    IndexNode *const stopped = at == none ? inner : nullptr;
    std::uint32_t other;
    Head other_head;
    if (stopped != nullptr) {
        other = stopped->representative;
        other_head.words[0] = stopped->head[0];
        other_head.words[1] = stopped->head[1];
        other_head.size = stopped->head_size;
    } else {
        other = at & ~leaf_flag;
        VORN_KEY_HEAD(members[other].key_text, other_head);
    }
    const Text &other_key = members[other].key_text;
    std::uint64_t departs;
    VORN_HEADS_DEPART(probe_head, other_head, departs);
    if (departs == past_heads) departs = first_difference(key, other_key);
    if (departs == same) return other;
    ++size_;
    last_head_ = probe_head;
    last_leaf_ = offset;
    if (stopped != nullptr) {
        const std::uint32_t position = VORN_NODE_POSITION(*stopped);
        if (position == departs) {
            *slot = leaf;
            finger_ = inner_at;
            finger_position_ = position;
            return absent;
        }
    }
    finger_ = insert_above(start, probe, probe_head, other_head, static_cast<std::uint32_t>(departs), leaf, other_key);
    finger_position_ = static_cast<std::uint32_t>(departs);
    return absent;
}

// Every round takes each unfinished descent one node further; a descent that
// reaches a leaf or a missing child ends there, its node kept with the leaf flag.
// The loops walk by pointer: metered code charges for indexed addresses.
void KeyIndex::prefetch_paths(const Member *members, std::uint32_t count, std::uint32_t *stops) const {
    std::uint32_t *const stops_end = stops + count;
    if ((root_ & leaf_flag) != 0) {
        for (std::uint32_t *stop = stops; stop != stops_end; ++stop) *stop = none;
        return;
    }
    const IndexNode *const nodes = pool_.ptr;
    const unsigned char *bytes[group_limit];
    std::size_t sizes[group_limit];
    {
        const unsigned char **key = bytes;
        std::size_t *size = sizes;
        for (std::uint32_t *stop = stops; stop != stops_end; ++stop, ++members, ++key, ++size) {
            const KeyBytes held = VORN_KEY_BYTES(members->key_text);
            *key = held.bytes;
            *size = held.size;
            *stop = root_;
        }
    }
    for (std::uint32_t walking = count; walking != 0;) {
        const unsigned char *const *key = bytes;
        const std::size_t *size = sizes;
        for (std::uint32_t *stop = stops; stop != stops_end; ++stop, ++key, ++size) {
            const std::uint32_t at = *stop;
            if (static_cast<std::int32_t>(at) < 0) continue;
            const IndexNode *inner = nodes + at;
            const std::uint32_t *slot = inner->children;
            const std::size_t byte = inner->byte;
            if (byte < *size) slot = (slot + 1) + ((std::size_t{(*key)[byte]} >> std::size_t{inner->shift}) & 15);
            const std::uint32_t next = *slot;
            if (static_cast<std::int32_t>(next) < 0) {
                *stop = at | leaf_flag;
                --walking;
                continue;
            }
            const char *ahead = reinterpret_cast<const char *>(nodes + next);
            __builtin_prefetch(ahead);
            __builtin_prefetch(ahead + 64);
            *stop = next;
        }
    }
}

// A new node at `position` between the key's path and the first node on it that
// branches later (or the leaf it ends at), holding that one and the new leaf. The
// keys below that node all share the other key's symbol at `position`, read from
// its head when it lies there.
std::uint32_t KeyIndex::insert_above(std::uint32_t start, const KeyBytes &key, const Head &key_head,
                                     const Head &other_head, std::uint32_t position, std::uint32_t leaf,
                                     const Text &other_key) {
    if (pool_.length == pool_.capacity) pool_.reserve(1);  // before links into the pool are taken
    if (pool_.length >= max_members) rt::capacity_overflow();
    std::uint32_t *link = &root_;
    if (start != none) {
        IndexNode &from = pool_.ptr[start];
        link = &from.children[VORN_KEY_SYMBOL(key, VORN_NODE_POSITION(from))];
    }
    for (;;) {
        std::uint32_t below = *link;
        if ((below & leaf_flag) != 0) break;
        IndexNode &inner = pool_.ptr[below];
        const std::uint32_t at = VORN_NODE_POSITION(inner);
        if (at > position) break;
        link = &inner.children[VORN_KEY_SYMBOL(key, at)];
    }
    const KeyBytes other = other_head.size <= 16 || position < 32
                               ? KeyBytes{reinterpret_cast<const unsigned char *>(other_head.words),
                                          other_head.size < 16 ? other_head.size : 16}
                               : VORN_KEY_BYTES(other_key);
    auto made = static_cast<std::uint32_t>(pool_.length++);
    IndexNode &fresh = pool_.ptr[made];
    fresh.head[0] = key_head.words[0];
    fresh.head[1] = key_head.words[1];
    fresh.head_size = static_cast<std::uint8_t>(key_head.size < 17 ? key_head.size : 17);
    fresh.byte = position >> 1;
    fresh.shift = (position & 1) == 0 ? 4 : 0;
    fresh.representative = leaf & ~leaf_flag;
    std::memset(static_cast<void *>(fresh.children), 0xff, sizeof fresh.children);
    fresh.children[VORN_KEY_SYMBOL(key, position)] = leaf;
    fresh.children[VORN_KEY_SYMBOL(other, position)] = *link;
    *link = made;
    return made;
}

// In key order: the children of each node by symbol, depth first, a leaf listed where
// it is met, a node entered at once with its parent held on a stack with the symbol to
// go on from (node << 5 | symbol). The walk touches only the nodes; the members, which
// lie anywhere on the stack, are then copied in that order with the loads of those a
// few places ahead started early.
void KeyIndex::gather(const Member *members, Member *out) const {
    if ((root_ & leaf_flag) != 0) {
        std::memcpy(static_cast<void *>(out), static_cast<const void *>(members + (root_ & ~leaf_flag)), sizeof(Member));
        return;
    }
    // The list of members runs on past them with zeros, so that the copy can start
    // the load of the member a fixed distance ahead without testing for the end.
    constexpr std::size_t ahead = 16;
    rt::List<std::uint32_t> order = rt::List<std::uint32_t>::with_capacity(std::size_t{size_} + ahead);
    rt::List<std::uint64_t> pending = rt::List<std::uint64_t>::with_capacity(64);
    const IndexNode *const nodes = pool_.ptr;
    std::uint32_t *listed = order.ptr;
    std::uint32_t at = root_;
    const std::uint32_t *child = nodes[at].children;
    const std::uint32_t *children_end = child + IndexNode::symbols;
    for (;;) {
        for (; child != children_end; ++child) {
            const std::uint32_t word = *child;
            if ((word & leaf_flag) == 0) break;
            if (word != none) *listed++ = word & ~leaf_flag;
        }
        if (child != children_end) {
            if (pending.length == pending.capacity) pending.reserve(1);
            const auto symbol = static_cast<std::uint64_t>(child - nodes[at].children);
            pending.ptr[pending.length++] = static_cast<std::uint64_t>(at) << 5 | (symbol + 1);
            at = *child;
        } else if (pending.length != 0) {
            const std::uint64_t parent = pending.ptr[--pending.length];
            at = static_cast<std::uint32_t>(parent >> 5);
            child = nodes[at].children + (parent & 31);
            children_end = nodes[at].children + IndexNode::symbols;
            continue;
        } else {
            break;
        }
        child = nodes[at].children;
        children_end = child + IndexNode::symbols;
    }
    const std::uint32_t *const listed_end = listed;
    std::memset(listed, 0, ahead * sizeof *listed);
    for (const std::uint32_t *next = order.ptr; next != listed_end; ++next) {
        __builtin_prefetch(members + next[ahead]);
        std::memcpy(static_cast<void *>(out++), static_cast<const void *>(members + *next), sizeof(Member));
    }
}

void KeyIndex::cut_back() {
    // The outermost index gives its storage back as soon as it is done with it, so the
    // nodes of a large object are not held while the rest of the text is read.
    if (base_ == 0) {
        pool_.release();
    } else {
        pool_.length = base_;
    }
    root_ = none;
    size_ = 0;
    finger_ = none;
    levels_ = 0;
}

#undef VORN_HEADS_DEPART
#undef VORN_NODE_POSITION
#undef VORN_KEY_HEAD
#undef VORN_KEY_BYTES
#undef VORN_KEY_SYMBOL

}  // namespace vorn::json
