/*
 * Gives a Win32 handle one owner that closes it on destruction, and declares the transfers built
 * on such handles.
 */
#pragma once

#include <cstdint>
#include <utility>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

// What every Windows file job uses: an owned handle and whole transfers.
namespace corval::files {

class Handle {
public:
    explicit Handle(HANDLE handle = INVALID_HANDLE_VALUE) noexcept : handle_(handle) {}
    ~Handle() {
        if (*this)
            ::CloseHandle(handle_);
    }
    Handle(Handle&& other) noexcept : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
    // The swap hands the old handle to other, whose destructor closes it.
    Handle& operator=(Handle&& other) noexcept {
        std::swap(handle_, other.handle_);
        return *this;
    }

    HANDLE get() const noexcept { return handle_; }
    // CreateFileW reports failure as INVALID_HANDLE_VALUE, other calls as null; both count as no
    // handle.
    explicit operator bool() const noexcept { return handle_ != INVALID_HANDLE_VALUE && handle_ != nullptr; }
    // Emptied first, so the destructor cannot close it again.
    bool close() noexcept { return ::CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0; }

private:
    HANDLE handle_;
};

bool readExactly(HANDLE file, char* data, std::uint64_t size);
bool writeAll(HANDLE file, const char* data, std::uint64_t size);

} // namespace corval::files
