#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Every line of a log begins with its stamp, "2026-01-31 12:00:00.123": of
// fixed width, so text order is time order.
namespace journal {

inline constexpr std::size_t kStampLength = 23;

// A stamp earlier than the log's last by at most this many milliseconds is
// raised to it: another process's lines written meanwhile, or the lead of an
// earlier flush read a little apart from this one's. A larger step back is
// the wall clock being set back, and the log shows the time as it is now.
inline constexpr std::int64_t kLargestRaise = 1000;

// The stamp of the last line of a file's end, which holds whole lines; the
// end begins a line when it is the whole file.
std::optional<std::string> lastStampIn(std::string_view end, bool whole_file);

// Raises the stamps of lines (in time order among themselves) that are
// earlier than floor by at most kLargestRaise to floor.
void raiseStamps(std::string& lines, std::string_view floor);

}  // namespace journal
