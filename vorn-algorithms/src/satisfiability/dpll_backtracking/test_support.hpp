// Test helpers: challenges from plain clause tables, a recording solution
// callback, and a model checker that shares no code with the solver.
#pragma once

#include <cstdint>
#include <vector>

#include "satisfiability/challenge.hpp"
#include "satisfiability/solution_callback.hpp"
#include "vorn/module_abi.h"

namespace vorn::algorithms::satisfiability::testing {

using ClauseTable = std::vector<std::vector<std::int32_t>>;

// Literals are copied unchecked, so a test can build empty clauses, literal 0 and variables beyond
// num_variables.
inline vorn::satisfiability::Challenge make_challenge(std::uint64_t num_variables, const ClauseTable &clauses) {
    vorn::satisfiability::Challenge challenge;
    challenge.num_variables = num_variables;
    for (const auto &literals : clauses) {
        vorn::satisfiability::Clause clause;
        for (std::int32_t literal : literals) clause.push_back(literal);
        challenge.clauses.push_back(std::move(clause));
    }
    return challenge;
}

inline ClauseTable table_of(const vorn::satisfiability::Challenge &challenge) {
    ClauseTable table;
    for (const auto &clause : challenge.clauses) table.emplace_back(clause.begin(), clause.end());
    return table;
}

// Every clause has a literal made true by `values` (entry i is variable i + 1).
inline bool satisfies(const ClauseTable &clauses, const std::vector<bool> &values) {
    // Without clauses the result is true; an empty clause makes it false, as nothing can satisfy
    // it.
    for (const auto &clause : clauses) {
        bool satisfied = false;
        for (std::int32_t literal : clause) {
            // Widened before negating, because the most negative 32-bit literal has no positive
            // counterpart in 32 bits.
            std::int64_t variable = literal < 0 ? -static_cast<std::int64_t>(literal) : literal;
            // The loop does not stop at the first true literal, so an out-of-range literal later
            // in the clause still fails the check.
            if (variable < 1 || static_cast<std::uint64_t>(variable) > values.size()) return false;
            // Literal -2 is true when entry 1 is false: false == (-2 > 0).
            if (values[variable - 1] == (literal > 0)) satisfied = true;
        }
        if (!satisfied) return false;
    }
    return true;
}

// Records every delivered solution; optionally answers each with an error
// object, counting how many of those were released.
class RecordingCallback {
  public:
    explicit RecordingCallback(bool answer_with_errors = false) : answer_with_errors_(answer_with_errors) {}

    // The result points at this recorder, which must stay in place and outlive the solve.
    SolutionCallback callback() { return {this, &vtable}; }

    std::vector<std::vector<bool>> deliveries;
    int errors_released = 0;

  private:
    // The header comes first, so its address is also the object's address and drop_error can cast
    // back.
    struct TestError {
        vorn_error_object header;
        RecordingCallback *owner;
    };

    static vorn_error call(void *context, const vorn_solution *solution) {
        auto *self = static_cast<RecordingCallback *>(context);
        const auto &variables = solution->variables;
        // The values are copied because the solution is valid only during the call.
        std::vector<bool> values;
        for (std::uint64_t i = 0; i < variables.len; ++i) values.push_back(variables.ptr[i] != 0);
        self->deliveries.push_back(std::move(values));
        if (!self->answer_with_errors_) return nullptr;
        // Ownership passes to the receiver of the error; drop_error is the only place that deletes
        // it.
        return &(new TestError{{&error_vtable}, self})->header;
    }

    static void drop_error(vorn_error_object *error) {
        auto *test_error = reinterpret_cast<TestError *>(error);
        ++test_error->owner->errors_released;
        delete test_error;
    }

    // release_error reaches only the drop entry, so the others can stay null.
    static inline const vorn_error_vtable error_vtable{drop_error, nullptr, nullptr, nullptr, nullptr};
    static inline const vorn_callback_vtable vtable{nullptr, 0, 8, nullptr, nullptr, call};

    bool answer_with_errors_;
};

}  // namespace vorn::algorithms::satisfiability::testing
