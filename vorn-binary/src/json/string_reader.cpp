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

// Word constants for the scan, named so that no helper is called inside its loop.
constexpr std::uint64_t every_byte(std::uint8_t byte) { return 0x0101010101010101ULL * byte; }
constexpr std::uint64_t ones = every_byte(1);
constexpr std::uint64_t high_bits = every_byte(0x80);
constexpr std::uint64_t quotes = every_byte('"');
constexpr std::uint64_t backslashes = every_byte('\\');
constexpr std::uint64_t control_limit = every_byte(0x20);

// The end of the plain run that starts at `from`, ORing its bytes into `seen`
// (bit 7 then says whether the run holds non-ASCII). Eight bytes at a time while
// eight remain: each test flags a byte by its top bit, and although a flag can be
// false above a true one (the borrow runs upward), the lowest flag is always true,
// so it gives the stop itself. The loops call nothing, so metered code pays no
// flush per byte.
const std::uint8_t *scan_plain_run(const std::uint8_t *from, const std::uint8_t *end, std::uint8_t &seen) {
    const std::uint8_t *at = from;
    std::uint64_t seen_words = 0;
    while (end - at >= 8) {
        std::uint64_t word;
        std::memcpy(&word, at, 8);
        std::uint64_t quote = word ^ quotes;
        std::uint64_t backslash = word ^ backslashes;
        std::uint64_t stops =
            (((quote - ones) & ~quote) | ((backslash - ones) & ~backslash) | ((word - control_limit) & ~word)) &
            high_bits;
        if (stops != 0) {
            int stop_bit = __builtin_ctzll(stops) - 7;  // the first bit of the stopping byte
            seen_words |= word & ((std::uint64_t{1} << stop_bit) - 1);
            seen |= (seen_words & high_bits) != 0 ? 0x80 : 0;
            return at + stop_bit / 8;
        }
        seen_words |= word;
        at += 8;
    }
    std::uint8_t seen_bytes = (seen_words & high_bits) != 0 ? 0x80 : 0;
    while (at != end && !plain_run_stops.stops[*at]) {
        seen_bytes |= *at;
        ++at;
    }
    seen |= seen_bytes;
    return at;
}

void append_bytes(rt::String &out, const std::uint8_t *bytes, std::size_t count) {
    if (count == 0) return;
    if (out.capacity - out.length < count) out.reserve(count);
    std::memcpy(out.ptr + out.length, bytes, count);
    out.length += count;
}

// The same for a run between escapes, usually a few bytes: when 16 bytes may be read
// from `bytes` and the buffer has room for 16 more, one fixed-size copy replaces the
// call of memcpy (the bytes past `count` land in spare capacity and are not kept).
void append_run(rt::String &out, const std::uint8_t *bytes, std::size_t count, const std::uint8_t *end) {
    constexpr std::size_t block = 16;
    if (count <= block && end - bytes >= static_cast<std::ptrdiff_t>(block) && out.capacity - out.length >= block) {
        std::memcpy(out.ptr + out.length, bytes, block);
        out.length += count;
        return;
    }
    append_bytes(out, bytes, count);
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

bool Parser::read_string(Text &out) {
    const std::uint8_t *start = text_ + index_;
    const std::uint8_t *end = text_ + length_;
    std::uint8_t seen = 0;
    const std::uint8_t *stop = scan_plain_run(start, end, seen);
    index_ = static_cast<std::size_t>(stop - text_);
    if (stop == end) return fail_here(ErrorCode::eof_while_parsing_string);
    if (*stop == '"') {
        ++index_;
        auto count = static_cast<std::size_t>(stop - start);
        if (seen < 0x80 && end - start >= static_cast<std::ptrdiff_t>(sizeof(Text))) {
            // `out` is empty: a short text is written into its words here, a long one
            // filled in by fill_empty, with no text made, moved or destroyed.
            if (count > Text::inline_capacity) {
                out.fill_empty(reinterpret_cast<const char *>(start), count);
                return true;
            }
            std::uint64_t kept[3];
            std::memcpy(out.words_, start, sizeof out.words_);
            std::memcpy(kept, Text::keep_first_bytes + (sizeof kept - count), sizeof kept);
            out.words_[0] &= kept[0];
            out.words_[1] &= kept[1];
            out.words_[2] = (out.words_[2] & kept[2]) | (Text::inline_flag | count) << 56;
            return true;
        }
        return finish_string(out, reinterpret_cast<const char *>(start), count, seen < 0x80);
    }
    return read_escaped_rest(out, static_cast<std::size_t>(start - text_), seen < 0x80);
}

// Decodes into the working buffer from the first escape or control byte on.
bool Parser::read_escaped_rest(Text &out, std::size_t start, bool ascii) {
    scratch_.length = 0;
    // Room for the usual string from the start, so that the runs between its escapes
    // take the fixed-size copy below; the buffer is kept from one string to the next.
    if (scratch_.capacity < 64) scratch_.reserve(64);
    append_bytes(scratch_, text_ + start, index_ - start);
    const std::uint8_t *end = text_ + length_;
    for (;;) {
        const std::uint8_t *run = text_ + index_;
        std::uint8_t seen = 0;
        const std::uint8_t *stop = scan_plain_run(run, end, seen);
        ascii = ascii && seen < 0x80;
        // A short run with 16 bytes readable and room for 16 more is one fixed-size
        // copy here (the bytes past the run land in spare capacity and are not kept).
        auto count = static_cast<std::size_t>(stop - run);
        if (count <= 16 && end - run >= 16 && scratch_.capacity - scratch_.length >= 16) {
            std::memcpy(scratch_.ptr + scratch_.length, run, 16);
            scratch_.length += count;
        } else {
            append_run(scratch_, run, count, end);
        }
        index_ = static_cast<std::size_t>(stop - text_);
        if (stop == end) return fail_here(ErrorCode::eof_while_parsing_string);
        std::uint8_t byte = *stop;
        ++index_;
        if (byte == '"') return finish_string(out, scratch_.ptr, scratch_.length, ascii);
        if (byte != '\\') return fail_here(ErrorCode::control_character_in_string);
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
