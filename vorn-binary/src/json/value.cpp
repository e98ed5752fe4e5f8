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

void Value::release_storage() noexcept {
    switch (kind_) {
        case Kind::string: string_.~Text(); break;
        case Kind::array: array_.~List(); break;
        case Kind::object: object_.~Object(); break;
        default: break;
    }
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
