// `vorn help`: the module's own help text, printed by the module's `help` in
// a child process under a wall-time bound.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "cli/module_path.hpp"
#include "cli/option_values.hpp"
#include "cli/run_status.hpp"
#include "cli/verb.hpp"
#include "host/report.hpp"
#include "host/runner.hpp"

namespace vorn::cli {

namespace {

// Printing a line of text takes no time at all; a help that is still running after this never returns.
constexpr Timeout default_help_timeout{10, std::chrono::seconds(10)};

struct HelpOptions {
    std::string module;
    std::optional<Timeout> timeout;
};

int run_help(const HelpOptions &options) {
    std::string path = options.module.empty() ? default_module_path() : options.module;
    Timeout timeout = options.timeout.value_or(default_help_timeout);
    std::string error;
    host::end_running_calls_on_termination_signals();
    host::RunResult result = host::run_help_in_child(path, timeout.duration, error);
    if (!error.empty()) return report_error(error);
    if (result.outcome == host::Outcome::returned_success) return exit_success;
    if (result.outcome == host::Outcome::returned_error) {
        return report_error("the module's help failed: " + result.error_message, exit_module_crashed);
    }
    host::RunReport report;
    report.result = result;
    report.timeout_seconds = timeout.seconds;
    return report_error("the module's help did not return: " + host::describe_outcome(report),
                        exit_status_for(result.outcome));
}

VerbAction configure_help(CLI::App &command) {
    auto options = std::make_shared<HelpOptions>();
    command.add_option("--module", options->module, "the module to ask (default: the one the build produced)")
        ->type_name("PATH")
        ->check(non_empty_value());
    add_timeout_option(command, options->timeout, "kill help after SECONDS of wall time (default 10)");
    command.footer("Exit status: 0 when help returned and its text was written; 1 when the module cannot be "
                   "loaded; 4 out of fuel; 5 when the module crashed or its text could not be written; "
                   "6 when help was still running at --timeout.");
    return [options] { return run_help(*options); };
}

const VerbRegistration registration{"help", "Print a module's help text", configure_help};

}  // namespace

}  // namespace vorn::cli
