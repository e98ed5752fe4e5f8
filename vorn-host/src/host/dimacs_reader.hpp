// Reads DIMACS CNF into a Challenge: `c` comment lines, one `p cnf V C`
// header, then clauses of signed literals each ended by 0, free to span
// lines. The input is read as a stream and never held whole: it may be
// gzip- or xz-compressed (found by its first bytes), "-" is standard input,
// and a line that is `%` ends the formula (the rest of the file is not read).
// Reading stops at the first fault, so memory is bounded by the instance and
// not by the file; the instance's estimated memory is checked against the
// machine's from the header on, before the clauses are built.
//
//     DimacsResult read = read_dimacs_file("uf20-01.cnf.gz");
//     if (!read.ok()) std::cerr << "uf20-01.cnf.gz: " << read.error.render() << '\n';
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "host/input_stream.hpp"
#include "host/instance_size.hpp"
#include "satisfiability/challenge.hpp"

namespace vorn::host {

// Where and why reading stopped; line 0 means the file could not be read at
// all, column 0 that the fault belongs to the line as a whole.
struct DimacsError {
    std::uint64_t line = 0;
    std::uint64_t column = 0;
    std::string message;

    // "line N, column M: message", "line N: message", or the bare message.
    std::string render() const;
};

struct DimacsResult {
    satisfiability::Challenge challenge;  // meaningful only when ok()
    DimacsError error;
    bool failed = false;
    std::uint64_t end_line = 0;    // the line of the `%` that ended the formula; 0 when the file ran out
    const char *compression = "";  // "gzip", "xz" or "" as read from the file

    bool ok() const { return !failed; }
};

// Strict: a malformed token (offending text quoted, at most about 40 bytes,
// unprintable bytes escaped), a control byte anywhere, a literal outside
// 1..V, a missing or repeated header, an unterminated last clause, more or
// fewer clauses than the header declares and an instance larger than
// `memory` bytes are all errors. The seed of the result is all zero.
DimacsResult read_dimacs(std::string_view text, std::uint64_t memory = machine_memory_bytes());

// As read_dimacs, on what `in` yields; a read or decoding failure is an error with line 0.
DimacsResult read_dimacs_stream(InputStream &in, std::uint64_t memory = machine_memory_bytes());

// As read_dimacs_stream, on `path` ("-" for standard input). The messages do
// not name the path: "cannot read it: No such file or directory" is meant to
// follow the caller's own name for the input.
DimacsResult read_dimacs_file(const std::string &path, std::uint64_t memory = machine_memory_bytes());

}  // namespace vorn::host
