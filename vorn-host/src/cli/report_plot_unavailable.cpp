// `vorn report --plot` in a vorn built without the campaign figures
// (VORN_PLOT off, as in the aarch64 cross build, which has no PLplot).
#include "cli/report_plot.hpp"

namespace vorn::cli {

bool write_report_plot(const results::Summary &, const std::string &, std::string &error) {
    error = "this vorn was built without the campaign figures (no PLplot), so it draws none";
    return false;
}

}  // namespace vorn::cli
