// Competition output: only a model that the host itself checked is claimed.
#include "host/competition_output.hpp"

namespace vorn::host {

namespace {

bool verified(const RunReport &report) { return report.last_delivery && report.last_delivery->satisfies; }

// Fills "v" lines greedily; the closing 0 goes on the last line or, when it would not fit, on one of its own.
std::string value_lines(const std::vector<std::uint8_t> &variables) {
    std::string lines;
    std::string line = "v";
    auto add = [&](const std::string &literal) {
        if (line.size() + 1 + literal.size() > competition_line_limit) {
            lines += line + '\n';
            line = "v";
        }
        line += ' ';
        line += literal;
    };
    for (std::size_t i = 0; i < variables.size(); ++i) {
        std::string number = std::to_string(i + 1);
        add(variables[i] == 1 ? number : "-" + number);
    }
    add("0");
    return lines + line + '\n';
}

}  // namespace

std::string render_competition_output(const RunReport &report) {
    std::string comment = describe_outcome(report);
    for (char &c : comment) {
        if (c == '\n' || c == '\r') c = ' ';
    }
    std::string text = "c " + comment + '\n';
    if (!verified(report)) return text + "s UNKNOWN\n";
    return text + "s SATISFIABLE\n" + value_lines(report.result.last_delivery);
}

int competition_exit_status(const RunReport &report) {
    return verified(report) ? competition_satisfiable_status : competition_unknown_status;
}

}  // namespace vorn::host
