// Test support: the message of the panic that a piece of code raises.
#pragma once

#include <string>

#include "runtime/panic.hpp"

namespace vorn::satisfiability::test_support {

template <typename Body>
std::string panic_message(Body &&body) {
    try {
        body();
    } catch (const rt::Panic &panic) {
        return panic.message();
    }
    return "<no panic>";
}

}  // namespace vorn::satisfiability::test_support
