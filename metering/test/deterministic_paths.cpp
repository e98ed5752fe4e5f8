/*
 * Builds small fixed inputs and measures a metered library by reading its counters before and
 * after one call. An Instance lays out clauses as the records the module reads,
 * deterministic_cases pairs instances with optional texts, and call_entry_point runs one such
 * pair. generate does the same for the generator library. Both set the fuel budget first, since
 * consumption is the budget minus what remains.
 */
#include "deterministic_paths.hpp"

#include <array>
#include <cstring>
#include <type_traits>

#include "host/allocator.hpp"

namespace vorn::metering::test {

Instance::Instance(std::uint64_t num_variables, std::vector<std::vector<std::int32_t>> clauses)
    : literals(std::move(clauses)) {
    // Headers point into the inner vectors' buffers, so literals must not change afterwards.
    // Moving an Instance keeps those buffers in place; a copy's headers would still point into the
    // source.
    for (auto &clause : literals) headers.push_back({clause.size(), clause.data(), clause.size()});
    challenge.clauses = {headers.size(), headers.empty() ? nullptr : headers.data(), headers.size()};
    challenge.num_variables = num_variables;
}

namespace {

// The context must be an int; returning null reports success.
vorn_error count_delivery(void *context, const vorn_solution *) {
    ++*static_cast<int *>(context);
    return nullptr;
}

}  // namespace

const vorn_callback_vtable counting_callback = {nullptr, 0, 1, nullptr, nullptr, count_delivery};

vorn_text text_record(const std::string &text) {
    std::uint8_t *buffer = vorn::host::allocate_shared_buffer(text.size());
    std::memcpy(buffer, text.data(), text.size());
    return {text.size(), buffer, text.size()};
}

const vorn_text no_text = {VORN_TEXT_ABSENT, nullptr, 0};

// Size is tested before each member, so the text can overshoot by part of a member and the brace.
// Key 2 gives "key2":[62,-2.5e3,...]; for 0 or 1 bytes the result is "{}".
std::string large_hyperparameters(std::size_t bytes) {
    std::string text = "{";
    for (int key = 0; text.size() < bytes; ++key) {
        if (key != 0) text += ",";
        text += "\"key" + std::to_string(key) + "\":[" + std::to_string(key * 31) + ",-2.5e3,\"text\\u00e9\",true,null,{}]";
    }
    return text + "}";
}

std::vector<DeterministicCase> deterministic_cases() {
    std::vector<DeterministicCase> cases;
    cases.push_back({"empty clause", Instance(3, {{1, 2}, {}}), std::nullopt});
    cases.push_back({"opposite unit clauses", Instance(2, {{1}, {-1}, {1, 2}}), std::nullopt});
    cases.push_back({"no clauses", Instance(4, {}), std::nullopt});
    cases.push_back({"large hyperparameter text", Instance(3, {{1, 2}, {}}), large_hyperparameters(256 * 1024)});
    // One of each kind: a block that runs an even number of times leaves the
    // signature as it was, so a single string shows a difference the large text hides.
    cases.push_back({"one value of each kind", Instance(3, {{1, 2}, {}}),
                     std::string(R"({"s":"x","n":-1.5,"i":7,"b":true,"z":null,"a":[1],"o":{}})")});
    return cases;
}

Call call_entry_point(const MeteredLibrary &module, const Instance &instance, const std::optional<std::string> &text) {
    auto *entry_point = module.symbol<std::remove_pointer_t<vorn_entry_point_fn>>("entry_point");
    module.fuel() = module_budget;
    std::uint64_t signature_before = module.signature();
    std::int64_t memory_before = module.current_memory();
    vorn_text record = text ? text_record(*text) : no_text;
    int deliveries = 0;
    vorn_error error = entry_point(&instance.challenge, &deliveries, &counting_callback, &record);
    // The runtime folds signatures by exclusive-or, so before ^ after leaves just this call's
    // share: 1100 and 1010 give 0110.
    Call call{error == nullptr, deliveries, module_budget - module.fuel(), signature_before ^ module.signature(),
              module.current_memory() - memory_before};
    // Dropped after the readings, so counted memory the error holds stays in memory_change.
    if (error != nullptr) error->vtable->drop(error);
    return call;
}

const GeneratorTrack generator_tracks[2] = {{50, 4267}, {300, 4150}};

Generation generate(const MeteredLibrary &library, GeneratorTrack track) {
    using GenerateFn = std::int64_t(const std::uint8_t *, std::uint64_t, std::uint32_t);
    std::array<std::uint8_t, 32> seed{};
    // The last byte is 31 * 7 + 1 = 218, so no value wraps.
    for (std::size_t i = 0; i < seed.size(); ++i) seed[i] = static_cast<std::uint8_t>(i * 7 + 1);
    constexpr std::int64_t budget = std::int64_t{1} << 40;
    library.fuel() = budget;
    // Total and peak are reported as they stand, without a starting value to subtract, so they
    // must be cleared before the run.
    library.clear_memory_counters();
    std::uint64_t before = library.signature();
    std::int64_t clauses =
        library.symbol<GenerateFn>("metered_generate")(seed.data(), track.num_variables, track.ratio);
    return {clauses,          budget - library.fuel(),  before ^ library.signature(), library.current_memory(),
            library.total_memory(), library.peak_memory()};
}

}  // namespace vorn::metering::test
