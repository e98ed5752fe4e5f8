// Builds an object member by member as the text is read: each member goes in
// at once, and a repeated key keeps its place and takes the new value.
#pragma once

#include "json/value.hpp"
#include "runtime/list.hpp"

namespace vorn::json {

// Keys usually arrive in order and are appended; the few that do not go into a
// short sorted side list that is merged in once it outgrows about the square root
// of the bulk, so hostile key orders cost O(n sqrt n) moves, not O(n^2).
class ObjectBuilder {
  public:
    void insert(rt::String &&key, Value &&value);
    Object finish();

  private:
    void merge_recent();

    rt::List<Member> sorted_;  // the bulk, in key order
    rt::List<Member> recent_;  // out-of-order arrivals, in key order; no key in both
};

}  // namespace vorn::json
