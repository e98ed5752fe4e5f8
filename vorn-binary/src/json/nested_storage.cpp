// The arena: one block per value of the outer object's members, so the containers
// nested in such a value wait in chunks that never move, and when the value closes
// the reader's loop moves them behind its own items into one block: a value of many
// containers costs one allocation and one release instead of one each.
#include <cstddef>
#include <cstring>

#include "json/parser.hpp"
#include "json/reader.hpp"

namespace vorn::json {

namespace {

constexpr std::size_t first_chunk_size = 4096;

}  // namespace

// What waits in the arena is reachable only from the stacks, which are released
// first; the chunks go after.
Parser::~Parser() {
    elements_.release();
    members_.release();
    for (std::size_t i = 0; i < arena_.length; ++i) {
        rt::deallocate(arena_.ptr[i].bytes, arena_.ptr[i].size, alignof(Value));
    }
}

// Moves on to a chunk with room for `bytes`: a later one that has it, else a new one
// at least twice the size of the last.
void Parser::arena_reserve(std::size_t bytes) {
    for (std::size_t next = arena_free_ == nullptr ? 0 : arena_chunk_ + 1; next < arena_.length; ++next) {
        if (arena_.ptr[next].size >= bytes) {
            arena_chunk_ = next;
            arena_free_ = arena_.ptr[next].bytes;
            arena_end_ = arena_free_ + arena_.ptr[next].size;
            return;
        }
    }
    std::size_t size = arena_.length == 0 ? first_chunk_size : arena_.ptr[arena_.length - 1].size * 2;
    if (size < bytes) size = bytes;
    auto *chunk = static_cast<unsigned char *>(rt::allocate(size, alignof(Value)));
    arena_.push_back(ArenaChunk{chunk, size});
    arena_chunk_ = arena_.length - 1;
    arena_free_ = chunk;
    arena_end_ = chunk + size;
}

}  // namespace vorn::json
