// Every proper prefix of a valid object is an error, and no read passes the end:
// each prefix sits flush against an inaccessible page, so one byte too far faults.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <string_view>

#include "json/tests/read_outcome.hpp"

namespace vorn::json {
namespace {

// Two pages, the second inaccessible; a text copied in ends exactly at the boundary.
class GuardedBuffer {
  public:
    GuardedBuffer() : page_(static_cast<std::size_t>(sysconf(_SC_PAGESIZE))) {
        void *memory = mmap(nullptr, 2 * page_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED) return;
        base_ = static_cast<std::uint8_t *>(memory);
        if (mprotect(base_ + page_, page_, PROT_NONE) != 0) {
            munmap(base_, 2 * page_);
            base_ = nullptr;
        }
    }
    ~GuardedBuffer() {
        if (base_ != nullptr) munmap(base_, 2 * page_);
    }
    bool usable() const { return base_ != nullptr; }
    std::size_t room() const { return page_; }

    const std::uint8_t *place(std::string_view text) {
        std::uint8_t *start = base_ + page_ - text.size();
        std::memcpy(start, text.data(), text.size());
        return start;
    }

  private:
    std::size_t page_;
    std::uint8_t *base_ = nullptr;
};

// A few hundred bytes touching every token kind, escapes and nesting included.
constexpr std::string_view valid_object = R"({
  "rate": 0.125, "limit": -42, "huge": 1.5e300, "small": 2E-5, "zero": 0,
  "name": "solver \"dpll\" \\ \/ \b\f\n\r\t \u00e9\u20ac \ud83d\ude00",
  "flags": [true, false, null, [], {}, [1, [2, [3]]]],
  "nested": {"b": {"c": {"d": "deep"}}, "a": [{"x": 1}, {"y": "\u0041"}]},
  "": "empty key", "dup": 1, "dup": 2
})";

TEST(Prefixes, EveryProperPrefixIsAnErrorAndNoReadPassesTheEnd) {
    GuardedBuffer buffer;
    ASSERT_TRUE(buffer.usable());
    ASSERT_LT(valid_object.size(), buffer.room());
    ASSERT_GT(valid_object.size(), 300u);
    for (std::size_t length = 0; length <= valid_object.size(); ++length) {
        std::string_view prefix = valid_object.substr(0, length);
        const std::uint8_t *text = buffer.place(prefix);
        std::int64_t before = testing::live_bytes();
        {
            Reader reader(text, length);
            ReadResult result = reader.read_object();
            if (length == valid_object.size()) {
                ASSERT_TRUE(result.ok()) << testing::describe(result);
                EXPECT_EQ(result.object().size(), 10u);
            } else {
                ASSERT_FALSE(result.ok()) << "prefix of " << length << " bytes";
                const ReadError &error = result.error();
                std::string_view message(error.message.data(), error.message.size());
                EXPECT_TRUE(message.starts_with("EOF while parsing") || message == "invalid number")
                    << testing::describe(result) << " for " << length << " bytes";
                TextPosition end = position_of(text, length);
                EXPECT_EQ(error.line, end.line) << length;
                EXPECT_EQ(error.column, end.column) << length;
            }
        }
        EXPECT_EQ(testing::live_bytes(), before) << length;
    }
}

}  // namespace
}  // namespace vorn::json
