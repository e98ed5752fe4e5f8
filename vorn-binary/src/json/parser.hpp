// The reader's grammar over one length-delimited text. Each step returns false
// after recording why it stopped; what a failed step built is released by the
// frames that own it as they return.
#pragma once

#include <cstddef>
#include <cstdint>

#include "json/error.hpp"
#include "json/key_index.hpp"
#include "json/value.hpp"
#include "runtime/list.hpp"

namespace vorn::json {

class ObjectBuilder;

// Word constants for finding the bytes that end a plain run of string bytes (quote,
// backslash, control byte) eight at a time, named so that no helper is called in
// the scanning loops.
namespace scan {
constexpr std::uint64_t every_byte(std::uint8_t byte) { return 0x0101010101010101ULL * byte; }
inline constexpr std::uint64_t ones = every_byte(1);
inline constexpr std::uint64_t high_bits = every_byte(0x80);
inline constexpr std::uint64_t quotes = every_byte('"');
inline constexpr std::uint64_t backslashes = every_byte('\\');
inline constexpr std::uint64_t control_limit = every_byte(0x20);
}  // namespace scan

// For converting decimals exactly: a mantissa below 2^53 and a power of ten up to
// 10^22 are both exact doubles, so one multiplication or division, rounded once as
// IEEE rounds, gives the nearest double.
namespace number {
inline constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline constexpr std::int64_t exact_power_limit = 22;
inline constexpr std::uint64_t exact_mantissa_limit = std::uint64_t{1} << 53;
}  // namespace number

class Parser {
  public:
    Parser(const std::uint8_t *text, std::size_t length, rt::String &scratch)
        : text_(text), length_(length), scratch_(scratch) {}
    Parser(const Parser &) = delete;
    Parser &operator=(const Parser &) = delete;
    ~Parser();

    // The whole text as one object; on false, take_error() says why.
    bool read_top_level(Object &out);
    ReadError take_error();

  private:
    // Cursor. `index_` counts the bytes consumed; it never passes `length_`.
    bool at_end() const { return index_ >= length_; }
    // Skips whitespace; false at the end of the text, else the next byte is in `byte`.
    bool peek_significant(std::uint8_t &byte);

    // Failures, placed after the byte under the cursor (the text's end at most) or
    // after the bytes consumed so far.
    bool fail_at_peek(ErrorCode code);
    bool fail_here(ErrorCode code);
    bool fail_invalid_type(rt::String &&found);

    // Grammar (parser.cpp). A scalar is read into `out`, a null value that the caller
    // has just made: the reader writes its tag and payload directly (Value names Parser
    // its friend).
    bool read_value(Value &out);
    // The top-level object and everything in it, from its `{`, into the null value on
    // top of the element stack.
    bool read_containers();
    bool read_ident(const char *rest);
    bool reject_top_level_value(std::uint8_t first);

    // Strings (string_reader.cpp), entered after the opening quote.
    bool read_string(Text &out);
    bool read_unicode_escape();
    bool read_hex4(std::uint32_t &out);
    bool finish_string(Text &out, const char *bytes, std::size_t count, bool ascii);

    // Numbers (number_reader.cpp), entered after the sign or at the first digit.
    bool read_number(bool negative, Value &out);

    // Storage of nested containers. The value of a member of the outer object takes
    // one block for itself and every container nested in it: the nested ones wait in
    // the arena until it closes, and then move into the block behind its own items
    // (read_containers). Their list headers keep capacity 0, so that only the block
    // is released.
    static constexpr std::size_t gathering_level = 2;
    // nested_storage.cpp
    void arena_reserve(std::size_t bytes);

    const std::uint8_t *text_;
    std::size_t length_;
    std::size_t index_ = 0;
    rt::String &scratch_;
    // Elements of the arrays and members of the objects being read, innermost on top;
    // each container moves its own to storage of the exact size when it closes.
    rt::List<Value> elements_;
    rt::List<Member> members_;
    // The slots of the key tables and the nodes of the key indexes of the large
    // objects being read, innermost on top.
    rt::List<std::uint64_t> key_tables_;
    rt::List<IndexNode> index_nodes_;
    // The key filters of the large objects being read whose keys follow no order.
    rt::List<std::uint64_t> key_filter_;
    // The deferred keys of the one object, if any, that defers them (DeferredKeys).
    rt::List<std::uint64_t> deferred_keys_;
    // Chunks that never move, so that the headers pointing into them stay valid;
    // kept from one gathered value to the next and released with the parser.
    struct ArenaChunk {
        unsigned char *bytes;
        std::size_t size;
    };
    rt::List<ArenaChunk> arena_;
    std::size_t arena_chunk_ = 0;  // the chunk in use
    unsigned char *arena_free_ = nullptr;
    unsigned char *arena_end_ = nullptr;
    bool arena_used_ = false;  // whether anything waits in the arena
    std::size_t arena_bytes_ = 0;  // how much
    bool arena_replaced_ = false;  // whether a repeated key replaced a value meanwhile

    ErrorCode code_ = ErrorCode::invalid_type;
    std::size_t offset_ = 0;
    rt::String found_;  // what was found, for an invalid-type failure
};

// "integer `42`", "floating point `-0.1`", "boolean `true`", "null", "string \"x\"".
rt::String describe_found(const Value &value);

}  // namespace vorn::json
