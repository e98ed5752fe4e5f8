// The B+ tree of a large object's keys; see key_index.hpp. Metered code flushes at
// every call, so the steps of an insertion that meets the finger leaf (the usual
// case for keys arriving in order either way) are written out in `insert`, and keys
// are compared on their first words in place; only keys that agree there call.
#include "json/key_index.hpp"

#include <cstring>

#include "runtime/alloc.hpp"

namespace vorn::json {

// Orders of an entry's key and a probe's words (k) and text, written as macros so
// that the loops below call nothing unless the first 16 bytes of both keys agree.
// The probe's words are passed as a local, which stays in registers across the call.
#define VORN_ENTRY_BEFORE(members, entry, k, text) \
    ((entry).words != (k) ? (entry).words < (k) : long_order((members), (entry), (text)) < 0)
#define VORN_KEY_BEFORE(members, k, text, entry) \
    ((entry).words != (k) ? (k) < (entry).words : long_order((members), (entry), (text)) > 0)

int KeyIndex::long_order(const Member *members, const IndexEntry &entry, const Text &key) {
    return Text::compare(members[entry.member].key_text, key);
}

std::uint32_t KeyIndex::new_node(bool leaf) {
    if (pool_.length == pool_.capacity) pool_.reserve(1);
    auto index = static_cast<std::uint32_t>(pool_.length++);
    IndexNode &made = pool_.ptr[index];
    made.count = 0;
    made.first = 0;
    made.leaf = leaf ? 1 : 0;
    made.next = none;
    return index;
}

// Puts the entry at `position` of a node that is not full, moving the shorter part
// of the entries towards its side; when that side has no room, the entries are
// first moved to the middle of the array.
bool KeyIndex::place(IndexNode &target, std::uint32_t position, const IndexEntry &entry) {
    std::uint32_t count = target.count;
    if (count == IndexNode::capacity) return false;
    std::uint32_t first = target.first;
    bool front = position * 2 <= count;
    if (front ? first == 0 : first + count == IndexNode::capacity) {
        std::uint32_t centred = (IndexNode::capacity - count + (front ? 1 : 0)) / 2;
        std::memmove(static_cast<void *>(target.entries + centred), static_cast<const void *>(target.entries + first),
                     count * sizeof(IndexEntry));
        first = centred;
    }
    IndexEntry *entries = target.entries + first;
    if (front) {
        std::memmove(static_cast<void *>(entries - 1), static_cast<const void *>(entries), position * sizeof(IndexEntry));
        --first;
        target.entries[first + position] = entry;
    } else {
        std::memmove(static_cast<void *>(entries + position + 1), static_cast<const void *>(entries + position),
                     (count - position) * sizeof(IndexEntry));
        entries[position] = entry;
    }
    target.first = first;
    target.count = count + 1;
    return true;
}

// From the root to the leaf whose range holds the key, recording the path; the leaf's
// bounds are worked out from it when the finger is next tried.
void KeyIndex::descend(const Member *members, const Probe &key) {
    const unsigned __int128 k = key.words;
    const Text &text = *key.text;
    std::uint32_t at = root_;
    for (std::uint32_t level = 0; level < depth_; ++level) {
        const IndexNode &inner = node(at);
        const IndexEntry *entries = inner.entries + inner.first;
        // The last child whose separator is no greater than the key (child 0 has none).
        std::uint32_t first = 1, count = inner.count - 1;
        while (count > 0) {
            std::uint32_t half = count / 2;
            if (!VORN_KEY_BEFORE(members, k, text, entries[first + half])) {
                first += half + 1;
                count -= half + 1;
            } else {
                count = half;
            }
        }
        std::uint32_t child = first - 1;
        path_node_[level] = at;
        path_child_[level] = child;
        at = entries[child].child;
    }
    path_node_[depth_] = at;
    finger_valid_ = true;
    bounds_known_ = false;
}

// The key range of the finger leaf: the nearest separators on either side along its
// path, the deepest first. The inner nodes on the path are as the descent left them:
// only a split changes them, and a split drops the finger.
void KeyIndex::find_bounds() {
    low_.present = false;
    high_.present = false;
    for (std::uint32_t level = depth_; level > 0; --level) {
        const IndexNode &inner = node(path_node_[level - 1]);
        const IndexEntry *entries = inner.entries + inner.first;
        std::uint32_t child = path_child_[level - 1];
        if (!low_.present && child != 0) low_ = {entries[child], true};
        if (!high_.present && child + 1 < inner.count) high_ = {entries[child + 1], true};
    }
    bounds_known_ = true;
}

// The leaf that the key's range falls in is the finger leaf when the bounds of the
// last descent hold it, found by a descent otherwise. There the key is found, or goes
// in at its place: keys after the last or before the first of the finger leaf, as
// runs in order bring them, are placed after one comparison, and keys right after
// the one placed last after two. While keys keep missing
// the finger (no order to follow), it is tried only on every eighth key, and a leaf
// reached by a descent is searched without the tests at its ends.
std::uint32_t KeyIndex::insert(const Member *members, const Text &key, std::uint32_t offset) {
    const std::uint64_t *words = key.words_;
    std::uint64_t first_words[2];
    if ((words[2] >> 63) != 0) {
        first_words[0] = words[0];
        first_words[1] = words[1];
    } else {
        std::memcpy(first_words, reinterpret_cast<const void *>(words[1]), sizeof first_words);  // over 16 bytes
    }
    const unsigned __int128 k =
        static_cast<unsigned __int128>(__builtin_bswap64(first_words[0])) << 64 | __builtin_bswap64(first_words[1]);
    bool at_finger = true;
    bool run = false;
    if (root_ == none) {
        root_ = new_node(true);
        first_leaf_ = root_;
        depth_ = 0;
        path_node_[0] = root_;
        low_.present = false;
        high_.present = false;
        bounds_known_ = true;
        finger_valid_ = true;
    } else {
        // A finger lost to a split is no miss: the run that caused the split goes on.
        bool try_finger = finger_valid_ && (finger_hit_ || (size_ & 7) == 0);
        if (try_finger && !bounds_known_) find_bounds();
        at_finger = try_finger && !(low_.present && VORN_KEY_BEFORE(members, k, key, low_.entry)) &&
                    !(high_.present && !VORN_KEY_BEFORE(members, k, key, high_.entry));
        if (try_finger) finger_hit_ = at_finger;
        if (!at_finger) descend(members, Probe{k, &key});
    }
    IndexNode &leaf = node(path_node_[depth_]);
    const IndexEntry *entries = leaf.entries + leaf.first;
    std::uint32_t count = leaf.count;
    std::uint32_t position;
    if (at_finger && (count == 0 || VORN_ENTRY_BEFORE(members, entries[count - 1], k, key))) {
        position = count;
    } else if (at_finger && VORN_KEY_BEFORE(members, k, key, entries[0])) {
        position = 0;
    } else if (at_finger && last_position_ + 1 < count &&
               VORN_ENTRY_BEFORE(members, entries[last_position_], k, key) &&
               VORN_KEY_BEFORE(members, k, key, entries[last_position_ + 1])) {
        // Just after the key placed last: a run going in between keys already there.
        position = last_position_ + 1;
        run = true;
    } else {
        // The first entry not before the key.
        std::uint32_t first = 0, span = count;
        while (span > 0) {
            std::uint32_t half = span / 2;
            if (VORN_ENTRY_BEFORE(members, entries[first + half], k, key)) {
                first += half + 1;
                span -= half + 1;
            } else {
                span = half;
            }
        }
        position = first;
        if (position < count) {
            const IndexEntry &found = entries[position];
            if (found.words == k && long_order(members, found, key) == 0) return found.member;
        }
    }
    IndexEntry entry{k, offset, none};
    ++size_;
    last_position_ = position;
    if (!place(leaf, position, entry)) split_and_insert(depth_, position, entry, run);
    return absent;
}

// Puts `entry` at `position` of the full node at `level` of the finger path by
// splitting it: an entry after the last starts the new right node alone, one before
// the first (leaves only) leaves the old node holding it alone at its end, one that
// continues a run (leaves only) ends the old node, others split the node in halves
// placed in the middle of their arrays. The new node's
// least key goes up into the parent, which may split in turn; a split root gets a
// new root above it.
void KeyIndex::split_and_insert(std::uint32_t level, std::uint32_t position, const IndexEntry &entry, bool run) {
    constexpr std::uint32_t capacity = IndexNode::capacity;
    finger_valid_ = false;
    IndexEntry carried = entry;
    IndexEntry joined[capacity + 1];
    for (;;) {
        std::uint32_t full = path_node_[level];
        bool leaf = node(full).leaf != 0;
        {
            // A full node's entries fill its array.
            const IndexEntry *old = node(full).entries;
            std::memcpy(static_cast<void *>(joined), static_cast<const void *>(old), position * sizeof(IndexEntry));
            joined[position] = carried;
            std::memcpy(static_cast<void *>(joined + position + 1), static_cast<const void *>(old + position),
                        (capacity - position) * sizeof(IndexEntry));
        }
        std::uint32_t keep, left_first, right_first;
        if (position == capacity) {
            keep = capacity;
            left_first = 0;
            right_first = 0;
        } else if (position == 0 && leaf) {
            keep = 1;
            left_first = capacity - 1;
            right_first = 0;
        } else if (run && leaf) {
            // A run going in between older keys goes on at the end of the left node.
            keep = position + 1;
            left_first = 0;
            right_first = (capacity - (capacity + 1 - keep)) / 2;
        } else {
            keep = (capacity + 1) / 2;
            left_first = (capacity - keep) / 2;
            right_first = (capacity - (capacity + 1 - keep)) / 2;
        }
        std::uint32_t right = new_node(leaf);  // may move the pool: nodes are found again below
        IndexNode &left_node = node(full);
        IndexNode &right_node = node(right);
        std::memcpy(static_cast<void *>(left_node.entries + left_first), static_cast<const void *>(joined),
                    keep * sizeof(IndexEntry));
        left_node.first = left_first;
        left_node.count = keep;
        std::memcpy(static_cast<void *>(right_node.entries + right_first), static_cast<const void *>(joined + keep),
                    (capacity + 1 - keep) * sizeof(IndexEntry));
        right_node.first = right_first;
        right_node.count = capacity + 1 - keep;
        if (leaf) {
            right_node.next = left_node.next;
            left_node.next = right;
        }
        IndexEntry separator = joined[keep];
        separator.child = right;
        if (level == 0) {
            if (depth_ == max_depth) rt::capacity_overflow();  // not reached below 2^32 keys
            std::uint32_t root = new_node(false);
            IndexNode &top = node(root);
            top.entries[0] = IndexEntry{};
            top.entries[0].child = full;
            top.entries[1] = separator;
            top.count = 2;
            root_ = root;
            ++depth_;
            return;
        }
        --level;
        position = path_child_[level] + 1;
        if (place(node(path_node_[level]), position, separator)) return;
        carried = separator;
    }
}

void KeyIndex::gather(const Member *members, Member *out) const {
    for (std::uint32_t at = first_leaf_; at != none; at = node(at).next) {
        const IndexNode &leaf = node(at);
        const IndexEntry *entries = leaf.entries + leaf.first;
        for (std::uint32_t i = 0; i < leaf.count; ++i) {
            std::memcpy(static_cast<void *>(out++), static_cast<const void *>(members + entries[i].member),
                        sizeof(Member));
        }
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
    first_leaf_ = none;
    depth_ = 0;
    size_ = 0;
    finger_valid_ = false;
}

#undef VORN_KEY_BEFORE
#undef VORN_ENTRY_BEFORE

}  // namespace vorn::json
