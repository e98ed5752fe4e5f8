// Signal naming through the C library's own tables.
#include "host/signal_name.hpp"

#include <cstring>

namespace vorn::host {

// sigabbrev_np leaves out the prefix ("SEGV"), so it is put back here.
std::string signal_name(int signal) {
    const char *abbreviation = sigabbrev_np(signal);
    if (abbreviation == nullptr) return "signal " + std::to_string(signal);
    return std::string("SIG") + abbreviation;
}

std::string describe_signal(int signal) {
    const char *description = sigdescr_np(signal);
    // An unknown number ends as plain "signal N", with no empty parentheses after it.
    if (description == nullptr) return signal_name(signal);
    return signal_name(signal) + " (" + description + ")";
}

}  // namespace vorn::host
