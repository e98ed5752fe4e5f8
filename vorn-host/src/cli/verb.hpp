// The verbs of the `vorn` command and the conventions they share: each verb
// lives in its own file under cli/, registers itself, and reports failure as
// one "Error: ..." line with one of the exit statuses below.
//
//     namespace {
//     VerbAction configure_frob(CLI::App &command) {  // `command` is the verb's subcommand
//         auto options = std::make_shared<FrobOptions>();
//         command.add_option("--input", options->input, "file to frob")->required();
//         return [options] { return run_frob(*options); };
//     }
//     const VerbRegistration frob{"frob", "Frob one input file", configure_frob};
//     }  // namespace
//
// and add the file to the `vorn` sources in vorn-host/src/CMakeLists.txt.
#pragma once

#include <CLI/CLI.hpp>

#include <functional>
#include <string_view>
#include <vector>

namespace vorn::cli {

// Exit statuses of the command.
inline constexpr int exit_success = 0;
inline constexpr int exit_failure = 1;  // the work failed: bad input data, I/O, a generator panic
inline constexpr int exit_usage = 2;    // the command line was wrong: unknown verb or option, bad option value

// Runs a verb whose options were parsed; returns the exit status.
using VerbAction = std::function<int()>;
// Adds the verb's options to its subcommand and returns the action to run if it is chosen.
using ConfigureVerb = VerbAction (*)(CLI::App &command);

struct Verb {
    std::string_view name;
    std::string_view description;
    ConfigureVerb configure;
};

// Registers a verb at static initialisation; declare one per verb file.
struct VerbRegistration {
    VerbRegistration(std::string_view name, std::string_view description, ConfigureVerb configure);
};

// Every registered verb, ordered by name.
std::vector<Verb> registered_verbs();

// Writes "Error: <message>" as one line to standard error; returns `status`.
int report_error(std::string_view message, int status = exit_failure);

// A bad command line: "Error: <message>; see 'vorn <verb> --help'"; returns exit_usage.
int report_usage_error(std::string_view verb, std::string_view message);

}  // namespace vorn::cli
