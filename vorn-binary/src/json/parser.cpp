// Values, objects and arrays, the top-level rule that only an object is
// accepted, and where each failure is placed.
#include "json/parser.hpp"

#include <bit>
#include <cstddef>
#include <cstring>
#include <new>
#include <type_traits>
#include <utility>

#include "json/object_builder.hpp"
#include "json/reader.hpp"
#include "vorn/module_abi.h"

namespace vorn::json {

namespace {

constexpr bool is_digit(std::uint8_t byte) { return byte >= '0' && byte <= '9'; }

// Digits eight at a time. A word of text less '0' in every byte holds each digit's value
// in its byte; the first other byte is the first one whose value is 10 or more or that
// wrapped below 0. Borrows and carries run only towards later bytes, so every byte up to
// that one is exact. A run of n digits, moved to the word's top, is the 8-digit number
// of 8 - n leading zeros, converted in three multiply-and-shift steps (2, 4, 8 digits).
namespace digit_word {
static_assert(std::endian::native == std::endian::little, "the text's first byte is a loaded word's lowest");
inline constexpr std::uint64_t zeros = scan::every_byte('0');
inline constexpr std::uint64_t ten_to_high_bit = scan::every_byte(0x80 - 10);
inline constexpr std::uint64_t pair_lanes = 0x000000FF000000FF;
inline constexpr std::uint64_t powers_of_ten[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000};
}  // namespace digit_word

}  // namespace

// Written as macros rather than functions: in metered code each function called, inlined
// or not, is a flush at its return, which would be one or two per number.
//
// The digit values of the 8 bytes at `at` (all in the text) in `word`, and in `count`
// how many digits lead them (8 when all are).
#define VORN_DIGIT_RUN(at, word, count)                                                                  \
    std::uint64_t word;                                                                                \
    std::memcpy(&word, at, 8);                                                                         \
    word -= digit_word::zeros;                                                                         \
    std::uint64_t count = ((word + digit_word::ten_to_high_bit) | word) & scan::high_bits;             \
    count = count != 0 ? static_cast<std::uint64_t>(__builtin_ctzll(count)) >> 3 : 8
// The first `count` digits of `word` appended to `mantissa`, and `at` moved past them.
// The two shifts move the run to the top even when it is empty (a shift by 64 is undefined).
#define VORN_APPEND_DIGITS(at, word, count, mantissa)                                                     \
    do {                                                                                               \
        const std::uint64_t vorn_shift = 64 - 8 * (count);                                             \
        word = (word << (vorn_shift >> 1)) << (vorn_shift - (vorn_shift >> 1));                        \
        word = word * 10 + (word >> 8);                                                                \
        word = ((word & digit_word::pair_lanes) * (100 + (std::uint64_t{1000000} << 32)) +             \
                ((word >> 16) & digit_word::pair_lanes) * (1 + (std::uint64_t{10000} << 32))) >>       \
               32;                                                                                     \
        mantissa = mantissa * digit_word::powers_of_ten[count] + word;                                 \
        at += (count);                                                                                 \
    } while (false)

// Exactly four bytes separate tokens; form feed, NUL or a BOM are significant. The
// loop tests them itself: a helper called per byte would flush per byte in metered code.
// The grammar's loops first test the next byte themselves (any byte above a space is
// significant) and call this only when there is whitespace to skip or the text ends.
bool Parser::peek_significant(std::uint8_t &byte) {
    const std::uint8_t *at = text_ + index_;
    const std::uint8_t *end = text_ + length_;
    while (at != end && (*at == ' ' || *at == '\n' || *at == '\t' || *at == '\r')) ++at;
    index_ = static_cast<std::size_t>(at - text_);
    if (at == end) return false;
    byte = *at;
    return true;
}

bool Parser::fail_at_peek(ErrorCode code) {
    code_ = code;
    offset_ = index_ < length_ ? index_ + 1 : length_;
    return false;
}

bool Parser::fail_here(ErrorCode code) {
    code_ = code;
    offset_ = index_;
    return false;
}

bool Parser::fail_invalid_type(rt::String &&found) {
    found_ = std::move(found);
    return fail_here(ErrorCode::invalid_type);
}

ReadError Parser::take_error() {
    rt::String message;
    if (code_ == ErrorCode::invalid_type) {
        append_text(message, "invalid type: ");
        append_text(message, {found_.data(), found_.size()});
        append_text(message, ", expected a map");
        found_.release();
    } else {
        append_text(message, error_message(code_));
    }
    TextPosition place = position_of(text_, offset_);
    return ReadError{std::move(message), place.line, place.column};
}

// The object is read like a nested one, into a slot on the element stack, and then
// taken from there.
bool Parser::read_top_level(Object &out) {
    std::uint8_t first;
    if (!peek_significant(first)) return fail_at_peek(ErrorCode::eof_while_parsing_value);
    if (first != '{') return reject_top_level_value(first);
    if (elements_.length == elements_.capacity) elements_.reserve(1);
    elements_.ptr[elements_.length++].kind_ = Value::Kind::null;
    if (!read_containers()) return false;
    std::uint8_t rest;
    if (peek_significant(rest)) return fail_at_peek(ErrorCode::trailing_characters);
    Value &read = elements_.ptr[--elements_.length];
    out = static_cast<Object &&>(read.object_);
    read.kind_ = Value::Kind::null;
    return true;
}

// A text that is some other value is read far enough to name what it is; a malformed
// value fails with its own message instead.
bool Parser::reject_top_level_value(std::uint8_t first) {
    // A sequence is named without being read, at the place before its bracket.
    if (first == '[') return fail_invalid_type(rt::make_string("sequence"));
    bool scalar = first == '"' || first == 't' || first == 'f' || first == 'n' || first == '-' || is_digit(first);
    if (!scalar) return fail_at_peek(ErrorCode::expected_value);
    Value found;
    if (!read_value(found)) return false;
    return fail_invalid_type(describe_found(found));
}

// Only the scalars that a top-level value may be; the values inside containers are
// read in the loop of read_container.
bool Parser::read_value(Value &out) {
    switch (text_[index_]) {
        case '"':
            ++index_;
            // Read in place: a failed read leaves the empty text, which holds nothing.
            out.string_.words_[0] = 0;
            out.string_.words_[1] = 0;
            out.string_.words_[2] = Text::inline_tag_word;
            if (!read_string(out.string_)) return false;
            out.kind_ = Value::Kind::string;
            return true;
        case '-': ++index_; return read_number(true, out);
        case 't':
            out.kind_ = Value::Kind::boolean;
            out.boolean_ = true;
            ++index_;
            return read_ident("rue");
        case 'f':
            out.kind_ = Value::Kind::boolean;
            out.boolean_ = false;
            ++index_;
            return read_ident("alse");
        case 'n': ++index_; return read_ident("ull");
        default: return read_number(false, out);
    }
}

bool Parser::read_ident(const char *rest) {
    for (; *rest != '\0'; ++rest) {
        if (at_end()) return fail_here(ErrorCode::eof_while_parsing_value);
        if (text_[index_++] != static_cast<std::uint8_t>(*rest)) return fail_here(ErrorCode::expected_ident);
    }
    return true;
}

namespace {

// A container that the item loop has opened and not yet closed.
struct OpenContainer {
    std::size_t base;  // its first item on its stack
    // An object takes a builder only at its first key out of order: making one is a
    // flush, and most objects arrive in key order. Until then `ordered` holds.
    ObjectBuilder *builder;
    bool object;
    bool ordered;
    // Whether `key_hash` holds the key table's hash of the member being read: taken as
    // its key is read, it starts the load of the key's place in the table, which in a
    // table past the caches would stall the insertion; the value is read meanwhile.
    bool hashed;
    std::uint64_t key_hash;
    alignas(ObjectBuilder) unsigned char builder_bytes[sizeof(ObjectBuilder)];
};

// A container whose items are being walked: the items left, counted from the back.
struct PendingWalk {
    unsigned char *items;
    std::uint64_t left;
    bool members;
};

// The walk finds a member's value right behind its key.
static_assert(offsetof(Member, value_data) == sizeof(Text));

}  // namespace

// Entered at the `{` of the top-level object; consumes its closing bracket. One
// loop reads every container of the text, nested ones included, on a stack of
// open containers of its own, with every scalar read in place: in metered code
// each function called, inlined or not, is a flush at its return, and a call per
// value, per container or per member dominated the cost of reading.
//
// Before each item: the closing bracket ends the container, a comma is required
// between items, and what follows a comma must be an item. Each item is read in
// place on top of its stack (a member from an empty key and a null value, an element
// from a null value): no key or value is made, moved or destroyed for it, and the
// stack releases whatever a failed read left there. A nested container finds its
// slot again when it closes, since its own items may move the stacks: the finished
// container is written into the value on top of the member stack when the container
// around it is an object, else on top of the element stack (where the reader keeps
// a slot for the top-level object).
bool Parser::read_containers() {
    // The innermost open container; the level of `open[k]` is k + 1.
    OpenContainer open[max_nesting];
    OpenContainer *frame = open;
    // The containers being walked when a member's value gathers its nested storage.
    PendingWalk walk[max_nesting];
    ++index_;
    frame->base = members_.length;
    frame->builder = nullptr;
    frame->object = true;
    frame->ordered = true;
    frame->hashed = false;
    for (;;) {
        const bool object = frame->object;
        const std::size_t base = frame->base;
        std::uint8_t next;
        if (index_ < length_ && text_[index_] > ' ') {
            next = text_[index_];
        } else if (!peek_significant(next)) {
            return fail_at_peek(object ? ErrorCode::eof_while_parsing_object : ErrorCode::eof_while_parsing_list);
        }
        if (next == (object ? '}' : ']')) {
            ++index_;
            if (object && !frame->ordered && (frame->builder->pending_ != 0 || frame->builder->deferring_) &&
                frame->builder->index_pending()) {
                arena_replaced_ = true;
            }
            // The items move bitwise into storage of their exact size, in key order for
            // an object: a place in the arena below the outer object's members, else a
            // block that takes, behind the items, the nested storage they reach (see
            // parser.hpp). One copy of any length: a branch on the count would be an
            // indirect jump, mispredicted as often as the counts change.
            std::size_t count = (object ? members_.length : elements_.length) - base;
            const std::size_t item = object ? sizeof(Member) : sizeof(Value);
            void *storage = reinterpret_cast<void *>(alignof(Value));
            std::uint64_t capacity = count;
            if (count != 0) {
                unsigned char *items = object ? reinterpret_cast<unsigned char *>(members_.ptr + base)
                                              : reinterpret_cast<unsigned char *>(elements_.ptr + base);
                if (frame > open + (gathering_level - 1)) {
                    if (static_cast<std::size_t>(arena_end_ - arena_free_) < count * item) arena_reserve(count * item);
                    storage = arena_free_;
                    arena_free_ += count * item;
                    arena_bytes_ += count * item;
                    arena_used_ = true;
                    capacity = 0;
                } else {
                    // The nested storage is moved in by a walk over the tree below the
                    // items, which points the headers into the block. Only what the items
                    // reach is moved: values that repeated keys replaced stay behind in
                    // the arena, and when there were such values, a first walk adds up
                    // what is reached instead of taking the arena's count. The walks and
                    // the request to the host are written out here, since each function
                    // called would be a flush per value (the sizes are of storage held
                    // already, so far from the limit that rt::allocate checks).
                    const bool gathering = frame == open + (gathering_level - 1) && arena_used_;
                    std::size_t nested = gathering ? arena_bytes_ : 0;
                    unsigned char *block = nullptr;
                    std::size_t used = count * item;
                    const bool one_copy = gathering && !arena_replaced_ && arena_chunk_ == 0;
                    for (int pass = gathering && arena_replaced_ ? 0 : 1; pass < 2; ++pass) {
                        if (pass == 1) {
                            capacity = (count * item + nested + item - 1) / item;
                            std::size_t bytes = static_cast<std::size_t>(capacity) * item;
                            block = static_cast<unsigned char *>(__vorn_alloc(bytes, alignof(Value)));
                            if (block == nullptr) __vorn_alloc_error_handler(bytes, alignof(Value));
                            if (!gathering) break;
                            // When everything in the arena is reached and lies in its first
                            // chunk, it moves in one copy, and the walk only points the
                            // headers to where their items went.
                            if (one_copy) std::memcpy(block + used, arena_.ptr[0].bytes, nested);
                        } else {
                            nested = 0;
                        }
                        walk[0] = {items, count, object};
                        std::size_t walking = 1;
                        while (walking != 0) {
                            PendingWalk &top = walk[walking - 1];
                            // Members hold their value behind the key.
                            const std::size_t stride = top.members ? sizeof(Member) : sizeof(Value);
                            unsigned char *values = top.items + (top.members ? sizeof(Text) : 0);
                            std::uint64_t left = top.left;
                            Value *container = nullptr;
                            while (left != 0) {
                                --left;
                                auto *value = reinterpret_cast<Value *>(values + left * stride);
                                if (value->kind_ >= Value::Kind::array && value->words_[2] != 0) {
                                    container = value;
                                    break;
                                }
                            }
                            top.left = left;
                            if (container == nullptr) {
                                --walking;
                                continue;
                            }
                            bool members = container->kind_ == Value::Kind::object;
                            std::uint64_t length = container->words_[2];
                            std::size_t bytes = static_cast<std::size_t>(length) * (members ? sizeof(Member) : sizeof(Value));
                            auto *from = reinterpret_cast<unsigned char *>(container->words_[1]);
                            if (pass == 0) {
                                nested += bytes;
                                walk[walking++] = {from, length, members};
                            } else if (one_copy) {
                                unsigned char *moved = block + used + (from - arena_.ptr[0].bytes);
                                container->words_[1] = reinterpret_cast<std::uintptr_t>(moved);
                                walk[walking++] = {moved, length, members};
                            } else {
                                std::memcpy(block + used, from, bytes);
                                container->words_[1] = reinterpret_cast<std::uintptr_t>(block + used);
                                walk[walking++] = {block + used, length, members};
                                used += bytes;
                            }
                        }
                    }
                    storage = block;
                    if (gathering) {
                        // The arena is empty again, its chunks kept for the next value.
                        arena_chunk_ = 0;
                        arena_free_ = arena_.ptr[0].bytes;
                        arena_end_ = arena_free_ + arena_.ptr[0].size;
                        arena_used_ = false;
                        arena_bytes_ = 0;
                        arena_replaced_ = false;
                    }
                }
                if (object && !frame->ordered) {
                    frame->builder->finish_into(static_cast<Member *>(storage));
                } else {
                    std::memcpy(storage, items, count * item);
                }
            }
            if (object) {
                members_.length = base;
            } else {
                elements_.length = base;
            }
            const bool outermost = frame == open;
            if (!outermost) --frame;
            Value &out = !outermost && frame->object ? members_.ptr[members_.length - 1].value_data
                                                     : elements_.ptr[elements_.length - 1];
            out.kind_ = object ? Value::Kind::object : Value::Kind::array;
            out.words_[0] = capacity;
            out.words_[1] = reinterpret_cast<std::uintptr_t>(storage);
            out.words_[2] = count;
            if (outermost) return true;
            // The container closed is the value of the member on top when the one
            // around it is an object: that member goes in below.
        } else {
            if ((object ? members_.length : elements_.length) != base) {
                if (next != ',') {
                    return fail_at_peek(object ? ErrorCode::expected_object_comma_or_end
                                               : ErrorCode::expected_list_comma_or_end);
                }
                ++index_;
                if (index_ < length_ && text_[index_] > ' ') {
                    next = text_[index_];
                } else if (!peek_significant(next)) {
                    return fail_at_peek(ErrorCode::eof_while_parsing_value);
                }
                if (next == (object ? '}' : ']')) return fail_at_peek(ErrorCode::trailing_comma);
            }
            // An array's element is one read here; an object's member two, its key and
            // then its value, so that strings are read at one place.
            Member *member = nullptr;
            Value *slot = nullptr;
            if (object) {
                if (next != '"') return fail_at_peek(ErrorCode::key_must_be_a_string);
                if (members_.length == members_.capacity) {
                    // Members deferred by the table go in first: the stack grows only for
                    // members that stay.
                    ObjectBuilder *builder = frame->builder;
                    if (builder != nullptr && builder->deferring_) {
                        if (builder->deferred_.settle(members_, base, 0)) arena_replaced_ = true;
                        builder->deferred_.review_key_order(members_.ptr + base);
                    }
                    if (members_.length == members_.capacity) {
                        members_.reserve(1);
                        if (builder != nullptr && builder->deferring_) builder->deferred_.fit(members_.capacity - base);
                    }
                }
                member = members_.ptr + members_.length++;
                member->key_text.words_[0] = 0;
                member->key_text.words_[1] = 0;
                member->key_text.words_[2] = Text::inline_tag_word;
                member->value_data.kind_ = Value::Kind::null;
            } else {
                if (elements_.length == elements_.capacity) elements_.reserve(1);
                slot = elements_.ptr + elements_.length++;
                slot->kind_ = Value::Kind::null;
            }
            for (bool key = object;; key = false) {
                if (next == '"') {
                    ++index_;
                    Text &text = key ? member->key_text : slot->string_;
                    // A short plain string, the usual key, is copied here when 24 bytes can be
                    // read: the first byte that ends a plain run or is not ASCII is found in
                    // the three words (flagged as in read_string), and when it is the closing
                    // quote the text is the bytes before it. Any other string is read_string's.
                    // The words stay in registers: stored into the text and loaded back,
                    // they would wait on store forwarding.
                    const std::uint8_t *at = text_ + index_;
                    std::size_t count = sizeof(Text);
                    std::uint64_t w0 = 0, w1 = 0, w2 = 0;
                    if (length_ - index_ >= sizeof(Text)) {
                        std::memcpy(&w0, at, 8);
                        std::memcpy(&w1, at + 8, 8);
                        std::memcpy(&w2, at + 16, 8);
                        std::uint64_t q0 = w0 ^ scan::quotes, q1 = w1 ^ scan::quotes, q2 = w2 ^ scan::quotes;
                        std::uint64_t b0 = w0 ^ scan::backslashes, b1 = w1 ^ scan::backslashes, b2 = w2 ^ scan::backslashes;
                        std::uint64_t s0 = (((q0 - scan::ones) & ~q0) | ((b0 - scan::ones) & ~b0) |
                                            ((w0 - scan::control_limit) & ~w0) | w0) & scan::high_bits;
                        std::uint64_t s1 = (((q1 - scan::ones) & ~q1) | ((b1 - scan::ones) & ~b1) |
                                            ((w1 - scan::control_limit) & ~w1) | w1) & scan::high_bits;
                        std::uint64_t s2 = (((q2 - scan::ones) & ~q2) | ((b2 - scan::ones) & ~b2) |
                                            ((w2 - scan::control_limit) & ~w2) | w2) & scan::high_bits;
                        if (s0 != 0) {
                            count = static_cast<std::size_t>(__builtin_ctzll(s0)) >> 3;
                        } else if (s1 != 0) {
                            count = 8 + (static_cast<std::size_t>(__builtin_ctzll(s1)) >> 3);
                        } else if (s2 != 0) {
                            count = 16 + (static_cast<std::size_t>(__builtin_ctzll(s2)) >> 3);
                        }
                    }
                    if (count < sizeof(Text) && at[count] == '"') {
                        std::uint64_t kept[3];
                        std::memcpy(kept, Text::keep_first_bytes + (sizeof kept - count), sizeof kept);
                        text.words_[0] = w0 & kept[0];
                        text.words_[1] = w1 & kept[1];
                        text.words_[2] = (w2 & kept[2]) | (Text::inline_flag | count) << 56;
                        index_ += count + 1;
                    } else {
                        text.words_[0] = 0;
                        text.words_[1] = 0;
                        text.words_[2] = Text::inline_tag_word;
                        if (!read_string(text)) return false;
                    }
                    if (!key) {
                        slot->kind_ = Value::Kind::string;
                        break;
                    }
                    if (!frame->ordered && !frame->builder->in_trie_ && frame->builder->descending_ == 0 &&
                        !frame->builder->deferring_) {
                        frame->key_hash = frame->builder->table_.prefetch(member->key_text);
                        frame->hashed = true;
                    }
                    if (index_ < length_ && text_[index_] > ' ') {
                        next = text_[index_];
                    } else if (!peek_significant(next)) {
                        return fail_at_peek(ErrorCode::eof_while_parsing_object);
                    }
                    if (next != ':') return fail_at_peek(ErrorCode::expected_colon);
                    ++index_;
                    if (index_ < length_ && text_[index_] > ' ') {
                        next = text_[index_];
                    } else if (!peek_significant(next)) {
                        return fail_at_peek(ErrorCode::eof_while_parsing_value);
                    }
                    slot = &member->value_data;
                    continue;
                }
                // Any other value. A scalar leaves the stacks alone, so `slot` holds while it is read.
                    // Tested in turn, numbers first: a jump table on the byte would be an
                    // indirect branch per value, mispredicted about every other time.
                    if (next == '-' || (next >= '0' && next <= '9')) {
                        // The usual numbers are read here: integers of up to 18 digits, and
                        // decimals of up to 19 digits whose power of ten is within 10^22, which
                        // convert exactly as read_number's fast path does. Any other number,
                        // malformed ones included, is read again from its start by read_number.
                        bool negative = next == '-';
                        const std::uint8_t *at = text_ + index_ + (negative ? 1 : 0);
                        const std::uint8_t *end = text_ + length_;
                        const std::uint8_t *digits = at;
                        std::uint64_t mantissa = 0;
                        // An integer part of two digits or more is read a word at a time while 8
                        // bytes are left: its length decides no branch, which would mispredict
                        // wherever the lengths vary. One digit, the digits after two full words
                        // and those near the text's end are read one at a time, as is the
                        // fraction: there a word's longer chain to the next byte cost more than
                        // the branches it saved. Each loop stops at the end of the text or at
                        // the digit limit, one bound.
                        if (at != end && *at == '0') {
                            ++at;
                        } else {
                            const std::uint8_t *limit = end - at > 19 ? at + 19 : end;
                            bool more = true;
                            if (end - at >= 8 && at[1] >= '0' && at[1] <= '9') {
                                // Two words are 16 digits, within the limit.
                                VORN_DIGIT_RUN(at, word, count);
                                VORN_APPEND_DIGITS(at, word, count, mantissa);
                                more = count == 8;
                                if (more && end - at >= 8) {
                                    VORN_DIGIT_RUN(at, second, second_count);
                                    VORN_APPEND_DIGITS(at, second, second_count, mantissa);
                                    more = second_count == 8;
                                }
                            }
                            if (more) {
                                while (at != limit && *at >= '0' && *at <= '9') mantissa = mantissa * 10 + (*at++ - '0');
                            }
                        }
                        auto digit_count = static_cast<std::size_t>(at - digits);
                        bool usual = digit_count != 0 && (at == end || *at < '0' || *at > '9');
                        bool fractional = false;
                        std::int64_t scale = 0;
                        if (usual && at != end && *at == '.') {
                            const std::uint8_t *fraction = ++at;
                            auto room = static_cast<std::ptrdiff_t>(19 - digit_count);
                            const std::uint8_t *limit = end - at > room ? at + room : end;
                            while (at != limit && *at >= '0' && *at <= '9') mantissa = mantissa * 10 + (*at++ - '0');
                            digit_count += static_cast<std::size_t>(at - fraction);
                            usual = at != fraction && (at == end || *at < '0' || *at > '9');
                            scale = -(at - fraction);
                            fractional = true;
                        }
                        if (usual && at != end && (*at == 'e' || *at == 'E')) {
                            ++at;
                            bool negative_exponent = false;
                            if (at != end && (*at == '+' || *at == '-')) negative_exponent = *at++ == '-';
                            const std::uint8_t *exponent_digits = at;
                            std::int64_t exponent = 0;
                            const std::uint8_t *limit = end - at > 3 ? at + 3 : end;
                            while (at != limit && *at >= '0' && *at <= '9') exponent = exponent * 10 + (*at++ - '0');
                            usual = at != exponent_digits && (at == end || *at < '0' || *at > '9');
                            scale += negative_exponent ? -exponent : exponent;
                            fractional = true;
                        }
                        if (usual && !fractional && digit_count <= 18) {
                            index_ = static_cast<std::size_t>(at - text_);
                            if (negative) {
                                slot->kind_ = Value::Kind::signed_integer;
                                slot->signed_ = -static_cast<std::int64_t>(mantissa);
                            } else {
                                slot->kind_ = Value::Kind::unsigned_integer;
                                slot->unsigned_ = mantissa;
                            }
                            break;
                        }
                        if (usual && fractional && mantissa < number::exact_mantissa_limit &&
                            scale >= -number::exact_power_limit && scale <= number::exact_power_limit) {
                            index_ = static_cast<std::size_t>(at - text_);
                            double exact = static_cast<double>(mantissa);
                            exact = scale < 0 ? exact / number::exact_powers_of_ten[-scale]
                                              : exact * number::exact_powers_of_ten[scale];
                            slot->kind_ = Value::Kind::floating;
                            slot->floating_ = negative ? -exact : exact;
                            break;
                        }
                        if (negative) ++index_;
                        if (!read_number(negative, *slot)) return false;
                        break;
                    }
                    // `[` and `{` are the two bytes that OR 0x20 makes `{`: tested so, the
                    // literals below are too few for the compiler to make a table of.
                    if ((next | 0x20) == '{') {
                        if (frame == open + (max_nesting - 1)) {
                            return fail_at_peek(ErrorCode::recursion_limit_exceeded);
                        }
                        // A container ends the deferring of keys before anything nested is
                        // read; the member whose value it is moves down with the others.
                        if (frame->object && frame->builder != nullptr && frame->builder->deferring_) {
                            const std::size_t read = members_.length;
                            frame->builder->stop_deferring(1);
                            if (members_.length != read) arena_replaced_ = true;
                        }
                        ++index_;
                        ++frame;
                        frame->base = next == '{' ? members_.length : elements_.length;
                        frame->builder = nullptr;
                        frame->object = next == '{';
                        frame->ordered = true;
                        frame->hashed = false;
                        goto next_item;
                    }
                    // The words are matched here when the text holds them whole; read_ident,
                    // which places the failure, is called only when they do not match.
                    if (next == 't') {
                        slot->kind_ = Value::Kind::boolean;
                        slot->boolean_ = true;
                        if (length_ - index_ >= 4 && text_[index_ + 1] == 'r' && text_[index_ + 2] == 'u' &&
                            text_[index_ + 3] == 'e') {
                            index_ += 4;
                            break;
                        }
                        ++index_;
                        if (!read_ident("rue")) return false;
                        break;
                    }
                    if (next == 'f') {
                        slot->kind_ = Value::Kind::boolean;
                        slot->boolean_ = false;
                        if (length_ - index_ >= 5 && text_[index_ + 1] == 'a' && text_[index_ + 2] == 'l' &&
                            text_[index_ + 3] == 's' && text_[index_ + 4] == 'e') {
                            index_ += 5;
                            break;
                        }
                        ++index_;
                        if (!read_ident("alse")) return false;
                        break;
                    }
                    if (next == 'n') {
                        if (length_ - index_ >= 4 && text_[index_ + 1] == 'u' && text_[index_ + 2] == 'l' &&
                            text_[index_ + 3] == 'l') {
                            index_ += 4;
                            break;
                        }
                        ++index_;
                        if (!read_ident("ull")) return false;
                        break;
                    }
                    return fail_at_peek(ErrorCode::expected_value);
            }
        }
        if (frame->object) {
            // A key after the one before it (the usual case) stays where it is, and a
            // small object puts the others in place here; the builder sees the rest, and
            // every key while it indexes or reverses a run.
            // Two inline keys order as their words read big-endian (see Text::compare).
            bool appended = false;
            if (frame->ordered) {
                const Member *top = members_.ptr + members_.length - 1;
                appended = members_.length - 1 == frame->base;
                if (!appended && ((top[-1].key_text.words_[2] & top->key_text.words_[2]) >> 63) != 0) {
                    const std::uint64_t *last = top[-1].key_text.words_;
                    const std::uint64_t *key = top->key_text.words_;
                    std::uint64_t l0 = __builtin_bswap64(last[0]), k0 = __builtin_bswap64(key[0]);
                    std::uint64_t l1 = __builtin_bswap64(last[1]), k1 = __builtin_bswap64(key[1]);
                    std::uint64_t l2 = __builtin_bswap64(last[2]), k2 = __builtin_bswap64(key[2]);
                    appended = l0 != k0 ? l0 < k0 : l1 != k1 ? l1 < k1 : l2 < k2;
                }
            }
            if (!appended && frame->ordered && members_.length - 1 - frame->base < ObjectBuilder::direct_insert_limit &&
                (members_.ptr[members_.length - 1].key_text.words_[2] >> 63) != 0) {
                // A small object in key order takes an inline key out of order in its place
                // on the stack as the builder would, found from the back: the members after
                // it move up by one. A key passed that is held outside or is the same key
                // leaves the member to the builder.
                Member *top = members_.ptr + members_.length - 1;
                const Member *low = members_.ptr + frame->base;
                const std::uint64_t *key = top->key_text.words_;
                const std::uint64_t k0 = __builtin_bswap64(key[0]);
                const std::uint64_t k1 = __builtin_bswap64(key[1]);
                const std::uint64_t k2 = __builtin_bswap64(key[2]);
                Member *place = top;
                bool placed = true;
                while (place != low) {
                    const std::uint64_t *words = place[-1].key_text.words_;
                    std::uint64_t p0 = __builtin_bswap64(words[0]);
                    std::uint64_t p1 = __builtin_bswap64(words[1]);
                    std::uint64_t p2 = __builtin_bswap64(words[2]);
                    if ((words[2] >> 63) == 0 || (p0 == k0 && p1 == k1 && p2 == k2)) {
                        placed = false;
                        break;
                    }
                    if (p0 != k0 ? p0 < k0 : p1 != k1 ? p1 < k1 : p2 < k2) break;
                    --place;
                }
                if (placed) {
                    alignas(Member) unsigned char held[sizeof(Member)];
                    std::memcpy(held, static_cast<const void *>(top), sizeof(Member));
                    for (Member *at = top; at != place; --at) {
                        std::memcpy(static_cast<void *>(at), static_cast<const void *>(at - 1), sizeof(Member));
                    }
                    std::memcpy(static_cast<void *>(place), held, sizeof(Member));
                    appended = true;
                }
            }
            if (!appended) {
                if (frame->builder == nullptr) {
                    frame->builder = ::new (static_cast<void *>(frame->builder_bytes))
                        ObjectBuilder(members_, frame->base, key_tables_, index_nodes_, key_filter_, deferred_keys_);
                }
                ObjectBuilder *builder = frame->builder;
                // A repeated key drops the member on top; the value it replaced may
                // leave storage in the arena that the gathering must not count.
                std::size_t read = members_.length;
                if (!frame->ordered && builder->descending_ == 0 && !builder->in_trie_) {
                    // The member goes into the table from here, as insert_indexed would put
                    // it: a call of the builder per member would be one more flush. While
                    // no member holds storage, it is deferred, and the members deferred go
                    // in together.
                    Member *top = members_.ptr + members_.length - 1;
                    bool deferred = false;
                    if (builder->deferring_) {
                        const std::size_t offset = members_.length - 1 - frame->base;
                        if (!VORN_MEMBER_HOLDS_STORAGE(*top) && offset < DeferredKeys::max_members) {
                            VORN_DEFER_MEMBER(builder->deferred_, *top, offset);
                            deferred = true;
                        } else {
                            top = builder->stop_deferring(1);
                            if (builder->in_trie_) {
                                builder->insert_indexed(top);
                                deferred = true;
                            }
                        }
                    }
                    if (!deferred) {
                        std::size_t offset = static_cast<std::size_t>(top - (members_.ptr + frame->base));
                        if (offset >= KeyTable::max_members) rt::capacity_overflow();
                        Member *members = members_.ptr + frame->base;
                        const auto at = static_cast<std::uint32_t>(offset);
                        std::uint32_t holder = frame->hashed
                                                   ? builder->table_.insert(members, members[at].key_text, at, frame->key_hash)
                                                   : builder->table_.insert(members, members[at].key_text, at);
                        frame->hashed = false;
                        if (holder == KeyTable::crowded) holder = builder->insert_crowded(at);
                        if (holder != KeyTable::absent) builder->take_value_and_drop_top(members[holder], members + at);
                    }
                } else if (!frame->ordered && builder->descending_ == 0) {
                    // The same for the trie, which hands the keys to the table once they
                    // follow no order; in a trie that the table handed them back to, they
                    // then wait in groups (insert_indexed).
                    if (builder->index_.grouping_) {
                        builder->insert_indexed(members_.ptr + members_.length - 1);
                    } else {
                        std::size_t offset = members_.length - 1 - frame->base;
                        if (offset >= KeyIndex::max_members) rt::capacity_overflow();
                        Member *members = members_.ptr + frame->base;
                        std::uint32_t holder = builder->index_.insert(members, members[offset].key_text,
                                                                      static_cast<std::uint32_t>(offset));
                        if (holder != KeyIndex::absent) builder->take_value_and_drop_top(members[holder], members + offset);
                        // ObjectBuilder::trie_outrun, written out: a call per member is a flush.
                        const KeyIndex &trie = builder->index_;
                        if (!builder->crowded_ && (trie.grouping_ || trie.levels_ > 2 * std::uint64_t{trie.size_} + 64)) {
                            builder->switch_to_table(members_.length - frame->base);
                        }
                    }
                } else {
                    builder->insert_top();
                    frame->ordered = builder->ordered_;
                }
                if (members_.length != read) arena_replaced_ = true;
            }
        }
    next_item:;
    }
}

}  // namespace vorn::json
