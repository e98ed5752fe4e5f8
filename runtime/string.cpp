#include <cstring>

#include "runtime/list.hpp"

namespace vorn::rt {

String make_string(std::span<const char> text) {
    String copy = String::with_capacity(text.size());
    if (!text.empty()) std::memcpy(copy.data(), text.data(), text.size());
    copy.length = text.size();
    return copy;
}

}  // namespace vorn::rt
