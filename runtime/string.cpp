#include <cstring>

#include "runtime/list.hpp"

namespace vorn::rt {

// On the list's fields: every string a reader keeps is made here, and in metered
// code each accessor called would be a flush.
String make_string(const char *text, std::size_t size) {
    String copy = String::with_capacity(size);
    if (size != 0) std::memcpy(copy.ptr, text, size);
    copy.length = size;
    return copy;
}

String make_string(std::span<const char> text) { return make_string(text.data(), text.size()); }

}  // namespace vorn::rt
