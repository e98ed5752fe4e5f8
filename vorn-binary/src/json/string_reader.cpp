// Strings: a copy straight from the text when there is no escape, else decoded
// through the working buffer; surrogate pairs joined; UTF-8 checked at the end.
#include <cstddef>
#include <cstring>

#include "json/parser.hpp"

namespace vorn::json {

namespace {

constexpr std::uint32_t no_digit = 0xff;

constexpr std::uint32_t hex_value(std::uint8_t byte) {
    if (byte >= '0' && byte <= '9') return byte - '0';
    if (byte >= 'a' && byte <= 'f') return byte - 'a' + 10;
    if (byte >= 'A' && byte <= 'F') return byte - 'A' + 10;
    return no_digit;
}

// The value of each hex digit; a byte that is none has bits above 16 set, so that
// four looked up and joined make a number above 0xFFFF.
struct HexDigits {
    std::uint32_t value[256];
    constexpr HexDigits() : value() {
        for (int byte = 0; byte < 256; ++byte) value[byte] = 0x10000;
        for (int digit = 0; digit < 10; ++digit) value['0' + digit] = static_cast<std::uint32_t>(digit);
        for (int digit = 0; digit < 6; ++digit) {
            value['a' + digit] = static_cast<std::uint32_t>(10 + digit);
            value['A' + digit] = static_cast<std::uint32_t>(10 + digit);
        }
    }
};
constexpr HexDigits hex_digits;

constexpr bool is_leading_surrogate(std::uint32_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
constexpr bool is_trailing_surrogate(std::uint32_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Bytes that end a run of plain string bytes: the closing quote, a backslash, a control byte.
struct PlainRunStops {
    bool stops[256];
    constexpr PlainRunStops() : stops() {
        for (int byte = 0; byte < 0x20; ++byte) stops[byte] = true;
        stops[static_cast<unsigned char>('"')] = true;
        stops[static_cast<unsigned char>('\\')] = true;
    }
};
constexpr PlainRunStops plain_run_stops;

// What each escape letter other than `u` stands for; 0 where JSON defines no escape.
struct SimpleEscapes {
    char decoded[256];
    constexpr SimpleEscapes() : decoded() {
        decoded[static_cast<unsigned char>('"')] = '"';
        decoded[static_cast<unsigned char>('\\')] = '\\';
        decoded[static_cast<unsigned char>('/')] = '/';
        decoded[static_cast<unsigned char>('b')] = '\b';
        decoded[static_cast<unsigned char>('f')] = '\f';
        decoded[static_cast<unsigned char>('n')] = '\n';
        decoded[static_cast<unsigned char>('r')] = '\r';
        decoded[static_cast<unsigned char>('t')] = '\t';
    }
};
constexpr SimpleEscapes simple_escapes;

void append_bytes(rt::String &out, const std::uint8_t *bytes, std::size_t count) {
    if (count == 0) return;
    if (out.capacity - out.length < count) out.reserve(count);
    std::memcpy(out.ptr + out.length, bytes, count);
    out.length += count;
}

void append_code_point(rt::String &out, std::uint32_t code) {
    std::uint8_t bytes[4];
    std::size_t count;
    if (code < 0x80) {
        bytes[0] = static_cast<std::uint8_t>(code);
        count = 1;
    } else if (code < 0x800) {
        bytes[0] = static_cast<std::uint8_t>(0xC0 | (code >> 6));
        bytes[1] = static_cast<std::uint8_t>(0x80 | (code & 0x3F));
        count = 2;
    } else if (code < 0x10000) {
        bytes[0] = static_cast<std::uint8_t>(0xE0 | (code >> 12));
        bytes[1] = static_cast<std::uint8_t>(0x80 | ((code >> 6) & 0x3F));
        bytes[2] = static_cast<std::uint8_t>(0x80 | (code & 0x3F));
        count = 3;
    } else {
        bytes[0] = static_cast<std::uint8_t>(0xF0 | (code >> 18));
        bytes[1] = static_cast<std::uint8_t>(0x80 | ((code >> 12) & 0x3F));
        bytes[2] = static_cast<std::uint8_t>(0x80 | ((code >> 6) & 0x3F));
        bytes[3] = static_cast<std::uint8_t>(0x80 | (code & 0x3F));
        count = 4;
    }
    append_bytes(out, bytes, count);
}

bool is_continuation(std::uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(const std::uint8_t *bytes, std::size_t count) {
    std::size_t i = 0;
    while (i < count) {
        std::uint8_t lead = bytes[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t extra;
        std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF) {
            extra = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            extra = 2;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            extra = 3;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        if (count - i <= extra) return false;
        if (bytes[i + 1] < low || bytes[i + 1] > high) return false;
        for (std::size_t k = 2; k <= extra; ++k) {
            if (!is_continuation(bytes[i + k])) return false;
        }
        i += extra + 1;
    }
    return true;
}

}  // namespace

// One pass over the string: plain runs are scanned eight bytes at a time, and the
// first escape or control byte switches to decoding into the working buffer. The
// scan, the escapes and the usual endings are all written out here, since metered
// code flushes at the return of every function it calls, inlined or not.
//
// The scan flags a stopping byte (quote, backslash, control byte) by its top bit in
// each word; a flag can be false above a true one (the borrow runs upward), but the
// lowest flag is always true, so it gives the stop itself. The bytes before each stop
// are ORed into `seen`, whose top bits then say whether the text held non-ASCII.
bool Parser::read_string(Text &out) {
    const std::uint8_t *const end = text_ + length_;
    const std::uint8_t *const start = text_ + index_;
    const std::uint8_t *run = start;  // the plain run being scanned
    std::uint64_t seen = 0;
    bool escaped = false;  // whether the bytes so far are in the working buffer
    for (;;) {
        const std::uint8_t *stop = run;
        for (;;) {
            if (end - stop < 8) {
                while (stop != end && !plain_run_stops.stops[*stop]) seen |= *stop++;
                break;
            }
            std::uint64_t word;
            std::memcpy(&word, stop, 8);
            std::uint64_t quote = word ^ scan::quotes;
            std::uint64_t backslash = word ^ scan::backslashes;
            std::uint64_t stops =
                (((quote - scan::ones) & ~quote) | ((backslash - scan::ones) & ~backslash) | ((word - scan::control_limit) & ~word)) &
                scan::high_bits;
            if (stops != 0) {
                int stop_bit = __builtin_ctzll(stops) - 7;  // the first bit of the stopping byte
                seen |= word & ((std::uint64_t{1} << stop_bit) - 1);
                stop += stop_bit / 8;
                break;
            }
            seen |= word;
            stop += 8;
        }
        index_ = static_cast<std::size_t>(stop - text_);
        if (stop == end) return fail_here(ErrorCode::eof_while_parsing_string);
        const bool ascii = (seen & scan::high_bits) == 0;
        if (escaped) {
            // A short run with 16 bytes readable and room for 16 more is one fixed-size
            // copy (the bytes past the run land in spare capacity and are not kept).
            auto count = static_cast<std::size_t>(stop - run);
            if (count <= 16 && end - run >= 16 && scratch_.capacity - scratch_.length >= 16) {
                std::memcpy(scratch_.ptr + scratch_.length, run, 16);
                scratch_.length += count;
            } else {
                append_bytes(scratch_, run, count);
            }
        }
        if (*stop == '"') {
            ++index_;
            const char *bytes = escaped ? scratch_.ptr : reinterpret_cast<const char *>(start);
            std::size_t count = escaped ? scratch_.length : static_cast<std::size_t>(stop - start);
            // 24 bytes may be read from the working buffer, which holds at least 64,
            // and from the text when it has them left from the start.
            bool readable = escaped || end - start >= static_cast<std::ptrdiff_t>(sizeof(Text));
            if (!ascii || !readable) return finish_string(out, bytes, count, ascii);
            // `out` is empty: a short text is written into its words here, a long one
            // filled in by fill_empty, with no text made, moved or destroyed.
            if (count > Text::inline_capacity) {
                out.fill_empty(bytes, count);
                return true;
            }
            std::uint64_t kept[3];
            std::memcpy(out.words_, bytes, sizeof out.words_);
            std::memcpy(kept, Text::keep_first_bytes + (sizeof kept - count), sizeof kept);
            out.words_[0] &= kept[0];
            out.words_[1] &= kept[1];
            out.words_[2] = (out.words_[2] & kept[2]) | (Text::inline_flag | count) << 56;
            return true;
        }
        if (!escaped) {
            // Room for the usual string from the start, so that the runs between its
            // escapes take the fixed-size copy; the buffer is kept from one string to the next.
            escaped = true;
            scratch_.length = 0;
            if (scratch_.capacity < 64) scratch_.reserve(64);
            auto count = static_cast<std::size_t>(stop - start);
            if (count <= 16 && end - start >= 16) {
                std::memcpy(scratch_.ptr, start, 16);
                scratch_.length = count;
            } else {
                append_bytes(scratch_, start, count);
            }
        }
        ++index_;
        if (*stop != '\\') return fail_here(ErrorCode::control_character_in_string);
        // Entered after the backslash; the one-letter escapes are decoded here, by table.
        if (index_ >= length_) return fail_here(ErrorCode::eof_while_parsing_string);
        std::uint8_t letter = text_[index_++];
        char decoded = simple_escapes.decoded[letter];
        if (decoded != 0) {
            if (scratch_.length == scratch_.capacity) scratch_.reserve(1);
            scratch_.ptr[scratch_.length++] = decoded;
        } else if (letter == 'u') {
            // Four hex digits naming a code point outside the surrogates are decoded
            // here; pairs and malformed escapes go to read_unicode_escape, which
            // starts over at the same place.
            std::uint32_t unit = no_digit << 16;
            if (length_ - index_ >= 4) {
                const std::uint8_t *digits = text_ + index_;
                unit = hex_digits.value[digits[0]] << 12 | hex_digits.value[digits[1]] << 8 |
                       hex_digits.value[digits[2]] << 4 | hex_digits.value[digits[3]];
            }
            if (unit < 0xD800 || (unit > 0xDFFF && unit <= 0xFFFF)) {
                index_ += 4;
                if (scratch_.capacity - scratch_.length < 3) scratch_.reserve(3);
                char *to = scratch_.ptr + scratch_.length;
                if (unit < 0x80) {
                    to[0] = static_cast<char>(unit);
                    scratch_.length += 1;
                } else if (unit < 0x800) {
                    to[0] = static_cast<char>(0xC0 | (unit >> 6));
                    to[1] = static_cast<char>(0x80 | (unit & 0x3F));
                    scratch_.length += 2;
                } else {
                    to[0] = static_cast<char>(0xE0 | (unit >> 12));
                    to[1] = static_cast<char>(0x80 | ((unit >> 6) & 0x3F));
                    to[2] = static_cast<char>(0x80 | (unit & 0x3F));
                    scratch_.length += 3;
                }
            } else if (!read_unicode_escape()) {
                return false;
            }
        } else {
            return fail_here(ErrorCode::invalid_escape);
        }
        run = text_ + index_;
    }
}

// A string is kept only as well-formed UTF-8; the check runs once, after the closing quote.
bool Parser::finish_string(Text &out, const char *bytes, std::size_t count, bool ascii) {
    if (!ascii && !is_valid_utf8(reinterpret_cast<const std::uint8_t *>(bytes), count)) {
        return fail_here(ErrorCode::invalid_unicode_code_point);
    }
    out.fill_empty(bytes, count);
    return true;
}

// Entered after `\u`. A leading surrogate must be followed at once by `\u` and a
// trailing one; the pair is joined into one code point.
bool Parser::read_unicode_escape() {
    std::uint32_t unit;
    if (!read_hex4(unit)) return false;
    if (is_trailing_surrogate(unit)) return fail_here(ErrorCode::lone_leading_surrogate);
    if (!is_leading_surrogate(unit)) {
        append_code_point(scratch_, unit);
        return true;
    }
    for (char expected : {'\\', 'u'}) {
        if (at_end()) return fail_here(ErrorCode::eof_while_parsing_string);
        if (text_[index_++] != static_cast<std::uint8_t>(expected)) {
            return fail_here(ErrorCode::unexpected_end_of_hex_escape);
        }
    }
    std::uint32_t trailing;
    if (!read_hex4(trailing)) return false;
    if (!is_trailing_surrogate(trailing)) return fail_here(ErrorCode::lone_leading_surrogate);
    append_code_point(scratch_, 0x10000 + ((unit - 0xD800) << 10) + (trailing - 0xDC00));
    return true;
}

// Four hex digits. Fewer than four bytes left is the end of the string; otherwise the
// first byte that is no hex digit is an invalid escape.
bool Parser::read_hex4(std::uint32_t &out) {
    if (length_ - index_ < 4) {
        index_ = length_;
        return fail_here(ErrorCode::eof_while_parsing_string);
    }
    out = 0;
    for (int i = 0; i < 4; ++i) {
        std::uint32_t digit = hex_value(text_[index_++]);
        if (digit == no_digit) return fail_here(ErrorCode::invalid_escape);
        out = out << 4 | digit;
    }
    return true;
}

}  // namespace vorn::json
