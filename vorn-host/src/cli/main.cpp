// The `vorn` command: one verb per subcommand, each returning an exit status.
#include <CLI/CLI.hpp>

int main(int argc, char **argv) {
    CLI::App app{"vorn: metered SAT algorithm modules"};
    app.require_subcommand(1);
    CLI11_PARSE(app, argc, argv);
    return 0;
}
