// An external DIMACS solver asked for a second opinion on an instance. It
// follows the SAT-competition convention: exit status 10 for satisfiable,
// 20 for unsatisfiable; anything else, a signal or the time bound is unknown.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "satisfiability/challenge.hpp"

namespace vorn::executor {

// The program `name` names: itself when it holds a slash, otherwise the
// first executable of that name on PATH; empty when there is none.
std::string find_program(const std::string &name);

// "satisfiable", "unsatisfiable" or "unknown".
using CheckAnswer = std::string;

// Writes the instance to a temporary DIMACS file and runs `program FILE`
// with its output discarded. Fails (false, `error` set) only when the
// solver cannot be started at all.
bool run_check_solver(const std::string &program, const satisfiability::Challenge &challenge,
                      std::optional<std::chrono::milliseconds> timeout, CheckAnswer &answer, std::string &error);

}  // namespace vorn::executor
