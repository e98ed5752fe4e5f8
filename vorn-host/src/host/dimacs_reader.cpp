// A line-oriented DIMACS CNF reader that names the line of every fault.
#include "host/dimacs_reader.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <limits>
#include <utility>

#include "host/files.hpp"

namespace vorn::host {

namespace {

using satisfiability::Clause;
using satisfiability::Literal;

// Literals are signed 32-bit, so no variable can be numbered past this.
constexpr std::uint64_t max_variables = std::numeric_limits<Literal>::max();

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

// Splits a line into blank-separated tokens without copying.
class Tokens {
  public:
    explicit Tokens(std::string_view line) : rest_(line) {}

    bool next(std::string_view &token) {
        while (!rest_.empty() && is_blank(rest_.front())) rest_.remove_prefix(1);
        if (rest_.empty()) return false;
        std::size_t end = 0;
        while (end < rest_.size() && !is_blank(rest_[end])) ++end;
        token = rest_.substr(0, end);
        rest_.remove_prefix(end);
        return true;
    }

  private:
    std::string_view rest_;
};

template <typename Number>
bool parse_number(std::string_view token, Number &value) {
    if (!token.empty() && token.front() == '+') return false;
    auto [end, code] = std::from_chars(token.data(), token.data() + token.size(), value);
    return code == std::errc() && end == token.data() + token.size();
}

class Reader {
  public:
    DimacsResult read(std::string_view text) {
        std::size_t start = 0;
        while (start <= text.size() && !failed()) {
            std::size_t end = text.find('\n', start);
            if (end == std::string_view::npos) end = text.size();
            ++line_;
            read_line(text.substr(start, end - start));
            if (end == text.size()) break;
            start = end + 1;
        }
        if (!failed()) finish();
        DimacsResult result;
        result.failed = failed();
        result.error = std::move(error_);
        if (!result.failed) result.challenge = std::move(challenge_);
        return result;
    }

  private:
    bool failed() const { return !error_.message.empty(); }

    void fail(std::string message) {
        if (!failed()) error_ = {line_, std::move(message)};
    }

    void read_line(std::string_view line) {
        Tokens tokens(line);
        std::string_view token;
        if (!tokens.next(token)) return;
        if (token.front() == 'c') return;
        last_content_line_ = line_;
        if (token == "p") return read_header(tokens);
        if (token.front() == 'p') return fail("malformed header '" + std::string(line) + "', expected 'p cnf VARIABLES CLAUSES'");
        if (!header_seen_) return fail("clause before the 'p cnf VARIABLES CLAUSES' header");
        do {
            read_literal(token);
        } while (!failed() && tokens.next(token));
    }

    void read_header(Tokens &tokens) {
        if (header_seen_) return fail("second 'p' header; the first is on line " + std::to_string(header_line_));
        std::string_view format, variables, clauses, extra;
        if (!tokens.next(format) || format != "cnf" || !tokens.next(variables) || !tokens.next(clauses) ||
            tokens.next(extra)) {
            return fail("malformed header, expected 'p cnf VARIABLES CLAUSES'");
        }
        if (!parse_number(variables, declared_variables_) || declared_variables_ > max_variables) {
            return fail("variable count '" + std::string(variables) + "' is not a number from 0 to " +
                        std::to_string(max_variables));
        }
        if (!parse_number(clauses, declared_clauses_)) {
            return fail("clause count '" + std::string(clauses) + "' is not a non-negative number");
        }
        header_seen_ = true;
        header_line_ = line_;
        challenge_.num_variables = declared_variables_;
    }

    void read_literal(std::string_view token) {
        std::int64_t value = 0;
        if (!parse_number(token, value)) return fail("expected a literal or 0, found '" + std::string(token) + "'");
        if (value == 0) return close_clause();
        std::uint64_t variable = value < 0 ? -static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
        if (variable > declared_variables_) {
            return fail("literal " + std::string(token) + " names variable " + std::to_string(variable) +
                        " but the header declares " + std::to_string(declared_variables_) + " variables");
        }
        clause_.push_back(static_cast<Literal>(value));
        clause_open_ = true;
    }

    void close_clause() {
        challenge_.clauses.push_back(std::move(clause_));
        clause_ = Clause();
        clause_open_ = false;
    }

    void finish() {
        line_ = last_content_line_;
        if (!header_seen_) return fail("no 'p cnf VARIABLES CLAUSES' header");
        if (clause_open_) return fail("the last clause is not ended by 0");
        std::uint64_t found = challenge_.clauses.size();
        if (found != declared_clauses_) {
            line_ = header_line_;
            fail("the header declares " + std::to_string(declared_clauses_) + " clauses but the file has " +
                 std::to_string(found));
        }
    }

    satisfiability::Challenge challenge_;
    Clause clause_;
    bool clause_open_ = false;
    bool header_seen_ = false;
    std::uint64_t header_line_ = 0;
    std::uint64_t declared_variables_ = 0;
    std::uint64_t declared_clauses_ = 0;
    std::uint64_t line_ = 0;
    std::uint64_t last_content_line_ = 0;
    DimacsError error_;
};

}  // namespace

std::string DimacsError::render() const {
    if (line == 0) return message;
    return "line " + std::to_string(line) + ": " + message;
}

DimacsResult read_dimacs(std::string_view text) { return Reader().read(text); }

DimacsResult read_dimacs_file(const std::string &path) {
    std::string contents;
    if (!read_whole_file(path, contents)) {
        DimacsResult result;
        result.failed = true;
        result.error = {0, "cannot read " + path + ": " + std::strerror(errno)};
        return result;
    }
    return read_dimacs(contents);
}

}  // namespace vorn::host
