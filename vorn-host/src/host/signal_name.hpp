// Names of the signals that can end a child: "SIGSEGV (Segmentation fault)".
#pragma once

#include <string>

namespace vorn::host {

// The abbreviation, e.g. "SIGABRT"; "signal N" for a number the C library does not know.
std::string signal_name(int signal);
// The abbreviation and the C library's description, e.g. "SIGKILL (Killed)".
std::string describe_signal(int signal);

}  // namespace vorn::host
