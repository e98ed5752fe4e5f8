// The generator's table container: shape check, element access, products, row copies.
#include "satisfiability/table.hpp"

#include <cstring>

#include "runtime/panic.hpp"

namespace vorn::satisfiability {

// Stores the cells of a table in one list, row after row, so that cell (r, c) sits at r * columns
// + c. The shape is checked before the constructor multiplies the axes, and the list starts empty
// and is filled by pushing cells in order. Access, products and row copies then rely on the list
// holding exactly rows * columns cells.
void Table::check_shape(std::uint64_t rows, std::uint64_t columns) {
    std::uint64_t count = 1;
    bool overflow = false;
    for (std::uint64_t axis : {rows, columns}) {
        // The flag must be kept beside the product, because a wrapped product can look small: 2^32
        // x 2^32 leaves 0 in count.
        if (axis != 0) overflow |= __builtin_mul_overflow(count, axis, &count);
    }
    if (overflow || count > static_cast<std::uint64_t>(INT64_MAX)) {
        VORN_PANIC("table shape (%llu, %llu): the product of the non-zero axis lengths overflows the signed size range",
                   static_cast<unsigned long long>(rows), static_cast<unsigned long long>(columns));
    }
}

// The plain product relies on check_shape having run first, as from_fn does. A zero axis gives
// capacity 0.
Table::Table(std::uint64_t rows, std::uint64_t columns)
    : rows_(rows), columns_(columns), cells_(rt::List<std::int32_t>::with_capacity(rows * columns)) {}

std::int32_t Table::at(std::uint64_t row, std::uint64_t column) const {
    if (row >= rows_) rt::index_out_of_range(row, rows_);
    // The column needs its own check: in a 2 x 3 table, (0, 3) would otherwise read index 3, which
    // is cell (1, 0).
    if (column >= columns_) rt::index_out_of_range(column, columns_);
    return cells_[row * columns_ + column];
}

void Table::multiply_in_place(const Table &other) {
    // Compares axis by axis, since 2 x 3 and 3 x 2 tables have equally many cells.
    if (rows_ != other.rows_ || columns_ != other.columns_) {
        VORN_PANIC("cannot multiply a (%llu, %llu) table by a (%llu, %llu) table",
                   static_cast<unsigned long long>(rows_), static_cast<unsigned long long>(columns_),
                   static_cast<unsigned long long>(other.rows_), static_cast<unsigned long long>(other.columns_));
    }
    // Wrapping product: the generator's cells are at most 2^31 - 2 times a sign.
    for (std::size_t i = 0; i < cells_.size(); ++i) {
        // Multiplies as unsigned because signed overflow is undefined. Signs survive: 5 times -1
        // is 5 x (2^32 - 1), which wraps to 2^32 - 5 and converts back to -5.
        cells_[i] = static_cast<std::int32_t>(static_cast<std::uint32_t>(cells_[i]) *
                                              static_cast<std::uint32_t>(other.cells_[i]));
    }
}

rt::List<std::int32_t> Table::copy_row(std::uint64_t row) const {
    if (row >= rows_) rt::index_out_of_range(row, rows_);
    auto copy = rt::List<std::int32_t>::with_capacity(columns_);
    // memcpy must not be given a null pointer even for zero bytes, so a table without columns
    // skips it.
    if (columns_ != 0) std::memcpy(copy.data(), cells_.data() + row * columns_, columns_ * sizeof(std::int32_t));
    // memcpy bypasses push_back, so the length has to be set by hand or the copy would look empty.
    copy.length = columns_;
    return copy;
}

}  // namespace vorn::satisfiability
