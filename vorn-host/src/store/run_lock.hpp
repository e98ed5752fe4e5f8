// One campaign run per result database at a time. SQLite keeps two writers
// consistent, but both would run every missing job; the run lock makes the
// second one stop before it starts.
//
//     std::string refused;
//     std::optional<RunLock> lock = RunLock::acquire("vorn-results.sqlite", refused);
//     if (!lock) fail(refused);  // "vorn-results.sqlite is in use by another vorn batch (process 4242 on node7)"
//
// The lock is a POSIX write lock (fcntl F_SETLK) on a file beside the
// database (DATABASE.lock), never on the database itself, where SQLite
// keeps locks of its own that a second lock of this process on the same
// file would split or drop. A POSIX lock belongs to this process alone: the
// worker processes forked from it do not hold it, and the kernel releases it
// as soon as this process ends, however it ends.
#pragma once

#include <optional>
#include <string>

namespace vorn::store {

class RunLock {
  public:
    // Takes the lock without waiting; nullopt with `refused` saying why when
    // another process holds it (naming that process) or the lock file cannot be made.
    static std::optional<RunLock> acquire(const std::string &database, std::string &refused);

    // Where the lock of `database` lives.
    static std::string path_for(const std::string &database);

    RunLock(RunLock &&other) noexcept;
    RunLock &operator=(RunLock &&other) noexcept;
    RunLock(const RunLock &) = delete;
    ~RunLock();

  private:
    RunLock(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
    void release();

    std::string path_;
    int fd_ = -1;
};

}  // namespace vorn::store
