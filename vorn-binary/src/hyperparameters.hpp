// The hyperparameter text record turned into the optional map: absent for the
// absent marker, otherwise read strictly, with the host's text buffer released
// before the solver starts.
#pragma once

#include <optional>

#include "json/value.hpp"
#include "vorn/module_abi.h"

namespace vorn::binary {

// Nullopt for an absent text. A present one is read into a map; a malformed
// one is a panic carrying the reader's error. On every path, unwinding
// included, the text buffer (when it has one) has been released on return.
std::optional<json::Object> read_hyperparameters(const vorn_text &text);

}  // namespace vorn::binary
