#pragma once

#include <atomic>
#include <functional>
#include <utility>

// Some system calls of the library are wrapped at link time (see
// CMakeLists.txt), so that a test can make them behave as some systems and
// some moments do, every time, with nothing in the library to let it.
namespace corval::test {

// While true, creating an unnamed file (O_TMPFILE) fails with EOPNOTSUPP, as
// on a file system that does not offer it.
extern std::atomic<bool> refuse_unnamed_files;

// While true, fallocate fails with EOPNOTSUPP, as on a file system that does
// not offer it (posix_fallocate, which makes the system call itself, still
// works).
extern std::atomic<bool> refuse_fallocate;

// Runs once, right after the next fstat that the library makes, then clears
// itself. Set it only while no other thread calls into the library.
extern std::function<void()> after_next_fstat;

// Runs once, right before the next open that the library makes, then clears
// itself. Set it only while no other thread calls into the library.
extern std::function<void()> before_next_open;

// Runs once, right before the next ftruncate that the library makes, then
// clears itself. Set it only while no other thread calls into the library.
extern std::function<void()> before_next_ftruncate;

// While above 0, each ftruncate waits that many microseconds before it
// runs, as a saver that loses the processor at that moment does.
extern std::atomic<int> ftruncate_delay_microseconds;

// While above 0, each reading of the monotonic clock is that many seconds
// later than the one before, as if every wait in between took that long.
extern std::atomic<int> clock_jump_seconds;

// While not 0, the lock commands of open file description locks
// (F_OFD_SETLK, F_OFD_SETLKW) fail with this errno: EINVAL as on kernels
// before 3.15, ENOLCK as on a file system that keeps no locks.
extern std::atomic<int> refuse_file_description_locks;

// Arms one of the hooks for one scope, so no other call of the test sees it.
class Armed {
public:
    Armed(std::function<void()>& hook, std::function<void()> change) : hook_(hook) { hook_ = std::move(change); }
    ~Armed() { hook_ = nullptr; }
    Armed(const Armed&) = delete;
    Armed& operator=(const Armed&) = delete;

private:
    std::function<void()>& hook_;
};

} // namespace corval::test
