// A row-major table of signed 32-bit cells on the module heap: the
// generator's variable, sign and literal tables.
#pragma once

#include <cstddef>
#include <cstdint>

#include "runtime/list.hpp"

namespace vorn::satisfiability {

class Table {
  public:
    // Panics unless the product of the non-zero axis lengths fits in a signed 64-bit size.
    static void check_shape(std::uint64_t rows, std::uint64_t columns);

    // Cell (r, c) = fill(r, c), called in row-major order. Storage that would
    // reach 2^63 bytes is a capacity-overflow panic.
    template <typename Fill>
    static Table from_fn(std::uint64_t rows, std::uint64_t columns, Fill &&fill) {
        check_shape(rows, columns);
        Table table(rows, columns);
        for (std::uint64_t r = 0; r < rows; ++r) {
            for (std::uint64_t c = 0; c < columns; ++c) table.cells_.push_back(fill(r, c));
        }
        return table;
    }

    std::uint64_t rows() const { return rows_; }
    std::uint64_t columns() const { return columns_; }
    std::int32_t at(std::uint64_t row, std::uint64_t column) const;

    // Each cell becomes its product with the matching cell of `other` (same shape, else a panic).
    void multiply_in_place(const Table &other);

    // A list of its own holding row `row`, with capacity for exactly its cells.
    rt::List<std::int32_t> copy_row(std::uint64_t row) const;

  private:
    Table(std::uint64_t rows, std::uint64_t columns);

    std::uint64_t rows_;
    std::uint64_t columns_;
    rt::List<std::int32_t> cells_;
};

}  // namespace vorn::satisfiability
