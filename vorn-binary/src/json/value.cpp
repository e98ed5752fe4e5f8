// Construction, moving and release of JSON values, and lookup in objects.
#include "json/value.hpp"

#include <cstring>
#include <new>
#include <utility>

#include "runtime/panic.hpp"
#include "vorn/module_abi.h"

namespace vorn::json {

// A value is a tag and a list-sized payload; members add their key's list header.
static_assert(sizeof(Value) == 32);
static_assert(sizeof(Member) == 56);
// The release walk frees storage of either kind of item with one alignment.
static_assert(alignof(Member) == alignof(Value));

int compare_keys(std::string_view left, std::string_view right) {
    std::size_t common = left.size() < right.size() ? left.size() : right.size();
    int order = common == 0 ? 0 : std::memcmp(left.data(), right.data(), common);
    if (order != 0) return order;
    if (left.size() == right.size()) return 0;
    return left.size() < right.size() ? -1 : 1;
}

const Value *Object::find(std::string_view key) const {
    std::size_t low = 0;
    std::size_t high = members_.size();
    while (low < high) {
        std::size_t middle = low + (high - low) / 2;
        int order = compare_keys(members_[middle].key(), key);
        if (order == 0) return &members_[middle].value();
        if (order < 0) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return nullptr;
}

Object Object::from_sorted(rt::List<Member> &&members) {
    Object object;
    object.members_ = std::move(members);
    return object;
}

Value Value::boolean(bool value) {
    Value made;
    made.kind_ = Kind::boolean;
    made.boolean_ = value;
    return made;
}

Value Value::unsigned_integer(std::uint64_t value) {
    Value made;
    made.kind_ = Kind::unsigned_integer;
    made.unsigned_ = value;
    return made;
}

Value Value::signed_integer(std::int64_t value) {
    Value made;
    made.kind_ = Kind::signed_integer;
    made.signed_ = value;
    return made;
}

Value Value::floating(double value) {
    Value made;
    made.kind_ = Kind::floating;
    made.floating_ = value;
    return made;
}

Value Value::string(Text &&text) {
    Value made;
    made.kind_ = Kind::string;
    ::new (&made.string_) Text(std::move(text));
    return made;
}

Value Value::array(rt::List<Value> &&elements) {
    Value made;
    made.kind_ = Kind::array;
    ::new (&made.array_) rt::List<Value>(std::move(elements));
    return made;
}

Value Value::object(Object &&members) {
    Value made;
    made.kind_ = Kind::object;
    ::new (&made.object_) Object(std::move(members));
    return made;
}

namespace {

// A container whose items are still being released: the items left, counted from
// the back, and the bytes of its storage.
struct PendingRelease {
    unsigned char *items;
    std::uint64_t left;
    std::size_t bytes;
    bool members;
};

// Deep enough for every text the reader accepts; a tree built deeper by hand goes on
// by recursion past this depth.
constexpr std::size_t release_depth = 128;

}  // namespace

// Releases a container's items and then its storage, and so the whole tree below it,
// in one walk over a stack of its own: in metered code every function on the way
// (the destructors of lists, members and texts, or a call per nested container)
// would be a flush, so the walk calls only the host's release. It calls that
// directly, as rt::deallocate would for the sizes it has tested to be nonzero:
// rt::deallocate is a function too, and so one more flush per block released.
void Value::release_tree(void *items, std::uint64_t count, std::size_t bytes, bool members) noexcept {
    PendingRelease pending[release_depth];
    pending[0] = {static_cast<unsigned char *>(items), count, bytes, members};
    std::size_t depth = 1;
    while (depth != 0) {
        // The items of the top container are released from the back up to the first
        // that is a container itself, which is walked next.
        PendingRelease &top = pending[depth - 1];
        Value *nested = nullptr;
        std::uint64_t left = top.left;
        if (top.members) {
            Member *members = reinterpret_cast<Member *>(top.items);
            while (left != 0) {
                Member &member = members[--left];
                const std::uint64_t *key = member.key_text.words_;
                if ((key[2] >> 56) == 0 && key[0] != 0) __vorn_dealloc(reinterpret_cast<void *>(key[1]), key[0], 1);
                Value &value = member.value_data;
                if (value.kind_ == Kind::string) {
                    const std::uint64_t *text = value.string_.words_;
                    if ((text[2] >> 56) == 0 && text[0] != 0) {
                        __vorn_dealloc(reinterpret_cast<void *>(text[1]), text[0], 1);
                    }
                } else if (value.kind_ > Kind::string) {
                    nested = &value;
                    break;
                }
            }
        } else {
            Value *values = reinterpret_cast<Value *>(top.items);
            while (left != 0) {
                Value &value = values[--left];
                if (value.kind_ == Kind::string) {
                    const std::uint64_t *text = value.string_.words_;
                    if ((text[2] >> 56) == 0 && text[0] != 0) {
                        __vorn_dealloc(reinterpret_cast<void *>(text[1]), text[0], 1);
                    }
                } else if (value.kind_ > Kind::string) {
                    nested = &value;
                    break;
                }
            }
        }
        top.left = left;
        if (nested == nullptr) {
            if (top.bytes != 0) __vorn_dealloc(top.items, top.bytes, alignof(Value));
            --depth;
        } else if (depth == release_depth) {
            nested->release_storage();
        } else if (nested->kind_ == Kind::array) {
            rt::List<Value> &list = nested->array_;
            pending[depth++] = {reinterpret_cast<unsigned char *>(list.ptr), list.length,
                                static_cast<std::size_t>(list.capacity) * sizeof(Value), false};
        } else {
            rt::List<Member> &list = nested->object_.members_;
            pending[depth++] = {reinterpret_cast<unsigned char *>(list.ptr), list.length,
                                static_cast<std::size_t>(list.capacity) * sizeof(Member), true};
        }
    }
}

// The value is left as it was; it is being destroyed or overwritten.
void Value::release_storage() noexcept {
    switch (kind_) {
        case Kind::string: {
            const std::uint64_t *words = string_.words_;
            if ((words[2] >> 56) == 0 && words[0] != 0) {
                rt::deallocate(reinterpret_cast<void *>(words[1]), words[0], 1);
            }
            break;
        }
        case Kind::array:
            release_tree(array_.ptr, array_.length, static_cast<std::size_t>(array_.capacity) * sizeof(Value), false);
            break;
        case Kind::object: {
            rt::List<Member> &members = object_.members_;
            release_tree(members.ptr, members.length, static_cast<std::size_t>(members.capacity) * sizeof(Member),
                         true);
            break;
        }
        default: break;
    }
}

Object::~Object() {
    // The members and the storage go in one walk; the list then holds nothing.
    Value::release_tree(members_.ptr, members_.length, static_cast<std::size_t>(members_.capacity) * sizeof(Member),
                        true);
    members_.capacity = 0;
    members_.length = 0;
}

void Value::require(Kind kind) const {
    if (kind_ != kind) {
        VORN_PANIC("JSON value of kind %d used as kind %d", static_cast<int>(kind_), static_cast<int>(kind));
    }
}

bool Value::as_bool() const {
    require(Kind::boolean);
    return boolean_;
}

std::uint64_t Value::as_u64() const {
    require(Kind::unsigned_integer);
    return unsigned_;
}

std::int64_t Value::as_i64() const {
    require(Kind::signed_integer);
    return signed_;
}

double Value::as_f64() const {
    require(Kind::floating);
    return floating_;
}

std::string_view Value::as_string() const {
    require(Kind::string);
    return {string_.data(), string_.size()};
}

std::span<const Value> Value::as_array() const {
    require(Kind::array);
    return array_.span();
}

const Object &Value::as_object() const {
    require(Kind::object);
    return object_;
}

}  // namespace vorn::json
