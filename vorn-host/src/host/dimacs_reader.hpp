// Reads DIMACS CNF text into a Challenge: `c` comment lines, one `p cnf V C`
// header, then clauses of signed literals each ended by 0, free to span lines.
//
//     DimacsResult read = read_dimacs_file("uf20.cnf");
//     if (!read.ok()) std::cerr << read.error.render() << '\n';
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "satisfiability/challenge.hpp"

namespace vorn::host {

// Where and why reading stopped; line 0 means the file could not be read at all.
struct DimacsError {
    std::uint64_t line = 0;
    std::string message;

    // "line N: message", or the bare message when no line applies.
    std::string render() const;
};

struct DimacsResult {
    satisfiability::Challenge challenge;  // meaningful only when ok()
    DimacsError error;
    bool failed = false;

    bool ok() const { return !failed; }
};

// Strict: a malformed token, a literal outside 1..V, a missing or repeated
// header, an unterminated last clause and a clause count that disagrees with
// the header are all errors. The seed of the result is all zero.
DimacsResult read_dimacs(std::string_view text);

// As read_dimacs, on the contents of `path`; an unreadable file is an error with line 0.
DimacsResult read_dimacs_file(const std::string &path);

}  // namespace vorn::host
