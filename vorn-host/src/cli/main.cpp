// The `vorn` command: builds one subcommand per registered verb, parses the
// command line and runs the chosen verb. Exit statuses: cli/verb.hpp.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/verb.hpp"
#include "host/text_excerpt.hpp"
#include "runtime/panic.hpp"

namespace {

using vorn::cli::VerbAction;

struct Subcommand {
    CLI::App *command;
    VerbAction action;
};

bool is_verb(std::string_view word) {
    for (const auto &verb : vorn::cli::registered_verbs()) {
        if (verb.name == word) return true;
    }
    return false;
}

// The verb named on the command line, for pointing a usage error at its help.
std::string named_verb(int argc, char **argv) { return argc >= 2 && is_verb(argv[1]) ? argv[1] : ""; }

// CLI11 would only say that a subcommand is required.
int unknown_verb(std::string_view word) {
    std::string verbs;
    for (const auto &verb : vorn::cli::registered_verbs()) verbs += (verbs.empty() ? "" : ", ") + std::string(verb.name);
    return vorn::cli::report_usage_error({}, "unknown verb " + vorn::host::excerpt(word) + " (the verbs are " + verbs + ")");
}

// A bare `vorn` shows what it can do rather than only that a verb is missing.
int usage_without_verb(const CLI::App &app) {
    std::fputs(app.help().c_str(), stderr);
    return vorn::cli::report_usage_error({}, "no verb given");
}

int run(int argc, char **argv) {
    CLI::App app{"vorn: metered SAT algorithm modules and their instances", "vorn"};
    app.require_subcommand(1);
    std::vector<Subcommand> subcommands;
    for (const auto &verb : vorn::cli::registered_verbs()) {
        CLI::App *command = app.add_subcommand(std::string(verb.name), std::string(verb.description));
        subcommands.push_back({command, verb.configure(*command)});
    }
    if (argc < 2) return usage_without_verb(app);
    if (argv[1][0] != '-' && !is_verb(argv[1])) return unknown_verb(argv[1]);
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp &help) {
        return app.exit(help);
    } catch (const CLI::ParseError &error) {
        return vorn::cli::report_usage_error(named_verb(argc, argv), error.what());
    }
    for (auto &subcommand : subcommands) {
        if (subcommand.command->parsed()) return subcommand.action();
    }
    return vorn::cli::report_usage_error({}, "no verb given");
}

}  // namespace

int main(int argc, char **argv) {
    // A verb reports its own failures; these are the ones that escaped it.
    try {
        return run(argc, argv);
    } catch (const vorn::rt::Panic &panic) {
        return vorn::cli::report_error(std::string("internal failure: ") + panic.message());
    } catch (const std::bad_alloc &) {
        return vorn::cli::report_error("out of memory");
    } catch (const std::exception &failure) {
        return vorn::cli::report_error(std::string("internal failure: ") + failure.what());
    }
}
