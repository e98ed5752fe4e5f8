// A streaming DIMACS CNF reader: a byte-at-a-time scanner that keeps no more
// than one short token, so that a file without line breaks or full of NUL
// bytes fails at once instead of filling memory.
#include "host/dimacs_reader.hpp"

#include <charconv>
#include <cstring>
#include <utility>
#include <vector>

#include "host/text_excerpt.hpp"

namespace vorn::host {

namespace {

using satisfiability::Clause;
using satisfiability::Literal;

constexpr std::string_view byte_order_mark = "\xef\xbb\xbf";
constexpr std::string_view header_form = "'p cnf VARIABLES CLAUSES'";

// Carriage return counts as a blank, so lines ending in CR LF read like those ending in LF alone.
bool is_blank(unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

// Accepts a token only if the number uses all of it and fits the type: "12x" stops early and
// fails, as does a value out of range. For the unsigned header counts a minus sign fails too.
template <typename Number>
bool parse_number(std::string_view token, Number &value) {
    if (!token.empty() && token.front() == '+') return false;
    auto [end, code] = std::from_chars(token.data(), token.data() + token.size(), value);
    return code == std::errc() && end == token.data() + token.size();
}

class Parser {
  public:
    // The parser keeps its whole state between chunks, so a word, line or clause may be split
    // anywhere. Bytes gather into token_, a blank or line feed passes the word to word(), and
    // kind_, set by the line's first word, decides how it is read. Call feed until it returns
    // false or the input ends, then finish once, since finish moves the results out.
    explicit Parser(std::uint64_t memory) : memory_(memory) {}

    // Takes the next chunk of text; false once reading should stop (a fault, or the `%` line).
    bool feed(std::string_view chunk) {
        for (char c : chunk) {
            if (!take(static_cast<unsigned char>(c))) return false;
        }
        return true;
    }

    // After the last chunk, or after feed returned false.
    DimacsResult finish() {
        // A last line without a line feed is still open here, so its word and line are closed as a
        // line feed would have done. This is also how a final '%' without a line feed takes
        // effect.
        if (!failed() && !stopped_ && end_token()) end_line();
        if (!failed()) check_complete();
        DimacsResult result;
        result.failed = failed();
        result.error = std::move(error_);
        result.end_line = stopped_ ? end_line_ : 0;
        if (!result.failed) result.challenge = std::move(challenge_);
        return result;
    }

  private:
    // Set by the first word of a line and reset to start by end_line. Only the kind is reset: an
    // open clause stays in clause_, so it may run over several lines, and "1 -2 0 3 0" holds two
    // clauses on one.
    enum class LineKind { start, comment, header, clause, end };

    // A non-empty message is the failure flag, so each call of fail must pass some text.
    bool failed() const { return !error_.message.empty(); }

    // Only the first fault is kept. The constant false lets callers report and stop in one return
    // statement.
    bool fail(std::uint64_t column, std::string message) {
        if (!failed()) error_ = {line_, column, std::move(message)};
        return false;
    }

    std::string_view token() const { return {token_, token_length_}; }

    bool take(unsigned char c) {
        ++column_;
        if (c == '\n') {
            // The word must be closed before the line: read_header needs the last count, and
            // word() needs the kind that end_line resets.
            if (!end_token()) return false;
            end_line();
            return !failed() && !stopped_;
        }
        // Tested ahead of the comment case, so a NUL byte inside a comment fails as well.
        if (is_control(c) && !is_blank(c)) {
            return fail(column_, "a control byte " + excerpt(std::string_view(reinterpret_cast<char *>(&c), 1)) +
                                     ", which a DIMACS text never holds");
        }
        if (kind_ == LineKind::comment) return true;
        if (is_blank(c)) return end_token();
        if (token_length_ == 0) {
            token_column_ = column_;
            // A line whose first word starts with 'c' is a comment, whatever follows.
            if (kind_ == LineKind::start && c == 'c') {
                kind_ = LineKind::comment;
                return true;
            }
        }
        // The buffer is full with excerpt_limit + 1 bytes and one more has arrived, so the word
        // fails before anything is written past the end.
        if (token_length_ == sizeof token_) return fail_token();
        token_[token_length_++] = static_cast<char>(c);
        return true;
    }

    // No literal, count or keyword is this long: the word is refused before it is read whole.
    bool fail_token() {
        if (kind_ == LineKind::header || (kind_ == LineKind::start && token_[0] == 'p')) {
            return fail(token_column_, "malformed header " + excerpt(token()) + ", expected " + std::string(header_form));
        }
        return fail_literal();
    }

    bool fail_literal() {
        // The mark's bytes are not control bytes, so they join the first word, which then fails as
        // a number. This turns that puzzling error into one that names the cause.
        if (line_ == 1 && token_column_ == 1 && token().substr(0, 3) == byte_order_mark) {
            return fail(1, "the file starts with a byte-order mark, which DIMACS does not allow");
        }
        return fail(token_column_, "expected a literal or 0, found " + excerpt(token()));
    }

    // Does nothing when no word is open, so runs of blanks and blank lines pass.
    bool end_token() {
        if (token_length_ == 0) return true;
        bool ok = word();
        token_length_ = 0;
        return ok;
    }

    bool word() {
        switch (kind_) {
            case LineKind::start: return first_word();
            case LineKind::header:
                header_words_.emplace_back(token());
                // Three words follow 'p', as in "p cnf 3 2". Failing at the fourth keeps an
                // endless header line from filling memory.
                if (header_words_.size() > 3) return fail_header();
                return true;
            case LineKind::clause: return literal();
            case LineKind::end:
                return fail(token_column_, "a line that starts with '%' ends the formula and holds nothing else, found " +
                                               excerpt(token()));
            case LineKind::comment: return true;
        }
        return true;
    }

    bool first_word() {
        if (token() == "p") {
            kind_ = LineKind::header;
            header_column_ = token_column_;
            if (header_seen_) {
                return fail(token_column_, "second 'p' header; the first is on line " + std::to_string(header_line_));
            }
            return true;
        }
        if (token().front() == 'p') {
            return fail(token_column_, "malformed header " + excerpt(token()) + ", expected " + std::string(header_form));
        }
        if (token() == "%") {
            kind_ = LineKind::end;
            return true;
        }
        kind_ = LineKind::clause;
        return literal();
    }

    // A header is read only now because its word count is final at the end of the line. Blank and
    // comment lines leave last_content_line_ alone, so errors found at the end of the input point
    // to the last line with content.
    void end_line() {
        if (kind_ == LineKind::header && !failed()) read_header();
        if (kind_ == LineKind::end && !failed()) {
            stopped_ = true;
            end_line_ = line_;
        }
        if (kind_ != LineKind::start && kind_ != LineKind::comment) last_content_line_ = line_;
        kind_ = LineKind::start;
        ++line_;
        column_ = 0;
    }

    std::string header_text() const {
        std::string text = "p";
        for (const std::string &word : header_words_) text += " " + word;
        return text;
    }

    bool fail_header() {
        return fail(header_column_, "malformed header " + excerpt(header_text()) + ", expected " + std::string(header_form));
    }

    void read_header() {
        if (header_words_.size() != 3 || header_words_[0] != "cnf") return (void)fail_header();
        const std::string &variables = header_words_[1], &clauses = header_words_[2];
        if (!parse_number(variables, declared_variables_) || declared_variables_ > max_instance_variables) {
            return (void)fail(header_column_, "variable count " + excerpt(variables) + " is not a number from 0 to " +
                                                  std::to_string(max_instance_variables));
        }
        if (!parse_number(clauses, declared_clauses_)) {
            return (void)fail(header_column_, "clause count " + excerpt(clauses) + " is not a number from 0 to " +
                                                  std::to_string(UINT64_MAX));
        }
        // The declared counts are tested against memory before any clause is read, so a hopeless
        // header fails at once. The literals are not known yet; literals_that_fit turns the same
        // shape into the budget that literal() enforces as they arrive.
        InstanceShape shape{declared_variables_, declared_clauses_, 0};
        if (std::string reason = instance_too_large(shape, memory_); !reason.empty()) {
            return (void)fail(header_column_, "the header declares more than this machine can hold: " + reason);
        }
        literal_budget_ = literals_that_fit(shape, memory_);
        header_seen_ = true;
        header_line_ = line_;
        challenge_.num_variables = declared_variables_;
        // The reservation stops at 1,048,576 clauses, so a header that declares far more costs no
        // memory up front. Beyond that the list grows with the clauses actually read.
        challenge_.clauses.reserve(std::min<std::uint64_t>(declared_clauses_, 1u << 20));
    }

    bool literal() {
        std::int64_t value = 0;
        // The number is parsed before the header is looked for, so stray text at the top is
        // reported as a bad literal, not as a clause that came too early.
        if (!parse_number(token(), value)) return fail_literal();
        if (!header_seen_) return fail(token_column_, "clause before the " + std::string(header_form) + " header");
        if (value == 0) return close_clause();
        // Negating after the conversion to unsigned avoids signed overflow for the lowest 64-bit
        // value. For -3 the conversion gives 2^64 - 3, and its negation gives 3.
        std::uint64_t variable = value < 0 ? -static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
        if (variable > declared_variables_) {
            return fail(token_column_, "literal " + std::string(token()) + " names variable " + std::to_string(variable) +
                                           " but the header declares " + std::to_string(declared_variables_) + " variables");
        }
        // The count runs over the whole input, not one clause, and leaves out the closing zeros.
        if (++literals_ > literal_budget_) {
            return fail(token_column_, "the clauses so far hold " + std::to_string(literals_) +
                                           " literals, more than the memory of this machine can hold beside the " +
                                           std::to_string(declared_variables_) + " variables and " +
                                           std::to_string(declared_clauses_) + " clauses that the header declares");
        }
        clause_.push_back(static_cast<Literal>(value));
        return true;
    }

    bool close_clause() {
        // Tested before adding: with 2 clauses declared, the 0 that would close a third is the
        // fault. A 0 with no literals before it is stored as an empty clause and counts like the
        // others.
        if (challenge_.clauses.size() == declared_clauses_) {
            return fail(token_column_, "more clauses than the " + std::to_string(declared_clauses_) +
                                           " that the header on line " + std::to_string(header_line_) + " declares");
        }
        Clause clause = Clause::with_capacity(clause_.size());
        for (Literal literal : clause_) clause.push_back(literal);
        challenge_.clauses.push_back(std::move(clause));
        clause_.clear();
        return true;
    }

    void check_complete() {
        // These faults belong to no single byte, so they take the last line with content. In an
        // input of only blanks and comments that is 0, and render then names no line.
        line_ = last_content_line_;
        if (!header_seen_) return (void)fail(0, "no " + std::string(header_form) + " header");
        // Comes before the count check, since an unclosed clause is not in the list and would
        // otherwise show up only as a wrong count.
        if (!clause_.empty()) return (void)fail(0, "the last clause is not ended by 0");
        std::uint64_t found = challenge_.clauses.size();
        // Only too few can be found here, as close_clause already refused any extra. The error
        // then points back to the header, whose count disagrees.
        if (found != declared_clauses_) {
            line_ = header_line_;
            // Clauses after a '%' line are not read, which the count alone would not explain.
            std::string where =
                stopped_ ? " before the '%' on line " + std::to_string(end_line_) + " that ends the formula" : "";
            fail(header_column_, "the header declares " + std::to_string(declared_clauses_) +
                                     " clauses but the file has " + std::to_string(found) + where);
        }
    }

    std::uint64_t memory_;
    satisfiability::Challenge challenge_;
    std::vector<Literal> clause_;  // the clause being read, copied to an exact-size list when it ends
    std::uint64_t literals_ = 0;
    std::uint64_t literal_budget_ = 0;

    LineKind kind_ = LineKind::start;
    char token_[excerpt_limit + 1];  // one byte more than an excerpt shows, so that it says "..."
    std::size_t token_length_ = 0;
    std::uint64_t line_ = 1;
    std::uint64_t column_ = 0;
    std::uint64_t token_column_ = 0;
    std::uint64_t last_content_line_ = 0;
    bool stopped_ = false;
    std::uint64_t end_line_ = 0;

    std::vector<std::string> header_words_;
    bool header_seen_ = false;
    std::uint64_t header_line_ = 0;
    std::uint64_t header_column_ = 0;
    std::uint64_t declared_variables_ = 0;
    std::uint64_t declared_clauses_ = 0;
    DimacsError error_;
};

// The caller names the input (a path, "standard input", an option), so the
// message does not: it would be said twice.
DimacsResult unreadable(const std::string &reason) {
    DimacsResult result;
    result.failed = true;
    result.error = {0, 0, "cannot read it: " + reason};
    return result;
}

}  // namespace

std::string DimacsError::render() const {
    if (line == 0) return message;
    std::string where = "line " + std::to_string(line);
    if (column != 0) where += ", column " + std::to_string(column);
    return where + ": " + message;
}

DimacsResult read_dimacs(std::string_view text, std::uint64_t memory) {
    Parser parser(memory);
    // The result can be ignored because finish handles both a stopped and a fully read text.
    parser.feed(text);
    return parser.finish();
}

DimacsResult read_dimacs_stream(InputStream &in, std::uint64_t memory) {
    Parser parser(memory);
    std::vector<char> chunk(1 << 16);
    // A read of 0 bytes ends the loop, and in.failed() below tells a broken stream from a finished
    // one. A fault or a '%' line stops the reading early and leaves the rest of the stream unread.
    while (std::size_t got = in.read(chunk.data(), chunk.size())) {
        if (!parser.feed({chunk.data(), got})) break;
    }
    DimacsResult result = parser.finish();
    // A stream that failed is reported as such, not as the clause it happened to cut short.
    if (in.failed()) {
        DimacsResult broken;
        broken.failed = true;
        broken.error = {0, 0, in.error()};
        return broken;
    }
    result.compression = in.compression();
    return result;
}

DimacsResult read_dimacs_file(const std::string &path, std::uint64_t memory) {
    std::string error;
    std::unique_ptr<InputStream> in = InputStream::open(path, error);
    if (!in) return unreadable(error);
    DimacsResult result = read_dimacs_stream(*in, memory);
    // The stream's own error arrives without a prefix, so it gets the one that unreadable() puts
    // on a failed open. Faults in the text itself keep their message as it is.
    if (in->failed()) result.error.message = "cannot read it: " + result.error.message;
    return result;
}

}  // namespace vorn::host
