// Construction, moving and release of JSON values, and lookup in objects.
#include "json/value.hpp"

#include <cstring>
#include <new>
#include <utility>

#include "runtime/panic.hpp"

namespace vorn::json {

// A value is a tag and a list-sized payload; members add their key's list header.
static_assert(sizeof(Value) == 32);
static_assert(sizeof(Member) == 56);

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

// Releases the whole tree below this value in one walk that calls only itself, for
// the elements and members that own storage, and the allocator: in metered code the
// destructors of the lists, members and texts on the way would each be a flush, some
// of them two. Nesting is bounded, so the recursion is too. The value is left as it
// was; it is being destroyed or overwritten.
void Value::release_storage() noexcept {
    switch (kind_) {
        case Kind::string: {
            const std::uint64_t *words = string_.words_;
            if ((words[2] >> 56) == 0 && words[0] != 0) {
                rt::deallocate(reinterpret_cast<void *>(words[1]), words[0], 1);
            }
            break;
        }
        case Kind::array: {
            Value *elements = array_.ptr;
            for (std::uint64_t i = array_.length; i > 0; --i) {
                Value &element = elements[i - 1];
                if (element.kind_ == Kind::string) {
                    // A string is released here; an inline one holds nothing.
                    const std::uint64_t *text = element.string_.words_;
                    if ((text[2] >> 56) == 0 && text[0] != 0) {
                        rt::deallocate(reinterpret_cast<void *>(text[1]), text[0], 1);
                    }
                } else if (element.kind_ > Kind::string) {
                    element.release_storage();
                }
            }
            if (array_.capacity != 0) {
                rt::deallocate(elements, static_cast<std::size_t>(array_.capacity) * sizeof(Value), alignof(Value));
            }
            break;
        }
        case Kind::object: {
            rt::List<Member> &members = object_.members_;
            release_members(members.ptr, members.length);
            if (members.capacity != 0) {
                rt::deallocate(members.ptr, static_cast<std::size_t>(members.capacity) * sizeof(Member),
                               alignof(Member));
            }
            break;
        }
        default: break;
    }
}

void Value::release_members(Member *members, std::size_t count) noexcept {
    for (std::size_t i = count; i > 0; --i) {
        Member &member = members[i - 1];
        const std::uint64_t *words = member.key_text.words_;
        if ((words[2] >> 56) == 0 && words[0] != 0) {
            rt::deallocate(reinterpret_cast<void *>(words[1]), words[0], 1);
        }
        Value &value = member.value_data;
        if (value.kind_ == Kind::string) {
            const std::uint64_t *text = value.string_.words_;
            if ((text[2] >> 56) == 0 && text[0] != 0) rt::deallocate(reinterpret_cast<void *>(text[1]), text[0], 1);
        } else if (value.kind_ > Kind::string) {
            value.release_storage();
        }
    }
}

Object::~Object() {
    // The members go in one walk; the list then holds nothing to destroy.
    Value::release_members(members_.ptr, members_.length);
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
