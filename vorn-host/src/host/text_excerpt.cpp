#include "host/text_excerpt.hpp"

namespace vorn::host {

namespace {

void append_escaped(std::string &out, unsigned char byte) {
    static constexpr char hex[] = "0123456789abcdef";
    out += "\\x";
    out += hex[byte >> 4];
    out += hex[byte & 0xf];
}

}  // namespace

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
