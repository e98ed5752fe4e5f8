// Where the verbs that load a module find it when no --module is given.
#pragma once

#include <string>

namespace vorn::cli {

// The module the build produced: modules/dpll_backtracking.so beside the
// bin/ folder that holds this executable.
std::string default_module_path();

}  // namespace vorn::cli
