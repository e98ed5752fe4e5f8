// A metered shared library loaded with dlopen, with typed access to its
// functions and to the five counters it exports.
#pragma once

#include <dlfcn.h>

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vorn::metering::test {

// Owns one dlopen handle and finds every function and counter in it by name. The counter accessors
// return references to the library's own globals, so assigning through them sets the budget or
// clears a count for the code under test. Pointers and references taken from an object must not be
// used after its destructor closes the handle.
class MeteredLibrary {
public:
    // RTLD_LOCAL keeps two builds that export the same names from resolving against each other;
    // RTLD_NOW reports unresolved functions here instead of at a first call.
    explicit MeteredLibrary(const std::string &path) : handle_(dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL)) {
        if (handle_ == nullptr) throw std::runtime_error("dlopen " + path + ": " + dlerror());
    }
    ~MeteredLibrary() { dlclose(handle_); }
    MeteredLibrary(const MeteredLibrary &) = delete;
    MeteredLibrary &operator=(const MeteredLibrary &) = delete;

    template <typename T>
    T *symbol(const char *name) const {
        void *address = dlsym(handle_, name);
        if (address == nullptr) throw std::runtime_error(std::string("missing symbol ") + name);
        // The type T is the caller's word alone: dlsym cannot check it.
        return reinterpret_cast<T *>(address);
    }

    std::int64_t &fuel() const { return *symbol<std::int64_t>("__fuel_remaining"); }
    std::uint64_t &signature() const { return *symbol<std::uint64_t>("__runtime_signature"); }
    std::int64_t &current_memory() const { return *symbol<std::int64_t>("__curr_memory_usage"); }
    std::int64_t &total_memory() const { return *symbol<std::int64_t>("__total_memory_usage"); }
    std::int64_t &peak_memory() const { return *symbol<std::int64_t>("__max_memory_usage"); }

    void clear_memory_counters() const { current_memory() = total_memory() = peak_memory() = 0; }

private:
    void *handle_;
};

}  // namespace vorn::metering::test
