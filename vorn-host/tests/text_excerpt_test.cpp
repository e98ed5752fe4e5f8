// Escaping names and quoted input for a terminal: what is kept, what is
// written as \xHH, and how many columns the result takes.
#include <gtest/gtest.h>

#include <string>

#include "host/text_excerpt.hpp"

namespace vorn::host {
namespace {

TEST(PrintableText, KeepsValidUtf8AndEscapesEverythingElse) {
    const struct {
        const char *name;
        std::string text;
        std::string shown;
    } cases[] = {
        {"plain ASCII", "uf20-01.cnf", "uf20-01.cnf"},
        {"two-, three- and four-byte characters", "caf\xc3\xa9 \xe6\xbc\xa2 \xf0\x9f\x98\x80", "caf\xc3\xa9 \xe6\xbc\xa2 \xf0\x9f\x98\x80"},
        {"C0 controls and DEL", std::string("a\0b\tc\x1b\x7f", 7), "a\\x00b\\x09c\\x1b\\x7f"},
        {"C1 controls in UTF-8", "\xc2\x80 \xc2\x9b \xc2\x9f", "\\xc2\\x80 \\xc2\\x9b \\xc2\\x9f"},
        {"first character past the C1 range", "\xc2\xa0", "\xc2\xa0"},
        {"the backslash itself", "a\\x41", "a\\x5cx41"},
        {"a lone continuation byte", "a\x80z", "a\\x80z"},
        {"Latin-1 byte", "caf\xe9", "caf\\xe9"},
        {"overlong slash", "\xc0\xaf", "\\xc0\\xaf"},
        {"overlong three-byte form", "\xe0\x80\xaf", "\\xe0\\x80\\xaf"},
        {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80"},
        {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},
        {"cut short at the end", "ok\xe2\x82", "ok\\xe2\\x82"},
        {"a broken sequence followed by a valid one", "\xe2\xc3\xa9", "\\xe2\xc3\xa9"},
    };
    for (const auto &c : cases) EXPECT_EQ(printable_text(c.text), c.shown) << c.name;
}

TEST(DisplayWidth, CountsTerminalColumns) {
    const struct {
        std::string text;
        std::size_t columns;
    } cases[] = {
        {"", 0},
        {"folder", 6},
        {"caf\xc3\xa9", 4},
        {"cafe\xcc\x81", 4},                 // e and a combining acute accent
        {"\xe6\xbc\xa2\xe5\xad\x97", 4},     // two wide characters
        {"\xf0\x9f\x98\x80", 2},             // a wide emoji
        {printable_text("a\x1b"), 5},        // an escape is as wide as its text
    };
    for (const auto &c : cases) EXPECT_EQ(display_width(c.text), c.columns) << c.text;
}

}  // namespace
}  // namespace vorn::host
