// The values a JSON text reads into: the six kinds, held on the host's heap,
// with objects as maps kept in key order.
//
//     const json::Value *rate = map.find("rate");
//     if (rate != nullptr && rate->kind() == json::Value::Kind::floating) use(rate->as_f64());
//     for (const json::Member &member : map) print(member.key(), member.value());
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "json/text.hpp"
#include "runtime/list.hpp"

namespace vorn::json {

class Value;
struct Member;
class Parser;

}  // namespace vorn::json

// Values and members hold only lists and scalars, so they move bitwise; saying so
// here lets lists of them be declared while the types are still incomplete.
template <>
struct vorn::rt::is_trivially_relocatable<vorn::json::Value> : std::true_type {};
template <>
struct vorn::rt::is_trivially_relocatable<vorn::json::Member> : std::true_type {};

namespace vorn::json {

// Unsigned bytes, compared lexicographically; a prefix sorts before its extensions.
int compare_keys(std::string_view left, std::string_view right);

// A map from text keys to values, sorted by key, each key once. Move-only; releasing
// it releases every value it holds (nesting is bounded, so the recursion is too).
class Object {
  public:
    Object() = default;
    Object(Object &&) noexcept = default;
    Object &operator=(Object &&) noexcept = default;
    Object(const Object &) = delete;
    Object &operator=(const Object &) = delete;
    ~Object();

    std::size_t size() const { return members_.size(); }
    bool empty() const { return members_.empty(); }
    // The value stored under `key`, or null when the key is absent.
    const Value *find(std::string_view key) const;
    const Member *begin() const { return members_.begin(); }
    const Member *end() const { return members_.end(); }

    // Adopts members that are already sorted by key, each key once.
    static Object from_sorted(rt::List<Member> &&members);

  private:
    friend class Value;
    rt::List<Member> members_;
};

// One JSON value. Numbers are kept as 64-bit integers when they are integers that
// fit (unsigned when not negative), as doubles otherwise. A container's list header
// with capacity 0 and items borrows its storage from an enclosing value's block (the
// reader gives a member's value one block for all its nested containers): releasing
// it releases what its items hold, and only the block's owner frees the block.
class Value {
  public:
    // The kinds that own storage come last.
    enum class Kind : std::uint8_t { null, boolean, unsigned_integer, signed_integer, floating, string, array, object };

    Value() noexcept : kind_(Kind::null), unsigned_(0) {}
    static Value boolean(bool value);
    static Value unsigned_integer(std::uint64_t value);
    static Value signed_integer(std::int64_t value);
    static Value floating(double value);
    static Value string(Text &&text);
    static Value array(rt::List<Value> &&elements);
    static Value object(Object &&members);

    // Values move bitwise: the bytes go over and the source is left null. Moves and
    // destruction call nothing unless storage is released, because metered code
    // flushes at every call and every value read is moved several times.
    Value(Value &&other) noexcept : kind_(other.kind_) {
        words_[0] = other.words_[0];
        words_[1] = other.words_[1];
        words_[2] = other.words_[2];
        other.kind_ = Kind::null;
    }
    Value &operator=(Value &&other) noexcept {
        if (this != &other) {
            if (kind_ >= Kind::string) release_storage();
            kind_ = other.kind_;
            words_[0] = other.words_[0];
            words_[1] = other.words_[1];
            words_[2] = other.words_[2];
            other.kind_ = Kind::null;
        }
        return *this;
    }
    Value(const Value &) = delete;
    Value &operator=(const Value &) = delete;
    ~Value() {
        if (kind_ >= Kind::string) release_storage();
    }

    Kind kind() const { return kind_; }
    bool is_null() const { return kind_ == Kind::null; }

    // Each accessor requires its kind; asking for another is a panic.
    bool as_bool() const;
    std::uint64_t as_u64() const;
    std::int64_t as_i64() const;
    double as_f64() const;
    std::string_view as_string() const;
    std::span<const Value> as_array() const;
    const Object &as_object() const;

  private:
    // The reader writes the tag and payload of the null values it has just made
    // straight into them: each call would be a flush in metered code, and a scalar
    // made through a factory and moved in takes four.
    friend class Parser;
    // Members are built by copying the bytes of the key and value and forgetting the sources.
    friend class ObjectBuilder;
    // An object releases its members through the walk that values use.
    friend class Object;

    // Moves copy word by word on purpose: one wide copy of a value whose payload was
    // just stored as a narrower word stalls on store forwarding, which dominated
    // reading numbers.
    void release_storage() noexcept;
    // The items of a container (values, or members when `members`), everything they
    // hold, and then the container's storage of `bytes` bytes.
    static void release_tree(void *items, std::uint64_t count, std::size_t bytes, bool members) noexcept;
    void require(Kind kind) const;

    Kind kind_;
    union {
        bool boolean_;
        std::uint64_t unsigned_;
        std::int64_t signed_;
        double floating_;
        Text string_;
        rt::List<Value> array_;
        Object object_;
        std::uint64_t words_[3];  // the payload as raw words, for moving it
    };
};

// A key and its value; the key is an owned copy with escapes decoded.
struct Member {
    Text key_text;
    Value value_data;

    std::string_view key() const { return {key_text.data(), key_text.size()}; }
    const Value &value() const { return value_data; }
};

}  // namespace vorn::json
