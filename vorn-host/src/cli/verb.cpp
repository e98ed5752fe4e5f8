// The verb registry and the error-line conventions.
#include "cli/verb.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

#include "host/text_excerpt.hpp"

namespace vorn::cli {

namespace {

std::vector<Verb> &registry() {
    static std::vector<Verb> verbs;
    return verbs;
}

// Messages are one line: a line break inside one would split the error, and
// other control bytes (from the command line or a file) must not reach the terminal raw.
std::string single_line(std::string_view message) {
    std::string line(message);
    std::replace(line.begin(), line.end(), '\n', ' ');
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return host::without_control_bytes(line);
}

}  // namespace

VerbRegistration::VerbRegistration(std::string_view name, std::string_view description, ConfigureVerb configure) {
    registry().push_back(Verb{name, description, configure});
}

std::vector<Verb> registered_verbs() {
    std::vector<Verb> verbs = registry();
    std::sort(verbs.begin(), verbs.end(), [](const Verb &a, const Verb &b) { return a.name < b.name; });
    return verbs;
}

int report_error(std::string_view message, int status) {
    std::fprintf(stderr, "Error: %s\n", single_line(message).c_str());
    std::fflush(stderr);
    return status;
}

int report_usage_error(std::string_view verb, std::string_view message) {
    std::string help = verb.empty() ? "vorn --help" : "vorn " + std::string(verb) + " --help";
    return report_error(std::string(message) + "; see '" + help + "'", exit_usage);
}

}  // namespace vorn::cli
