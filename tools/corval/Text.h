#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace corval::tool {

// MinGW's C++ runtime formats with its own C99 printf, not Microsoft's, so
// the checks must follow GNU's rules (%zu and friends) there too.
#if defined(__MINGW32__)
#define CORVAL_PRINTF_CHECKED __attribute__((format(gnu_printf, 1, 2)))
#elif defined(__GNUC__)
#define CORVAL_PRINTF_CHECKED __attribute__((format(printf, 1, 2)))
#else
#define CORVAL_PRINTF_CHECKED
#endif

// printf-style formatting into a string.
std::string formatted(const char* format, ...) CORVAL_PRINTF_CHECKED;

// 4123456 -> "4,123,456".
std::string groupedDigits(std::uint64_t value);

// "2268 x 1512 x 3".
std::string geometry(int cols, int rows, int channels);

// part / whole as "40.1%".
std::string percentOf(std::uint64_t part, std::uint64_t whole);

// "corval: message\n" in one line, whatever breaks message holds.
std::string complaintLine(std::string_view message);

// complaintLine(message) on standard error.
void complain(std::string_view message);

// "1 thread", "8 threads".
std::string counted(std::uint64_t count, std::string_view one, std::string_view many);

// text with its ASCII letters in lower case.
std::string lowerCase(std::string_view text);

} // namespace corval::tool
