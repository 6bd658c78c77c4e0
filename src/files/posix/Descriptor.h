#pragma once

#include <cstdint>
#include <utility>

#include <sys/stat.h>
#include <unistd.h>

// What every POSIX file job uses: an owned descriptor, whole transfers and
// the flush to the device.
namespace corval::files {

class Descriptor {
public:
    explicit Descriptor(int fd = -1) noexcept : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Descriptor(Descriptor&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Descriptor& operator=(Descriptor&& other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // The last chance for a file system to report a failed write.
    bool close() noexcept { return ::close(std::exchange(fd_, -1)) == 0; }

private:
    int fd_;
};

bool readExactly(int fd, char* data, std::uint64_t size);
bool writeAll(int fd, const char* data, std::uint64_t size);

// To the device. Pipes and character devices such as /dev/null have nothing
// to flush and say so with EINVAL.
bool flushToDevice(int fd);

bool clearNonBlocking(int fd);

inline bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace corval::files
