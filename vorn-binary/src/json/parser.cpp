// Values, objects and arrays, the top-level rule that only an object is
// accepted, and where each failure is placed.
#include "json/parser.hpp"

#include <cstring>
#include <new>
#include <utility>

#include "json/object_builder.hpp"
#include "json/reader.hpp"

namespace vorn::json {

namespace {

constexpr bool is_digit(std::uint8_t byte) { return byte >= '0' && byte <= '9'; }

}  // namespace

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

bool Parser::read_top_level(Object &out) {
    std::uint8_t first;
    if (!peek_significant(first)) return fail_at_peek(ErrorCode::eof_while_parsing_value);
    if (first != '{') return reject_top_level_value(first);
    if (!enter(1)) return false;
    ++index_;
    ObjectBuilder members(members_);
    if (!read_object_members(members, 1)) return false;
    std::uint8_t rest;
    if (peek_significant(rest)) return fail_at_peek(ErrorCode::trailing_characters);
    out = members.finish();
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
    if (!read_value(found, 1)) return false;
    return fail_invalid_type(describe_found(found));
}

bool Parser::enter(std::size_t level) {
    if (level > max_nesting) return fail_at_peek(ErrorCode::recursion_limit_exceeded);
    return true;
}

bool Parser::read_value(Value &out, std::size_t level) {
    std::uint8_t first;
    if (index_ < length_ && text_[index_] > ' ') {
        first = text_[index_];
    } else if (!peek_significant(first)) {
        return fail_at_peek(ErrorCode::eof_while_parsing_value);
    }
    switch (first) {
        case '"':
            ++index_;
            // Read in place: a failed read leaves the empty text, which holds nothing.
            ::new (&out.string_) Text();
            if (!read_string(out.string_)) return false;
            out.kind_ = Value::Kind::string;
            return true;
        case '-': ++index_; return read_number(true, out);
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': return read_number(false, out);
        case 't': ++index_; out.kind_ = Value::Kind::boolean; out.boolean_ = true; return read_ident("rue");
        case 'f': ++index_; out.kind_ = Value::Kind::boolean; out.boolean_ = false; return read_ident("alse");
        case 'n': ++index_; return read_ident("ull");
        case '[': return read_array(out, level + 1);
        case '{': return read_object(out, level + 1);
        default: return fail_at_peek(ErrorCode::expected_value);
    }
}

// Containers are read apart from the scalars, so that the frame of read_value, entered
// for every value, stays small.
bool Parser::read_array(Value &out, std::size_t level) {
    if (!enter(level)) return false;
    ++index_;
    std::size_t base = elements_.size();
    if (!read_array_elements(level)) return false;
    out = Value::array(pop_exact(elements_, elements_.size() - base));
    return true;
}

bool Parser::read_object(Value &out, std::size_t level) {
    if (!enter(level)) return false;
    ++index_;
    ObjectBuilder members(members_);
    if (!read_object_members(members, level)) return false;
    out = Value::object(members.finish());
    return true;
}

bool Parser::read_ident(const char *rest) {
    for (; *rest != '\0'; ++rest) {
        if (at_end()) return fail_here(ErrorCode::eof_while_parsing_value);
        if (text_[index_++] != static_cast<std::uint8_t>(*rest)) return fail_here(ErrorCode::expected_ident);
    }
    return true;
}

// Entered after `{`; consumes the closing `}`. Before each member: `}` ends the
// object, a comma is required between members, and what follows a comma must be a key.
bool Parser::read_object_members(ObjectBuilder &members, std::size_t level) {
    bool first = true;
    for (;;) {
        std::uint8_t next;
        if (index_ < length_ && text_[index_] > ' ') {
            next = text_[index_];
        } else if (!peek_significant(next)) {
            return fail_at_peek(ErrorCode::eof_while_parsing_object);
        }
        if (next == '}') {
            ++index_;
            return true;
        }
        if (!first) {
            if (next != ',') return fail_at_peek(ErrorCode::expected_object_comma_or_end);
            ++index_;
            if (index_ < length_ && text_[index_] > ' ') {
                next = text_[index_];
            } else if (!peek_significant(next)) {
                return fail_at_peek(ErrorCode::eof_while_parsing_value);
            }
            if (next == '}') return fail_at_peek(ErrorCode::trailing_comma);
        }
        first = false;
        if (next != '"') return fail_at_peek(ErrorCode::key_must_be_a_string);
        ++index_;
        Text key;
        if (!read_string(key)) return false;
        if (!read_member_colon()) return false;
        Value value;
        if (!read_value(value, level)) return false;
        members.insert(static_cast<Text &&>(key), static_cast<Value &&>(value));
    }
}

bool Parser::read_member_colon() {
    std::uint8_t next;
    if (index_ < length_ && text_[index_] > ' ') {
        next = text_[index_];
    } else if (!peek_significant(next)) {
        return fail_at_peek(ErrorCode::eof_while_parsing_object);
    }
    if (next != ':') return fail_at_peek(ErrorCode::expected_colon);
    ++index_;
    return true;
}

// Entered after `[`; consumes the closing `]`. The elements are left on the element stack.
bool Parser::read_array_elements(std::size_t level) {
    bool first = true;
    for (;;) {
        std::uint8_t next;
        if (index_ < length_ && text_[index_] > ' ') {
            next = text_[index_];
        } else if (!peek_significant(next)) {
            return fail_at_peek(ErrorCode::eof_while_parsing_list);
        }
        if (next == ']') {
            ++index_;
            return true;
        }
        if (!first) {
            if (next != ',') return fail_at_peek(ErrorCode::expected_list_comma_or_end);
            ++index_;
            if (index_ < length_ && text_[index_] > ' ') {
                next = text_[index_];
            } else if (!peek_significant(next)) {
                return fail_at_peek(ErrorCode::eof_while_parsing_value);
            }
            if (next == ']') return fail_at_peek(ErrorCode::trailing_comma);
        }
        first = false;
        if (next == '[' || next == '{') {
            if (!read_nested_element(level)) return false;
            continue;
        }
        // A scalar or string leaves the stack alone, so it is read in place, into a
        // slot that holds a null value first: the stack releases whatever a failed
        // read left there, and no value is made, moved or destroyed for it.
        if (elements_.length == elements_.capacity) elements_.reserve(1);
        Value *slot = elements_.ptr + elements_.length++;
        slot->kind_ = Value::Kind::null;
        if (!read_value(*slot, level)) return false;
    }
}

// Not read in place: the elements of a nested container may move the stack.
bool Parser::read_nested_element(std::size_t level) {
    Value element;
    if (!read_value(element, level)) return false;
    // Relocated bitwise, as a move would, without the calls of one.
    if (elements_.length == elements_.capacity) elements_.reserve(1);
    std::memcpy(static_cast<void *>(elements_.ptr + elements_.length), static_cast<const void *>(&element),
                sizeof(Value));
    ++elements_.length;
    element.kind_ = Value::Kind::null;
    return true;
}

}  // namespace vorn::json
