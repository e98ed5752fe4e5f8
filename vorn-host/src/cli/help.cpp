// `vorn help`: the module's own help text, printed by the module's `help`.
#include <memory>
#include <string>

#include "cli/module_path.hpp"
#include "cli/run_status.hpp"
#include "cli/verb.hpp"
#include "host/module.hpp"
#include "host/report.hpp"
#include "host/runner.hpp"

namespace vorn::cli {

namespace {

struct HelpOptions {
    std::string module;
};

int run_help(const HelpOptions &options) {
    std::string path = options.module.empty() ? default_module_path() : options.module;
    host::LoadedModule loaded = host::Module::load(path);
    if (!loaded.module) return report_error(loaded.error);
    std::string error;
    host::RunResult result = host::run_help_in_child(*loaded.module, error);
    if (!error.empty()) return report_error(error);
    if (result.outcome == host::Outcome::returned_success) return exit_success;
    host::RunReport report;
    report.result = result;
    return report_error("the module's help did not return: " + host::describe_outcome(report),
                        exit_status_for(result.outcome));
}

VerbAction configure_help(CLI::App &command) {
    auto options = std::make_shared<HelpOptions>();
    command.add_option("--module", options->module, "the module to ask (default: the one the build produced)")
        ->type_name("PATH");
    command.footer("Exit status: 0 when help returned; 1 when the module cannot be loaded; 4 out of fuel; "
                   "5 when the module crashed.");
    return [options] { return run_help(*options); };
}

const VerbRegistration registration{"help", "Print a module's help text", configure_help};

}  // namespace

}  // namespace vorn::cli
