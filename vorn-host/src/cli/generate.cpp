// `vorn generate`: one seeded random 3-SAT instance, as the Challenge JSON
// form or as DIMACS CNF, on standard output or in a file.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "cli/generation_options.hpp"
#include "cli/option_values.hpp"
#include "cli/verb.hpp"
#include "host/dimacs_writer.hpp"
#include "host/output_file.hpp"
#include "runtime/panic.hpp"
#include "satisfiability/challenge.hpp"
#include "satisfiability/text/challenge_json.hpp"
#include "satisfiability/text/seed_text.hpp"

namespace vorn::cli {

namespace {

namespace sat = vorn::satisfiability;

constexpr std::string_view verb_name = "generate";

// Shared by the option bindings and the action. track stays as typed, because the DIMACS comment
// and the error text repeat it.
struct GenerateOptions {
    std::string seed;
    std::string track;
    std::string format = "json";
    std::string output;  // empty: standard output
    bool force = false;
};

// Any format other than dimacs is rendered as JSON; the IsMember check on --format keeps other
// names from getting here.
std::string render(const sat::Challenge &challenge, const GenerateOptions &options) {
    if (options.format == "dimacs") {
        std::string comment = "vorn generate --seed " + sat::text::format_seed_hex(challenge.seed) + " --track " +
                              options.track;
        return host::format_dimacs(challenge, comment);
    }
    return sat::text::format_challenge_json(challenge) + "\n";
}

int run_generate(const GenerateOptions &options) {
    int status = exit_success;
    std::optional<GenerationInput> input = parse_generation_input(verb_name, options.seed, options.track, status);
    if (!input) return status;

    std::string text;
    // The generator panics on sizes it cannot handle, such as num_variables=0. Generating and
    // rendering finish before any output is opened, so a panic leaves an existing file as it was.
    try {
        sat::Challenge challenge = sat::Challenge::generate_instance(input->seed, input->track);
        text = render(challenge, options);
    } catch (const rt::Panic &panic) {
        return report_error("cannot generate an instance for track '" + options.track + "': " + panic.message());
    }

    std::string error;
    // An empty output can only mean that --output was not given, because non_empty_value refuses
    // an empty value.
    bool written = options.output.empty() ? host::write_stdout(text, error)
                                          : host::write_output_file(options.output, text, {options.force}, error);
    return written ? exit_success : report_error(error);
}

// CLI11 writes into the options after this function has returned. The shared_ptr captured by the
// returned action keeps them alive until then, so the action must be held while the command line
// is parsed; without the capture the bindings would dangle.
VerbAction configure_generate(CLI::App &command) {
    auto options = std::make_shared<GenerateOptions>();
    command.add_option("--seed", options->seed, "the 32-byte seed as 64 hex digits, byte 0 first")
        ->required()
        ->type_name("HEX");
    command.add_option("--track", options->track, "num_variables=N,clauses_to_variables_ratio=R (clauses per 1000 variables)")
        ->required()
        ->type_name("TEXT");
    command.add_option("--format", options->format, "json (the Challenge record) or dimacs (CNF)")
        ->check(CLI::IsMember({"json", "dimacs"}))
        ->capture_default_str();
    command.add_option("--output", options->output,
                       "write to FILE instead of standard output: a file is replaced whole, never left partial, "
                       "and keeps its mode; a symbolic link is followed; a FIFO or device is written to; - is standard output")
        ->type_name("FILE")
        ->check(non_empty_value());
    command.add_flag("--force", options->force, "replace a read-only --output file too");
    command.footer("Exit status: 0 when the instance was written; 1 when it cannot be generated or written; "
                   "2 for a bad command line.");
    return [options] { return run_generate(*options); };
}

// This object is the only use of configure_generate in the file. It is constructed during static
// initialisation, before a command line is parsed.
const VerbRegistration registration{verb_name, "Generate a seeded random 3-SAT instance", configure_generate};

}  // namespace

}  // namespace vorn::cli
