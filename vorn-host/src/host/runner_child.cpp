// The forked child: it sets itself apart from the parent (its own process
// group, default signal handling, only its own descriptors), loads the
// module, makes the call and streams what it sees to the parent.
#include "host/runner_child.hpp"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

#include "host/allocator.hpp"
#include "host/child_protocol.hpp"

namespace vorn::host::child {

namespace {

// Where the report goes once the descriptors are in place.
constexpr int report_fd = 3;

// What the exit handler needs: the out-of-fuel stop calls exit() from inside
// the module, and the counters are still worth reporting then.
struct State {
    const Counters *counters = nullptr;
    bool report_failed = false;
};
State state;

void note(bool sent) {
    if (!sent) state.report_failed = true;
}

void send_counters_at_exit() {
    std::fflush(stdout);
    if (state.counters != nullptr) note(protocol::send_counters(report_fd, state.counters->read()));
}

vorn_error deliver(void *, const vorn_solution *solution) {
    note(protocol::send_delivery(report_fd, {solution->variables.ptr, solution->variables.len}));
    return nullptr;
}

constexpr vorn_callback_vtable delivery_vtable = {nullptr, 0, 1, nullptr, nullptr, deliver};

// A present text lives in a buffer of exactly its length from the shared
// allocator, which passes to the module; an empty text has no buffer at all.
vorn_text make_text_record(const std::optional<std::string> &text) {
    if (!text) return {VORN_TEXT_ABSENT, nullptr, 0};
    std::uint8_t *buffer = allocate_shared_buffer(text->size());
    if (buffer == nullptr) return {0, reinterpret_cast<const std::uint8_t *>(1), 0};
    std::memcpy(buffer, text->data(), text->size());
    return {text->size(), buffer, text->size()};
}

void report_error_value(vorn_error error) {
    if (error == nullptr) {
        note(protocol::send_result(report_fd, false, ""));
        return;
    }
    vorn_error_view view = error->vtable->view(error);
    note(protocol::send_result(report_fd, true, {view.message.ptr, static_cast<std::size_t>(view.message.len)}));
    error->vtable->drop(error);
}

// The parent's handlers (one may remove a file of its own) and blocked
// signals are not the module's.
void reset_signals() {
    for (int signal = 1; signal < NSIG; ++signal) {
        if (signal != SIGKILL && signal != SIGSTOP) std::signal(signal, SIG_DFL);
    }
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
}

void close_from(int first) {
    if (close_range(static_cast<unsigned>(first), ~0U, 0) == 0) return;
    long limit = sysconf(_SC_OPEN_MAX);
    for (long fd = first; fd < (limit > 0 && limit < 65536 ? limit : 65536); ++fd) close(static_cast<int>(fd));
}

// Standard input from /dev/null (a child in its own group that read the
// terminal would be stopped), the output pipe as standard output, the report
// channel as descriptor 3, and nothing else: not the other children's pipes.
bool place_descriptors(Channels channels) {
    int result = fcntl(channels.result_fd, F_DUPFD, 10);
    int output = channels.output_fd >= 0 ? fcntl(channels.output_fd, F_DUPFD, 10) : -1;
    if (result < 0 || (channels.output_fd >= 0 && output < 0)) return false;
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0 && null != STDIN_FILENO) dup2(null, STDIN_FILENO);
    if (output >= 0 && dup2(output, STDOUT_FILENO) < 0) return false;
    if (dup2(result, report_fd) < 0) return false;
    close_from(report_fd + 1);
    return true;
}

void set_apart(pid_t parent, Channels channels) {
    setpgid(0, 0);
    // A host that dies must not leave a hanging module running behind it;
    // the second test catches a parent that died before the first took hold.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    reset_signals();
    if (!place_descriptors(channels)) _exit(127);
}

std::unique_ptr<Module> load_or_report(const std::string &module_path) {
    LoadedModule loaded = Module::load(module_path);
    if (!loaded.module) {
        protocol::send_load_failed(report_fd, loaded.error);
        _exit(0);
    }
    note(protocol::send_loaded(report_fd));
    return std::move(loaded.module);
}

[[noreturn]] void call_entry_point(const Module &module, const RunRequest &request) {
    state.counters = &module.counters();
    std::atexit(send_counters_at_exit);
    module.counters().set_fuel(request.fuel);
    vorn_text text = make_text_record(request.hyperparameters);
    vorn_error error = module.entry_point()(request.challenge, nullptr, &delivery_vtable, &text);
    report_error_value(error);
    note(protocol::send_counters(report_fd, module.counters().read()));
    std::fflush(stdout);
    // _exit: the parent's exit handlers and static destructors are not the child's to run.
    _exit(state.report_failed ? result_lost_status : 0);
}

[[noreturn]] void call_help(const Module &module) {
    module.help()();
    if (std::fflush(stdout) != 0) {
        std::string reason = std::string("its output could not be written: ") + std::strerror(errno);
        protocol::send_result(report_fd, true, reason);
    } else {
        protocol::send_result(report_fd, false, "");
    }
    _exit(0);
}

}  // namespace

void run(const std::string &module_path, const RunRequest *request, pid_t parent, Channels channels) {
    set_apart(parent, channels);
    std::unique_ptr<Module> module = load_or_report(module_path);
    if (request == nullptr) call_help(*module);
    call_entry_point(*module, *request);
}

}  // namespace vorn::host::child
