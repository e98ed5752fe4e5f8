// One block per value of the outer object's members: the containers nested in such
// a value wait in an arena of chunks that never move, and when the value closes they
// move behind its own items into one block, so that a value of many containers
// costs one allocation and one release instead of one each.
#include <cstddef>
#include <cstring>

#include "json/parser.hpp"
#include "json/reader.hpp"

namespace vorn::json {

namespace {

constexpr std::size_t first_chunk_size = 4096;

// The walk finds a member's value right behind its key.
static_assert(offsetof(Member, value_data) == sizeof(Text));

// A container whose items are being walked: the items left, counted from the back.
struct PendingWalk {
    unsigned char *items;
    std::uint64_t left;
    bool members;
};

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

void Parser::arena_reset() {
    arena_chunk_ = 0;
    arena_free_ = arena_.length == 0 ? nullptr : arena_.ptr[0].bytes;
    arena_end_ = arena_.length == 0 ? nullptr : arena_free_ + arena_.ptr[0].size;
    arena_used_ = false;
    arena_bytes_ = 0;
    arena_replaced_ = false;
}

// A walk over the tree below the items moves the nested storage into the block and
// points the headers there. Only what the items reach is moved: values that repeated
// keys replaced stay behind in the arena, and when there were such values, a first
// walk adds up what is reached instead of taking the arena's count. The reader's
// nesting bound keeps the walk within its stack.
void *Parser::gather_nested(unsigned char *items, std::size_t count, bool object, std::uint64_t &capacity) {
    PendingWalk pending[max_nesting + 1];
    const std::size_t item = object ? sizeof(Member) : sizeof(Value);
    std::size_t nested = arena_bytes_;
    unsigned char *block = nullptr;
    std::size_t used = count * item;
    for (int pass = arena_replaced_ ? 0 : 1; pass < 2; ++pass) {
        if (pass == 1) {
            capacity = (count * item + nested + item - 1) / item;
            block = static_cast<unsigned char *>(rt::allocate(static_cast<std::size_t>(capacity) * item, alignof(Value)));
        } else {
            nested = 0;
        }
        pending[0] = {items, count, object};
        std::size_t depth = 1;
        while (depth != 0) {
            PendingWalk &top = pending[depth - 1];
            // Members hold their value behind the key.
            const std::size_t stride = top.members ? sizeof(Member) : sizeof(Value);
            unsigned char *values = top.items + (top.members ? sizeof(Text) : 0);
            std::uint64_t left = top.left;
            Value *container = nullptr;
            while (left != 0) {
                --left;
                auto *value = reinterpret_cast<Value *>(values + left * stride);
                if (value->kind_ >= Value::Kind::array && value->words_[2] != 0) {
                    container = value;
                    break;
                }
            }
            top.left = left;
            if (container == nullptr) {
                --depth;
                continue;
            }
            bool members = container->kind_ == Value::Kind::object;
            std::uint64_t length = container->words_[2];
            std::size_t bytes = static_cast<std::size_t>(length) * (members ? sizeof(Member) : sizeof(Value));
            auto *from = reinterpret_cast<unsigned char *>(container->words_[1]);
            if (pass == 0) {
                nested += bytes;
                pending[depth++] = {from, length, members};
            } else {
                std::memcpy(block + used, from, bytes);
                container->words_[1] = reinterpret_cast<std::uintptr_t>(block + used);
                pending[depth++] = {block + used, length, members};
                used += bytes;
            }
        }
    }
    arena_reset();
    return block;
}

}  // namespace vorn::json
