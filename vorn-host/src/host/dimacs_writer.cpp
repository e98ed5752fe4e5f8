// DIMACS CNF output.
#include "host/dimacs_writer.hpp"

#include <charconv>

namespace vorn::host {

namespace {

void append_number(std::string &out, long long value) {
    // A 64-bit value takes at most 19 digits and a sign, 20 characters, so the buffer cannot
    // overflow and the error code of to_chars needs no check.
    char digits[24];
    auto result = std::to_chars(digits, digits + sizeof digits, value);
    out.append(digits, result.ptr);
}

// Splits the comment at each newline. A trailing newline adds no extra line, because nothing is
// left after it: "a\n" gives just "c a".
void append_comment(std::string &out, std::string_view comment) {
    while (!comment.empty()) {
        std::size_t end = comment.find('\n');
        std::string_view line = comment.substr(0, end);
        out += line.empty() ? "c\n" : "c " + std::string(line) + "\n";
        if (end == std::string_view::npos) break;
        comment.remove_prefix(end + 1);
    }
}

}  // namespace

std::string format_dimacs(const satisfiability::Challenge &challenge, std::string_view comment) {
    std::string out;
    // Only an estimate to save reallocations; long clauses still grow the string.
    out.reserve(64 + comment.size() + challenge.clauses.size() * 24);
    append_comment(out, comment);
    out += "p cnf " + std::to_string(challenge.num_variables) + " " + std::to_string(challenge.clauses.size()) + "\n";
    for (const satisfiability::Clause &clause : challenge.clauses) {
        // A clause without literals skips this loop and is written as a lone "0".
        for (satisfiability::Literal literal : clause) {
            append_number(out, literal);
            out += ' ';
        }
        out += "0\n";
    }
    return out;
}

}  // namespace vorn::host
