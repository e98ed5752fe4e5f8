// A loaded vorn module: its two exported functions and five counters, found
// by name with dlopen/dlsym. Unloaded when the Module is destroyed, so every
// error value it returned must be released before then.
//
//     LoadedModule loaded = Module::load("build/modules/dpll_backtracking.so");
//     if (!loaded.module) die(loaded.error);
//     loaded.module->counters().set_fuel(1'000'000);
#pragma once

#include <cstdint>
#include <array>
#include <memory>
#include <string>

#include "vorn/module_abi.h"

namespace vorn::host {

// The five exported globals as one value.
struct CounterValues {
    std::int64_t fuel_remaining = 0;
    std::uint64_t runtime_signature = 0;
    std::int64_t curr_memory_usage = 0;
    std::int64_t total_memory_usage = 0;
    std::int64_t max_memory_usage = 0;
};

// The module's exported globals, read and written in place.
class Counters {
  public:
    Counters() = default;
    Counters(std::int64_t *fuel, std::uint64_t *signature, std::int64_t *curr, std::int64_t *total,
             std::int64_t *max)
        : fuel_(fuel), signature_(signature), curr_(curr), total_(total), max_(max) {}

    CounterValues read() const;
    void set_fuel(std::int64_t budget) const;
    // Zeroes the three memory counters, for figures of one call alone.
    void clear_memory() const;

  private:
    std::int64_t *fuel_ = nullptr;
    std::uint64_t *signature_ = nullptr;
    std::int64_t *curr_ = nullptr;
    std::int64_t *total_ = nullptr;
    std::int64_t *max_ = nullptr;
};

// Every symbol a module exports, in the order the loader looks for them.
inline constexpr std::array<const char *, 7> module_export_names = {
    "entry_point",         "help",                 "__fuel_remaining",  "__runtime_signature",
    "__curr_memory_usage", "__total_memory_usage", "__max_memory_usage",
};

// Checks `path` without running any of its code: a regular file holding a
// 64-bit ELF shared object for this machine, defining every export. Empty
// when it passes, otherwise why not, naming the path (and, for a module built
// for another machine, both machines).
std::string check_module_file(const std::string &path);

class Module;

struct LoadedModule {
    std::unique_ptr<Module> module;  // null on failure
    std::string error;               // why, naming the path
};

class Module {
  public:
    // Loads with every import resolved now (RTLD_NOW), so a module that the
    // host cannot serve fails here and not in the middle of a call. Loading
    // runs the module's own load-time code in this process: a host that must
    // survive any module loads it in a child (runner.hpp) and checks it here
    // with check_module_file first.
    static LoadedModule load(const std::string &path);

    Module(const Module &) = delete;
    Module &operator=(const Module &) = delete;
    ~Module();

    const std::string &path() const { return path_; }
    vorn_entry_point_fn entry_point() const { return entry_point_; }
    vorn_help_fn help() const { return help_; }
    const Counters &counters() const { return counters_; }

  private:
    Module(std::string path, void *handle) : path_(std::move(path)), handle_(handle) {}
    // Null when every export is there, otherwise the name of the first one missing.
    const char *bind_exports();

    std::string path_;
    void *handle_;
    vorn_entry_point_fn entry_point_ = nullptr;
    vorn_help_fn help_ = nullptr;
    Counters counters_;
};

}  // namespace vorn::host
