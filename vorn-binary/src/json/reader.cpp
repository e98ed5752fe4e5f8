// The reader's public face: one read of the whole text into a result.
#include "json/reader.hpp"

#include <utility>

#include "json/parser.hpp"
#include "runtime/panic.hpp"

namespace vorn::json {

ReadResult ReadResult::success(Object &&object) {
    ReadResult result;
    result.ok_ = true;
    result.object_ = std::move(object);
    return result;
}

// `ok_` keeps its default of false, which is what makes `error()` answer and the map accessors
// panic.
ReadResult ReadResult::failure(ReadError &&error) {
    ReadResult result;
    result.error_ = std::move(error);
    return result;
}

const Object &ReadResult::object() const {
    if (!ok_) VORN_PANIC("the map of a failed JSON read was asked for");
    return object_;
}

Object ReadResult::take_object() {
    if (!ok_) VORN_PANIC("the map of a failed JSON read was asked for");
    // Leaves `ok_` true, so a second call does not panic but yields whatever the move left behind;
    // take the map once.
    return std::move(object_);
}

const ReadError &ReadResult::error() const {
    if (ok_) VORN_PANIC("the error of a successful JSON read was asked for");
    return error_;
}

ReadResult Reader::read_object() {
    // A new parser starts at the first byte, while `scratch_` is lent by reference and outlives
    // it.
    Parser parser(text_, length_, scratch_);
    Object object;
    bool read = parser.read_top_level(object);
    // Recorded before either return so that failed reads count too; the OR keeps an earlier true.
    took_storage_ = took_storage_ || scratch_.capacity != 0;
    if (!read) return ReadResult::failure(parser.take_error());
    return ReadResult::success(std::move(object));
}

}  // namespace vorn::json
