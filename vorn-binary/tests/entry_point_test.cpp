// entry_point and help on the real module: the text record's cases, the
// callback's, the panic guard's, and the records crossing bit for bit.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "host/allocator.hpp"
#include "host/verify_solution.hpp"
#include "module_calls.hpp"

namespace vorn::testing {
namespace {

constexpr const char *panic_error = "Panic occurred calling solve_challenge";

// The search checks every literal before it branches: one out of range is a panic after the fallback.
std::vector<std::vector<std::int32_t>> panicking_clauses() { return {{1, 2}, {3, -9}}; }

// Satisfiable, and not by the all-false fallback.
std::vector<std::vector<std::int32_t>> satisfiable_clauses() { return {{1, 2, 3}, {-1, 2, -3}, {1, -2, 3}}; }

struct TextCase {
    const char *name;
    std::uint64_t num_variables;
    std::vector<std::vector<std::int32_t>> clauses;
    std::optional<std::string> text;
    std::optional<std::uint64_t> capacity;  // of the text buffer; default its length
    bool failing_callback;
    const char *error;                      // expected message, "" for success
    std::size_t deliveries;
};

class EntryPoint : public ::testing::Test {
  protected:
    std::unique_ptr<host::Module> module = load_module();

    // The module's peak of memory while it reads `text` (and solves a trivial instance).
    std::int64_t peak_of(const std::string &text) {
        ChallengeRecord record(2, {});
        vorn_text record_text = text_record(text);
        Deliveries deliveries;
        module->counters().clear_memory();
        EXPECT_EQ(module->entry_point()(&record.challenge, &deliveries, &recording_callback, &record_text), nullptr);
        return module->counters().read().max_memory_usage;
    }
};

TEST_F(EntryPoint, HandlesEveryTextAndCallbackCase) {
    const TextCase cases[] = {
        {"absent text, no clauses", 3, {}, std::nullopt, {}, false, "", 2},
        {"absent text, search panics after the fallback", 3, panicking_clauses(), std::nullopt, {}, false, panic_error, 1},
        {"empty text without buffer: reader fails, solver not called", 3, {}, "", 0, false, panic_error, 0},
        {"empty object", 3, {}, "{}", {}, false, "", 2},
        {"object with members", 2, {}, " {\"depth\": [1, {\"x\": null}], \"a\": true}\n", {}, false, "", 2},
        {"text in a larger buffer", 2, {}, "{}", 64, false, "", 2},
        {"malformed text: solver not called", 3, {}, "{\"a\":", {}, false, panic_error, 0},
        {"not an object", 3, {}, "[]", {}, false, panic_error, 0},
        {"trailing characters", 3, {}, "{} x", {}, false, panic_error, 0},
        {"empty clause, failing callback", 2, {{1, 2}, {}}, std::nullopt, {}, true, "", 1},
        {"no clauses, failing callback", 2, {}, "{}", {}, true, "", 2},
        {"opposite units", 1, {{1}, {-1}}, std::nullopt, {}, false, "", 1},
        {"panic before the first delivery", 1ULL << 63, {}, std::nullopt, {}, false, panic_error, 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        std::int64_t live_before = host::allocator_stats().live_bytes;
        host::CounterValues counters_before = module->counters().read();
        ChallengeRecord record(c.num_variables, c.clauses);
        Deliveries deliveries;
        deliveries.fail = c.failing_callback;
        vorn_text text = text_record(c.text, c.capacity);

        vorn_error error = module->entry_point()(&record.challenge, &deliveries, &recording_callback, &text);

        EXPECT_EQ(take_error_message(error), c.error);
        EXPECT_EQ(deliveries.solutions.size(), c.deliveries);
        EXPECT_EQ(deliveries.errors_released, c.failing_callback ? c.deliveries : 0);
        // Every case's model, if any, is all false too: none has a clause that all-false leaves false.
        for (const auto &solution : deliveries.solutions) {
            EXPECT_EQ(solution, std::vector<std::uint8_t>(c.num_variables, 0));
        }
        // The module released the text buffer and everything it took itself.
        EXPECT_EQ(host::allocator_stats().live_bytes, live_before);
        // The module's own count shows the release of the host's buffer like any other.
        host::CounterValues counters_after = module->counters().read();
        std::uint64_t released = text.capacity == VORN_TEXT_ABSENT ? 0 : text.capacity;
        EXPECT_EQ(counters_after.curr_memory_usage,
                  counters_before.curr_memory_usage - static_cast<std::int64_t>(released));
    }
}

TEST_F(EntryPoint, ReadsTheHostsRecordsInPlaceAndOnlyTheirUsedPart) {
    struct Case {
        const char *name;
        std::uint64_t num_variables;
        std::vector<std::vector<std::int32_t>> clauses;
        std::size_t spare;
        std::size_t deliveries;
    };
    const Case cases[] = {
        {"empty clause list of capacity 0", 3, {}, 0, 2},
        {"empty clause list with spare capacity", 3, {}, 3, 2},
        {"no variables", 0, {}, 2, 2},
        {"clauses with spare capacity", 2, {{1}, {-1}}, 2, 1},
        {"empty clause with spare capacity", 2, {{1, 2}, {}}, 2, 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ChallengeRecord record(c.num_variables, c.clauses, c.spare);
        std::vector<std::uint8_t> before = record.snapshot();
        Deliveries deliveries;
        vorn_text absent = text_record(std::nullopt);
        EXPECT_EQ(module->entry_point()(&record.challenge, &deliveries, &recording_callback, &absent), nullptr);
        EXPECT_EQ(record.snapshot(), before) << "the module wrote into the host's challenge";
        ASSERT_EQ(deliveries.headers.size(), c.deliveries);
        for (const auto &header : deliveries.headers) {
            EXPECT_EQ(header.variables.len, c.num_variables);
            EXPECT_GE(header.variables.capacity, header.variables.len);
            EXPECT_NE(header.variables.ptr, nullptr);
        }
    }
}

// The callback sees the host heap without the text buffer: it was released before the solver started.
TEST_F(EntryPoint, ReleasesTheTextBufferBeforeTheSolverStarts) {
    constexpr std::uint64_t large_capacity = 1 << 20;  // far more than the solver takes for two variables
    struct Probe {
        Deliveries deliveries;
        std::int64_t live_at_delivery = 0;
    };
    static constexpr auto probe_call = [](void *context, const vorn_solution *solution) -> vorn_error {
        auto *probe = static_cast<Probe *>(context);
        probe->live_at_delivery = host::allocator_stats().live_bytes;
        return recording_callback.call(&probe->deliveries, solution);
    };
    static const vorn_callback_vtable probing = {nullptr, sizeof(Probe), alignof(Probe), nullptr, nullptr, probe_call};
    ChallengeRecord record(2, {});
    vorn_text text = text_record("{\"a\": \"\\u00e9\"}", large_capacity);
    std::int64_t live_with_text = host::allocator_stats().live_bytes;
    Probe probe;
    ASSERT_EQ(module->entry_point()(&record.challenge, &probe, &probing, &text), nullptr);
    ASSERT_EQ(probe.deliveries.solutions.size(), 2u);
    EXPECT_LT(probe.live_at_delivery, live_with_text - static_cast<std::int64_t>(large_capacity) / 2);
    EXPECT_EQ(host::allocator_stats().live_bytes, live_with_text - static_cast<std::int64_t>(large_capacity));
}

// A repeated key gives up its earlier value as it is read, also in a large object whose
// keys follow no order: repeating each of 24 large values right away raises the peak
// by about one value, not by the 24 that waiting to release them would hold.
TEST_F(EntryPoint, ARepeatedKeyReleasesTheEarlierValueAsItIsReadInALargeObjectOfAnyOrder) {
    const std::string large(100000, 'v');
    auto text_of = [&](bool repeated) {
        std::string text = "{";
        for (int i = 0; i < 2000; ++i) {
            int n = (i * 7919) % 2000;
            text += "\"k" + std::to_string(100000 + n) + "\":" + (n % 80 == 0 ? "\"" + large + "\"" : "1") + ",";
        }
        for (int n = 0; repeated && n < 2000; n += 80) text += "\"k" + std::to_string(100000 + n) + "\":\"" + large + "\",";
        text.back() = '}';
        return text;
    };
    const std::int64_t once = peak_of(text_of(false));
    EXPECT_GT(once, 24 * static_cast<std::int64_t>(large.size()));
    EXPECT_LT(peak_of(text_of(true)) - once, 3 * static_cast<std::int64_t>(large.size()));
}

// Members that hold no storage may go into the table of a large object whose keys
// follow no order a little after they are read, but before the member stack grows:
// of two texts with the same 4096 keys, one of them repeating keys already read 3000
// times from the middle on, both read with the same peak (the stack would otherwise
// double for members that leave it).
TEST_F(EntryPoint, RepeatedMembersHoldingNoStorageRaiseNoPeak) {
    auto key_of = [](int i) { return "\"k" + std::to_string(100000 + (i * 7919) % 4096) + "\":"; };
    auto text_of = [&](bool repeated) {
        std::string text = "{";
        for (int i = 0; i < 4096; ++i) {
            text += key_of(i) + std::to_string(i) + ",";
            if (repeated && i >= 2048 && i % 2 == 0) {
                for (int r = 1; r <= 3; ++r) text += key_of((i * 13 + r * 101) % i) + "7,";
            }
        }
        text.back() = '}';
        return text;
    };
    const std::string repeated = text_of(true);
    std::string once = text_of(false);
    once.insert(once.size() - 1, repeated.size() - once.size(), ' ');  // the same length
    EXPECT_EQ(peak_of(repeated), peak_of(once));
}

TEST_F(EntryPoint, DeliversTheFallbackThenAModelTheHostCanVerify) {
    ChallengeRecord record(3, satisfiable_clauses(), 1);
    Deliveries deliveries;
    vorn_text absent = text_record(std::nullopt);
    ASSERT_EQ(module->entry_point()(&record.challenge, &deliveries, &recording_callback, &absent), nullptr);
    ASSERT_EQ(deliveries.solutions.size(), 2u);
    EXPECT_EQ(deliveries.solutions[0], (std::vector<std::uint8_t>{0, 0, 0}));
    EXPECT_FALSE(host::verify_solution(record.challenge, deliveries.solutions[0]).satisfies);
    host::Verdict model = host::verify_solution(record.challenge, deliveries.solutions[1]);
    EXPECT_TRUE(model.satisfies) << model.reason;
}

TEST_F(EntryPoint, ErrorObjectKeepsItsLayoutAndTable) {
    ChallengeRecord record(3, panicking_clauses());
    Deliveries deliveries;
    vorn_text absent = text_record(std::nullopt);
    vorn_error error = module->entry_point()(&record.challenge, &deliveries, &recording_callback, &absent);
    ASSERT_NE(error, nullptr);
    auto *object = reinterpret_cast<vorn_module_error *>(error);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(object) % 8, 0u);
    EXPECT_EQ(std::string(object->message.ptr, object->message.len), panic_error);
    for (std::uint64_t word : object->backtrace) EXPECT_EQ(word, 0u);

    const vorn_error_vtable *table = error->vtable;
    vorn_error_view view = table->view(error);
    EXPECT_EQ(std::string(view.message.ptr, view.message.len), panic_error);
    EXPECT_EQ(view.cause, nullptr);
    auto *message = static_cast<const vorn_str *>(
        table->lookup(error, {VORN_TYPE_ID_MESSAGE_LO, VORN_TYPE_ID_MESSAGE_HI}));
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(message->ptr, object->message.ptr);
    EXPECT_EQ(table->lookup(error, {1, 2}), nullptr);
    vorn_error boxed = table->into_boxed(error);
    ASSERT_NE(boxed, nullptr);
    std::int64_t live = host::allocator_stats().live_bytes;
    boxed->vtable->drop_rest(boxed, {VORN_TYPE_ID_MESSAGE_LO, VORN_TYPE_ID_MESSAGE_HI});
    EXPECT_EQ(host::allocator_stats().live_bytes, live - 72);
}

TEST_F(EntryPoint, MalformedTextReportsTheReaderErrorOnStandardError) {
    ChallengeRecord record(3, {});
    Deliveries deliveries;
    vorn_text text = text_record("{\"a\" 1}");
    ::testing::internal::CaptureStderr();
    vorn_error error = module->entry_point()(&record.challenge, &deliveries, &recording_callback, &text);
    std::string report = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(take_error_message(error), panic_error);
    EXPECT_NE(report.find("Error(\"expected `:`\", line: 1, column: 6)"), std::string::npos) << report;
}

TEST_F(EntryPoint, HelpWorksAlone) {
    std::string output = capture_stdout([](const host::Module &m) { m.help()(); }, *module);
    EXPECT_EQ(output, "No help information available.\n");
}

vorn_error throw_from_callback(void *, const vorn_solution *) { throw std::runtime_error("host failure"); }

const vorn_callback_vtable throwing_callback = {nullptr, 0, 1, nullptr, nullptr, throw_from_callback};

void call_with_throwing_callback() {
    auto module = load_module();
    ChallengeRecord record(2, {});
    vorn_text absent = text_record(std::nullopt);
    module->entry_point()(&record.challenge, nullptr, &throwing_callback, &absent);
}

TEST(EntryPointDeathTest, ForeignExceptionAbortsWithTheFatalMessage) {
    // The threadsafe style starts the test executable afresh, which only the
    // emulator could do for a cross-built one: there the child is forked.
    GTEST_FLAG_SET(death_test_style, VORN_TARGET_EMULATED ? "fast" : "threadsafe");
    EXPECT_EXIT(call_with_throwing_callback(), ::testing::KilledBySignal(SIGABRT), "fatal runtime error");
}

}  // namespace
}  // namespace vorn::testing
