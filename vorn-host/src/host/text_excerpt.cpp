#include "host/text_excerpt.hpp"

#include <cwchar>
#include <locale.h>

namespace vorn::host {

namespace {

void append_escaped(std::string &out, unsigned char byte) {
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\x";
    out += hex[byte >> 4];
    out += hex[byte & 0xf];
}

// The length of the valid UTF-8 sequence at the start of `text` (shortest
// form, no surrogates, at most U+10FFFF), or 0 when it does not start with one.
std::size_t utf8_sequence_length(std::string_view text, char32_t &code_point) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80) return code_point = lead, 1;
    std::size_t length = lead >= 0xc2 && lead <= 0xdf ? 2 : lead >= 0xe0 && lead <= 0xef ? 3 : lead >= 0xf0 && lead <= 0xf4 ? 4 : 0;
    if (length == 0 || text.size() < length) return 0;
    // The second byte's range excludes overlong forms, surrogates and code points past U+10FFFF.
    unsigned char low = lead == 0xe0 ? 0xa0 : lead == 0xf0 ? 0x90 : 0x80;
    unsigned char high = lead == 0xed ? 0x9f : lead == 0xf4 ? 0x8f : 0xbf;
    if (byte(1) < low || byte(1) > high) return 0;
    code_point = lead & (0x7f >> length);
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xc0) != 0x80) return 0;
        code_point = (code_point << 6) | (byte(i) & 0x3f);
    }
    return length;
}

bool is_control(char32_t code_point) { return code_point < 0x20 || (code_point >= 0x7f && code_point <= 0x9f); }

// Character widths as a UTF-8 terminal shows them, whatever locale the process runs in.
int column_width(char32_t code_point) {
    static const locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (utf8 == static_cast<locale_t>(0)) return 1;
    locale_t previous = uselocale(utf8);
    int width = ::wcwidth(static_cast<wchar_t>(code_point));
    uselocale(previous);
    return width < 0 ? 1 : width;
}

}  // namespace

std::string printable_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (!text.empty()) {
        char32_t code_point = 0;
        std::size_t length = utf8_sequence_length(text, code_point);
        if (length == 0 || is_control(code_point) || code_point == '\\') {
            // One byte at a time: a broken sequence's other bytes may begin a valid one.
            std::size_t escaped = length == 0 ? 1 : length;
            for (std::size_t i = 0; i < escaped; ++i) append_escaped(out, static_cast<unsigned char>(text[i]));
            text.remove_prefix(escaped);
            continue;
        }
        out.append(text.substr(0, length));
        text.remove_prefix(length);
    }
    return out;
}

std::size_t display_width(std::string_view text) {
    std::size_t width = 0;
    while (!text.empty()) {
        char32_t code_point = 0;
        std::size_t length = utf8_sequence_length(text, code_point);
        width += length == 0 ? 1 : static_cast<std::size_t>(column_width(code_point));
        text.remove_prefix(length == 0 ? 1 : length);
    }
    return width;
}

std::string excerpt(std::string_view text, std::size_t limit) {
    std::string quoted = "'";
    for (std::size_t i = 0; i < text.size() && i < limit; ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte >= 0x20 && byte < 0x7f && byte != '\'' && byte != '\\') {
            quoted += static_cast<char>(byte);
        } else {
            append_escaped(quoted, byte);
        }
    }
    quoted += '\'';
    if (text.size() > limit) quoted += "...";
    return quoted;
}

std::string without_control_bytes(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7f) {
            append_escaped(out, byte);
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace vorn::host
