// Module loading: dlopen with immediate binding, then one dlsym per export.
#include "host/module.hpp"

#include <atomic>
#include <cerrno>
#include <cstring>

#include <elf.h>
#include <dlfcn.h>
#include <sys/stat.h>

#include <set>

#include "host/elf_file.hpp"

namespace vorn::host {

namespace {

// The module changes its globals with atomic read-modify-writes; the host's
// reads and writes are atomic too, so they never tear.
template <typename T>
T load_counter(T *counter) {
    // Relaxed order keeps each access whole but orders nothing around it, so several loads in a
    // row are not one snapshot.
    return std::atomic_ref<T>(*counter).load(std::memory_order_relaxed);
}

template <typename T>
void store_counter(T *counter, T value) {
    std::atomic_ref<T>(*counter).store(value, std::memory_order_relaxed);
}

template <typename T>
T *find(void *handle, const char *name) {
    // Gives the symbol's address, or null when there is none; bind_exports checks every name
    // before it asks for the counters.
    return reinterpret_cast<T *>(dlsym(handle, name));
}

// dlopen searches the library path for a bare file name; a path given by a user means that file.
std::string as_file_path(const std::string &path) {
    // "dpll.so" becomes "./dpll.so", while "build/dpll.so" goes through unchanged.
    return path.find('/') == std::string::npos ? "./" + path : path;
}

// An empty result means a regular file is there. stat follows symbolic links, so a link to a
// regular file passes.
std::string missing_file_error(const std::string &path) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return "cannot load module " + path + ": " + std::strerror(errno);
    if (S_ISDIR(info.st_mode)) return "cannot load module " + path + ": it is a directory";
    if (!S_ISREG(info.st_mode)) return "cannot load module " + path + ": it is not a regular file";
    return "";
}

std::string first_missing_export(const ElfFile &elf) {
    std::set<std::string> defined;
    for (const auto &symbol : elf.dynamic_symbols) {
        // A symbol the file merely refers to does not count: an undefined `help` is an import, not
        // an export.
        if (symbol.defined) defined.insert(symbol.name);
    }
    for (const char *name : module_export_names) {
        if (!defined.contains(name)) return name;
    }
    return "";
}

// Type and machine are tested before the exports, so that a file for another machine is reported
// as that and not as lacking a name.
std::string elf_error(const std::string &path, const ElfFile &elf) {
    std::string cannot = "cannot load module " + path + ": ";
    if (elf.type != ET_DYN) return cannot + "it is an ELF file but not a shared object";
    if (elf.machine != host_machine()) {
        return cannot + "it is built for " + machine_name(elf.machine) + ", and this host runs on " +
               machine_name(host_machine());
    }
    if (std::string missing = first_missing_export(elf); !missing.empty()) {
        return path + " is not a vorn module: it does not export `" + missing + "`";
    }
    return "";
}

}  // namespace

CounterValues Counters::read() const {
    // The braces fill CounterValues by position, so this order must match its fields.
    return {load_counter(fuel_), load_counter(signature_), load_counter(curr_), load_counter(total_),
            load_counter(max_)};
}

// const covers the pointers, not what they point at. A default-constructed Counters holds null
// pointers and must not be read or written.
void Counters::set_fuel(std::int64_t budget) const { store_counter(fuel_, budget); }

void Counters::clear_memory() const {
    // The explicit type is needed: a plain 0 is an int and would clash with the std::int64_t
    // deduced from the pointer.
    store_counter<std::int64_t>(curr_, 0);
    store_counter<std::int64_t>(total_, 0);
    store_counter<std::int64_t>(max_, 0);
}

std::string check_module_file(const std::string &path) {
    if (std::string error = missing_file_error(path); !error.empty()) return error;
    std::string error;
    ElfFile elf = read_elf(path, error);
    if (!error.empty()) return "cannot load module " + path + ": " + error;
    return elf_error(path, elf);
}

LoadedModule Module::load(const std::string &path) {
    if (std::string error = missing_file_error(path); !error.empty()) return {nullptr, error};
    // Modules share their export names, so RTLD_LOCAL keeps one module's symbols from serving
    // libraries loaded later.
    void *handle = dlopen(as_file_path(path).c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char *reason = dlerror();
        return {nullptr, "cannot load module " + path + ": " + (reason ? reason : "unknown dlopen failure")};
    }
    // The Module owns the handle from here on, so when bind_exports fails, the early return closes
    // it through the destructor.
    std::unique_ptr<Module> module(new Module(path, handle));
    if (const char *missing = module->bind_exports()) {
        return {nullptr, path + " is not a vorn module: it does not export `" + std::string(missing) + "`"};
    }
    return {std::move(module), ""};
}

const char *Module::bind_exports() {
    entry_point_ = reinterpret_cast<vorn_entry_point_fn>(dlsym(handle_, "entry_point"));
    if (entry_point_ == nullptr) return "entry_point";
    help_ = reinterpret_cast<vorn_help_fn>(dlsym(handle_, "help"));
    if (help_ == nullptr) return "help";
    for (const char *name : module_export_names) {
        if (dlsym(handle_, name) == nullptr) return name;
    }
    const auto &names = module_export_names;
    // Indexes 2 to 6 rely on the order of module_export_names; reordering that array would bind
    // counters to the wrong globals without an error.
    counters_ = Counters(find<std::int64_t>(handle_, names[2]), find<std::uint64_t>(handle_, names[3]),
                         find<std::int64_t>(handle_, names[4]), find<std::int64_t>(handle_, names[5]),
                         find<std::int64_t>(handle_, names[6]));
    return nullptr;
}

// The handle is not null, since load constructs a Module after dlopen has succeeded. Function
// pointers and counters taken from it dangle afterwards.
Module::~Module() { dlclose(handle_); }

}  // namespace vorn::host
