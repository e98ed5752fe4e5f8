// `vorn help`: the module's own help text, printed by the module's `help` in
// a child process under a wall-time bound.
#include <chrono>
#include <cmath>
#include <memory>
#include <string>

#include "cli/module_path.hpp"
#include "cli/run_status.hpp"
#include "cli/verb.hpp"
#include "host/report.hpp"
#include "host/runner.hpp"

namespace vorn::cli {

namespace {

// Printing a line of text takes no time at all; a help that is still running after this never returns.
constexpr double default_help_timeout_seconds = 10;
constexpr double max_help_timeout_seconds = 7 * 24 * 3600;

struct HelpOptions {
    std::string module;
    double timeout = default_help_timeout_seconds;
};

int run_help(const HelpOptions &options) {
    // Written so that NaN fails too.
    if (!(options.timeout > 0 && options.timeout <= max_help_timeout_seconds)) {
        return report_usage_error("help", "--timeout: give a number of seconds above 0 and at most 604800 (a week)");
    }
    std::string path = options.module.empty() ? default_module_path() : options.module;
    auto timeout = std::chrono::milliseconds(static_cast<std::int64_t>(std::ceil(options.timeout * 1000)));
    std::string error;
    host::RunResult result = host::run_help_in_child(path, timeout, error);
    if (!error.empty()) return report_error(error);
    if (result.outcome == host::Outcome::returned_success) return exit_success;
    host::RunReport report;
    report.result = result;
    report.timeout_seconds = options.timeout;
    if (result.outcome == host::Outcome::returned_error) {
        return report_error("the module's help failed: " + result.error_message, exit_module_crashed);
    }
    return report_error("the module's help did not return: " + host::describe_outcome(report),
                        exit_status_for(result.outcome));
}

VerbAction configure_help(CLI::App &command) {
    auto options = std::make_shared<HelpOptions>();
    command.add_option("--module", options->module, "the module to ask (default: the one the build produced)")
        ->type_name("PATH");
    command.add_option("--timeout", options->timeout, "kill help after SECONDS of wall time")
        ->type_name("SECONDS")
        ->capture_default_str();
    command.footer("Exit status: 0 when help returned and its text was written; 1 when the module cannot be "
                   "loaded; 4 out of fuel; 5 when the module crashed or its text could not be written; "
                   "6 when help was still running at --timeout.");
    return [options] { return run_help(*options); };
}

const VerbRegistration registration{"help", "Print a module's help text", configure_help};

}  // namespace

}  // namespace vorn::cli
