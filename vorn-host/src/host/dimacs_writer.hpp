// Writes a Challenge as DIMACS CNF:
//
//     c <comment line>            one per line of `comment`, none when it is empty
//     p cnf <num_variables> <number of clauses>
//     1 -3 2 0                    one clause per line, each ended by 0
#pragma once

#include <string>
#include <string_view>

#include "satisfiability/challenge.hpp"

namespace vorn::host {

std::string format_dimacs(const satisfiability::Challenge &challenge, std::string_view comment = {});

}  // namespace vorn::host
