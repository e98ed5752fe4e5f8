// Test-side records and callbacks for calls into the real module.
#include "module_calls.hpp"

#include <gtest/gtest.h>

#include <cstring>

#include <unistd.h>

#include "host/allocator.hpp"

namespace vorn::testing {

namespace {

// An error object of the test's own, so that the module's release of callback errors can be seen.
struct TestError {
    // The table's functions receive a pointer to this member and cast it back to TestError, so it
    // has to stay the first member.
    vorn_error_object base;
    // Must outlive the error, because the release writes into it.
    Deliveries *owner;
};

void drop_test_error(vorn_error_object *error) {
    auto *test_error = reinterpret_cast<TestError *>(error);
    // The count goes up before the delete because owner is read out of the object being freed.
    ++test_error->owner->errors_released;
    delete test_error;
}

// 15 is the length of the text without its terminator. The text is a literal, so the view does not
// depend on the error object staying alive.
vorn_error_view view_test_error(const vorn_error_object *) { return {{"callback failed", 15}, nullptr}; }

const vorn_error_vtable test_error_vtable = {drop_test_error, view_test_error, nullptr, nullptr, nullptr};

vorn_error record(void *context, const vorn_solution *solution) {
    auto *deliveries = static_cast<Deliveries *>(context);
    // Copies the header alone: its pointer still refers to the caller's bytes, which is why the
    // contents are copied separately below.
    deliveries->headers.push_back(*solution);
    const std::uint8_t *bytes = solution->variables.ptr;
    deliveries->solutions.emplace_back(bytes, bytes + solution->variables.len);
    if (!deliveries->fail) return nullptr;
    // Nothing here keeps the pointer. Whoever receives the error frees it through drop_test_error,
    // which shows up in errors_released.
    return reinterpret_cast<vorn_error>(new TestError{{&test_error_vtable}, deliveries});
}

// Has static storage, so the spare clause headers can hold its address for as long as they exist.
constexpr std::int32_t never_read_literal = 0x7eadbeef;

}  // namespace

// Size and alignment describe the Deliveries that record casts its context to, so a call through
// this table must pass a Deliveries as context.
const vorn_callback_vtable recording_callback = {nullptr, sizeof(Deliveries), alignof(Deliveries),
                                                 nullptr, nullptr,            record};

std::unique_ptr<host::Module> load_module() {
    host::LoadedModule loaded = host::Module::load(module_path);
    EXPECT_TRUE(loaded.module) << loaded.error;
    // EXPECT_TRUE lets the function go on after a failed load, so the pointer is tested again
    // here, and the caller then receives null.
    if (loaded.module) loaded.module->counters().set_fuel(INT64_MAX / 2);
    // The explicit move is needed because a member of a local is not moved implicitly on return,
    // and a unique_ptr cannot be copied.
    return std::move(loaded.module);
}

ChallengeRecord::ChallengeRecord(std::uint64_t num_variables, std::vector<std::vector<std::int32_t>> clauses,
                                 std::size_t spare)
    : literals(std::move(clauses)) {
    for (auto &clause : literals) {
        // Taken before the padding, so the header can tell used from spare. A clause {1, -2, 3}
        // with spare 2 gets capacity 5 and length 3. An empty, unpadded clause gets a non-null,
        // aligned address that points at no storage.
        std::size_t length = clause.size();
        clause.resize(length + spare, never_read_literal);
        headers.push_back({clause.size(), clause.empty() ? reinterpret_cast<std::int32_t *>(alignof(std::int32_t))
                                                         : clause.data(),
                           length});
    }
    std::size_t length = headers.size();
    // Spare clause headers name a clause of never-read literals with a huge length.
    headers.resize(length + spare, vorn_clause{1, const_cast<std::int32_t *>(&never_read_literal), UINT64_MAX});
    // Filled in after the resize above, which may move the headers. These pointers lead into the
    // record's own vectors, so neither literals nor headers may be resized afterwards.
    challenge.clauses = {headers.size(),
                         headers.empty() ? reinterpret_cast<vorn_clause *>(alignof(vorn_clause)) : headers.data(),
                         length};
    challenge.num_variables = num_variables;
    // Runs from 0xa0 to 0xbf, so each seed byte differs and a shifted or swapped one shows.
    for (std::size_t i = 0; i < sizeof challenge.seed; ++i) challenge.seed[i] = static_cast<std::uint8_t>(0xa0 + i);
}

std::vector<std::uint8_t> ChallengeRecord::snapshot() const {
    std::vector<std::uint8_t> bytes;
    auto append = [&](const void *data, std::size_t size) {
        auto *start = static_cast<const std::uint8_t *>(data);
        bytes.insert(bytes.end(), start, start + size);
    };
    // The raw struct bytes include pointers, capacities and lengths, so two snapshots of one
    // record differ if a header field was changed, not just a literal.
    append(&challenge, sizeof challenge);
    append(headers.data(), headers.size() * sizeof(vorn_clause));
    for (const auto &clause : literals) append(clause.data(), clause.size() * sizeof(std::int32_t));
    return bytes;
}

vorn_text text_record(const std::optional<std::string> &text, std::optional<std::uint64_t> capacity) {
    if (!text) return {VORN_TEXT_ABSENT, nullptr, 0};
    // A nonzero capacity must be at least the text's length, because the copy below writes the
    // whole text into the buffer.
    std::uint64_t size = capacity.value_or(text->size());
    // Address 1 is a non-null placeholder with no storage behind it. The length is still that of
    // the text.
    if (size == 0) return {0, reinterpret_cast<const std::uint8_t *>(1), text->size()};
    std::uint8_t *buffer = host::allocate_shared_buffer(size);
    std::memcpy(buffer, text->data(), text->size());
    return {size, buffer, text->size()};
}

std::string take_error_message(vorn_error error) {
    // A null error gives an empty message.
    if (error == nullptr) return "";
    vorn_error_view view = error->vtable->view(error);
    // Copied before the drop, since the view may point into the error object.
    std::string message(view.message.ptr, view.message.len);
    error->vtable->drop(error);
    return message;
}

std::string capture_stdout(void (*call)(const host::Module &), const host::Module &module) {
    // Empties the stdio buffer first, so earlier output does not land in the pipe.
    std::fflush(stdout);
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    int saved = dup(STDOUT_FILENO);
    dup2(fds[1], STDOUT_FILENO);
    // Leaves standard output as this process's one write end of the pipe. The pipe is read after
    // the call returns, so the output has to fit in its buffer.
    close(fds[1]);
    call(module);
    // Must come before the restore, or text still buffered would go to the real standard output.
    std::fflush(stdout);
    // Also closes the last write end, which lets the read loop below reach end of file instead of
    // waiting.
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::string output;
    char chunk[4096];
    for (ssize_t got; (got = read(fds[0], chunk, sizeof chunk)) > 0;) output.append(chunk, got);
    close(fds[0]);
    return output;
}

}  // namespace vorn::testing
