/*
 * Sorts a finished job into one class from its recorded outcome, and names the classes for
 * display. The tests run in order and the first match wins.
 */
#include "results/outcome_class.hpp"

#include <string_view>

namespace vorn::results {

OutcomeClass classify(const store::OutcomeRecord &outcome) {
    // Must come first: a run that timed out after delivering a verified model counts as verified.
    // An absent flag counts as not verified.
    if (outcome.last_verified.value_or(false)) return OutcomeClass::verified_model;
    std::string_view name = outcome.outcome;
    if (name == "returned_success") return OutcomeClass::no_model;
    if (name == "returned_error") return OutcomeClass::error;
    if (name == "out_of_fuel") return OutcomeClass::out_of_fuel;
    if (name == "timed_out") return OutcomeClass::timeout;
    if (name == store::outcome_unreadable_instance) return OutcomeClass::unreadable;
    // Any outcome name not listed above lands here, so a newly recorded name counts as a crash
    // until it gets its own line.
    return OutcomeClass::crash;
}

const char *class_label(OutcomeClass kind) {
    switch (kind) {
        case OutcomeClass::verified_model: return "verified";
        case OutcomeClass::no_model: return "no model";
        case OutcomeClass::error: return "errors";
        case OutcomeClass::out_of_fuel: return "out of fuel";
        case OutcomeClass::timeout: return "timeouts";
        case OutcomeClass::crash: return "crashes";
        case OutcomeClass::unreadable: return "unreadable";
    }
    return "unknown";
}

}  // namespace vorn::results
