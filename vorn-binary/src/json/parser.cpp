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
    if (1 > max_nesting) return fail_at_peek(ErrorCode::recursion_limit_exceeded);
    ++index_;
    ObjectBuilder members(members_, index_nodes_);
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
            out.string_.words_[0] = 0;
            out.string_.words_[1] = 0;
            out.string_.words_[2] = Text::inline_tag_word;
            if (!read_string(out.string_)) return false;
            out.kind_ = Value::Kind::string;
            return true;
        case '-': ++index_; return read_number(true, out);
        case '0': case '1': case '2': case '3': case '4':
        case '5': case '6': case '7': case '8': case '9': return read_number(false, out);
        // The words are matched here when the text holds them whole; read_ident, which
        // places the failure, is called only when they do not match.
        case 't':
            out.kind_ = Value::Kind::boolean;
            out.boolean_ = true;
            if (length_ - index_ >= 4 && text_[index_ + 1] == 'r' && text_[index_ + 2] == 'u' &&
                text_[index_ + 3] == 'e') {
                index_ += 4;
                return true;
            }
            ++index_;
            return read_ident("rue");
        case 'f':
            out.kind_ = Value::Kind::boolean;
            out.boolean_ = false;
            if (length_ - index_ >= 5 && text_[index_ + 1] == 'a' && text_[index_ + 2] == 'l' &&
                text_[index_ + 3] == 's' && text_[index_ + 4] == 'e') {
                index_ += 5;
                return true;
            }
            ++index_;
            return read_ident("alse");
        case 'n':
            if (length_ - index_ >= 4 && text_[index_ + 1] == 'u' && text_[index_ + 2] == 'l' &&
                text_[index_ + 3] == 'l') {
                index_ += 4;
                return true;
            }
            ++index_;
            return read_ident("ull");
        // Containers are read onto the element stack and taken from its top: nothing
        // that reads one holds a place in a stack, which the nested values may move.
        case '[':
        case '{': {
            if (elements_.length == elements_.capacity) elements_.reserve(1);
            elements_.ptr[elements_.length++].kind_ = Value::Kind::null;
            bool read = first == '[' ? read_array(Into::top_element, level + 1) : read_object(Into::top_element, level + 1);
            // A failed read leaves its slot, and whatever lies above it, to the stack.
            if (!read) return false;
            Value *top = elements_.ptr + --elements_.length;
            std::memcpy(static_cast<void *>(&out), static_cast<const void *>(top), sizeof(Value));
            return true;
        }
        default: return fail_at_peek(ErrorCode::expected_value);
    }
}

// Containers are read apart from the scalars, so that the frame of read_value, entered
// for every value, stays small. The finished container is written into the value on top
// of the member or element stack, found again only at the end: the nested values may
// move either stack while it is read. The place is worked out inline: a helper would
// be a flush per container.
bool Parser::read_array(Into into, std::size_t level) {
    if (level > max_nesting) return fail_at_peek(ErrorCode::recursion_limit_exceeded);
    ++index_;
    std::size_t base = elements_.length;
    if (!read_array_elements(level)) return false;
    // The elements move bitwise into storage of their exact size, built here field by
    // field: a list made and moved through its functions would be several flushes.
    std::size_t count = elements_.length - base;
    Value *storage = reinterpret_cast<Value *>(alignof(Value));
    if (count != 0) {
        storage = static_cast<Value *>(rt::allocate(count * sizeof(Value), alignof(Value)));
        // Most arrays are short: up to four elements go by fixed-size copies, as in
        // relocate_bitwise, whose call would be a flush here.
        void *to = static_cast<void *>(storage);
        const void *from = static_cast<const void *>(elements_.ptr + base);
        switch (count) {
            case 1: std::memcpy(to, from, sizeof(Value)); break;
            case 2: std::memcpy(to, from, 2 * sizeof(Value)); break;
            case 3: std::memcpy(to, from, 3 * sizeof(Value)); break;
            case 4: std::memcpy(to, from, 4 * sizeof(Value)); break;
            default: std::memcpy(to, from, count * sizeof(Value)); break;
        }
    }
    elements_.length = base;
    Value &out = into == Into::top_member ? members_.ptr[members_.length - 1].value_data
                                          : elements_.ptr[elements_.length - 1];
    out.kind_ = Value::Kind::array;
    out.words_[0] = count;
    out.words_[1] = reinterpret_cast<std::uintptr_t>(storage);
    out.words_[2] = count;
    return true;
}

bool Parser::read_object(Into into, std::size_t level) {
    if (level > max_nesting) return fail_at_peek(ErrorCode::recursion_limit_exceeded);
    ++index_;
    ObjectBuilder members(members_, index_nodes_);
    if (!read_object_members(members, level)) return false;
    std::size_t count;
    Member *storage = members.finish_storage(count);
    Value &out = into == Into::top_member ? members_.ptr[members_.length - 1].value_data
                                          : elements_.ptr[elements_.length - 1];
    out.kind_ = Value::Kind::object;
    out.words_[0] = count;
    out.words_[1] = reinterpret_cast<std::uintptr_t>(storage);
    out.words_[2] = count;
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
        // The member is read in place on top of the member stack, from an empty key and
        // a null value written here: no key or value is made, moved or destroyed for it,
        // and the stack releases whatever a failed read left there.
        if (members_.length == members_.capacity) members_.reserve(1);
        Member *member = members_.ptr + members_.length++;
        member->key_text.words_[0] = 0;
        member->key_text.words_[1] = 0;
        member->key_text.words_[2] = Text::inline_tag_word;
        member->value_data.kind_ = Value::Kind::null;
        if (!read_string(member->key_text)) return false;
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
        if (next == '[') {
            if (!read_array(Into::top_member, level + 1)) return false;
        } else if (next == '{') {
            if (!read_object(Into::top_member, level + 1)) return false;
        } else if (next == '"') {
            // Strings and numbers, the usual values, are read here without the call of
            // read_value; the string starts as an empty text in the null value.
            ++index_;
            Value &value = member->value_data;
            value.string_.words_[0] = 0;
            value.string_.words_[1] = 0;
            value.string_.words_[2] = Text::inline_tag_word;
            if (!read_string(value.string_)) return false;
            value.kind_ = Value::Kind::string;
        } else if (next == '-') {
            ++index_;
            if (!read_number(true, member->value_data)) return false;
        } else if (next >= '0' && next <= '9') {
            if (!read_number(false, member->value_data)) return false;
        } else if (!read_value(member->value_data, level)) {
            // A scalar or string leaves the member stack alone, so `member` still holds.
            return false;
        }
        members.insert_top();
    }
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
        // Every element is read in place, into a slot that holds a null value first:
        // the stack releases whatever a failed read left there, and no value is made,
        // moved or destroyed for it. A nested container finds its slot again when it
        // closes, since its own elements may move the stack.
        if (elements_.length == elements_.capacity) elements_.reserve(1);
        Value *slot = elements_.ptr + elements_.length++;
        slot->kind_ = Value::Kind::null;
        if (next == '[') {
            if (!read_array(Into::top_element, level + 1)) return false;
        } else if (next == '{') {
            if (!read_object(Into::top_element, level + 1)) return false;
        } else if (next == '"') {
            // As in objects: strings and numbers without the call of read_value.
            ++index_;
            slot->string_.words_[0] = 0;
            slot->string_.words_[1] = 0;
            slot->string_.words_[2] = Text::inline_tag_word;
            if (!read_string(slot->string_)) return false;
            slot->kind_ = Value::Kind::string;
        } else if (next == '-') {
            ++index_;
            if (!read_number(true, *slot)) return false;
        } else if (next >= '0' && next <= '9') {
            if (!read_number(false, *slot)) return false;
        } else if (!read_value(*slot, level)) {
            return false;
        }
    }
}

}  // namespace vorn::json
