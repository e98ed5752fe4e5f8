// Keys and string values: where the bytes live on each side of the inline limit,
// that moves hand them over, and that comparison orders bytes whatever the form.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json/tests/read_outcome.hpp"
#include "json/text.hpp"

namespace vorn::json {
namespace {

using testing::live_bytes;

std::string bytes_of(const Text &text) { return std::string(text.data(), text.size()); }

TEST(Text, ShortTextsStayInsideLongOnesTakeExactStorage) {
    struct Case {
        std::size_t size;
        bool inside;
    };
    // Every size the short copy splits differently, and both sides of the limit.
    const Case cases[] = {{0, true},  {1, true},  {2, true},  {3, true},   {4, true},    {7, true},
                          {8, true},  {9, true},  {15, true}, {16, true},  {17, true},   {22, true},
                          {23, true}, {24, false}, {25, false}, {4000, false}};
    for (const Case &c : cases) {
        std::string source;
        for (std::size_t i = 0; i < c.size; ++i) source += static_cast<char>('a' + i % 26);
        if (c.size != 0) source.back() = '\xff';  // the top bit of the last byte must not look like a tag
        std::int64_t before = live_bytes();
        {
            Text text = Text::copy_of(source.data(), source.size());
            EXPECT_EQ(text.is_inline(), c.inside) << c.size;
            EXPECT_EQ(bytes_of(text), source) << c.size;
            EXPECT_EQ(live_bytes() - before, c.inside ? 0 : static_cast<std::int64_t>(c.size)) << c.size;
        }
        EXPECT_EQ(live_bytes(), before) << c.size;
    }
}

TEST(Text, MovesHandTheBytesOverAndLeaveTheSourceEmpty) {
    for (std::size_t size : {5u, 40u}) {
        std::string source(size, 'm');
        std::int64_t before = live_bytes();
        {
            Text first = Text::copy_of(source.data(), source.size());
            Text second(std::move(first));
            EXPECT_EQ(first.size(), 0u) << size;
            EXPECT_EQ(bytes_of(second), source) << size;
            Text third = Text::copy_of("replaced, and long enough to be outside", 39);
            third = std::move(second);  // the old bytes of `third` are released here
            EXPECT_EQ(bytes_of(third), source) << size;
            EXPECT_EQ(live_bytes() - before, size > Text::inline_capacity ? static_cast<std::int64_t>(size) : 0);
        }
        EXPECT_EQ(live_bytes(), before) << size;
    }
}

TEST(Text, CompareOrdersUnsignedBytesWithPrefixesFirst) {
    struct Case {
        std::string left, right;
        int sign;
    };
    const std::string long_a(30, 'a');
    const std::vector<Case> cases = {
        {"", "", 0},
        {"", "a", -1},
        {"a", "b", -1},
        {"b", "a", 1},
        {"ab", "a", 1},
        {"\x7f", "\x80", -1},  // unsigned: 0x80 sorts after 0x7f
        {"a", std::string("a\0", 2), -1},  // a zero byte is still a byte past the prefix
        {std::string("a\0", 2), "a", 1},
        {std::string("a\0b", 3), std::string("a\0", 2), 1},
        {std::string(16, 'x') + "a", std::string(16, 'x') + "b", -1},  // differing in the third word
        {std::string(15, 'x') + "\xff", std::string(16, 'x'), 1},
        {long_a, long_a, 0},
        {long_a, long_a + "b", -1},
        {std::string(23, 'a'), std::string(24, 'a'), -1},  // inside against outside
        {std::string(24, 'b'), std::string(23, 'a'), 1},
    };
    for (const Case &c : cases) {
        Text left = Text::copy_of(c.left.data(), c.left.size());
        Text right = Text::copy_of(c.right.data(), c.right.size());
        int order = Text::compare(left, right);
        EXPECT_EQ((order > 0) - (order < 0), c.sign) << c.left << " vs " << c.right;
        EXPECT_EQ(Text::precedes(left, right), c.sign < 0) << c.left << " vs " << c.right;
    }
}

// A copy from a source readable past the text's end holds the same bytes and orders
// the same as the plain copy: what lies past the end must not leak into the text.
TEST(Text, CopyFromReadableSourceIgnoresTheBytesPastTheEnd) {
    const std::string source = std::string(30, '\xff') + "\x01";
    for (std::size_t size = 0; size <= 26; ++size) {
        std::int64_t before = live_bytes();
        {
            Text plain = Text::copy_of(source.data(), size);
            Text readable = Text::copy_of_readable(source.data(), size);
            EXPECT_EQ(readable.is_inline(), plain.is_inline()) << size;
            EXPECT_EQ(bytes_of(readable), bytes_of(plain)) << size;
            EXPECT_EQ(Text::compare(readable, plain), 0) << size;
            EXPECT_FALSE(Text::precedes(readable, plain)) << size;
            EXPECT_FALSE(Text::precedes(plain, readable)) << size;
        }
        EXPECT_EQ(live_bytes(), before) << size;
    }
}

}  // namespace
}  // namespace vorn::json
