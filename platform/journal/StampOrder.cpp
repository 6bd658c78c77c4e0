/*
 * Keeps a log's stamps from running backwards when several processes append to it. lastStampIn
 * takes the stamp from the end of the existing log, and raiseStamps lifts slightly earlier stamps
 * in the new batch to it. Order is decided by comparing text; stamps are turned into milliseconds
 * only to measure how far apart two of them are.
 */
#include "StampOrder.h"

#include <cctype>

namespace journal {

namespace {

constexpr std::string_view kLayout = "0000-00-00 00:00:00.000";

// Checks the shape alone, with each 0 in kLayout standing for any digit: month 99 would pass. The
// cast to unsigned char is needed because isdigit is undefined for negative values.
bool isStamp(std::string_view text) {
    if (text.size() < kStampLength)
        return false;
    for (std::size_t i = 0; i < kStampLength; ++i) {
        const bool digit = std::isdigit(static_cast<unsigned char>(text[i])) != 0;
        if (kLayout[i] == '0' ? !digit : text[i] != kLayout[i])
            return false;
    }
    return true;
}

std::int64_t number(std::string_view stamp, std::size_t at, std::size_t digits) {
    std::int64_t value = 0;
    for (std::size_t i = at; i < at + digits; ++i)
        value = value * 10 + (stamp[i] - '0');
    return value;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
std::int64_t daysFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
    // January and February count as months 10 and 11 of the year before, which puts a leap day at
    // the year's end. 1970-01-01 becomes year 1969, era 4, day 135080 of the era, and 584388 +
    // 135080 - 719468 = 0.
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t year_of_era = year - era * 400;
    const std::int64_t day_of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t day_of_era = year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    return era * 146097 + day_of_era - 719468;
}

// The stamp's local time as milliseconds on one scale, good for differences
// that do not span a change of the clock (daylight saving).
std::int64_t millisecondsOf(std::string_view stamp) {
    const std::int64_t days = daysFromCivil(number(stamp, 0, 4), number(stamp, 5, 2), number(stamp, 8, 2));
    const std::int64_t seconds = ((days * 24 + number(stamp, 11, 2)) * 60 + number(stamp, 14, 2)) * 60 +
                                 number(stamp, 17, 2);
    return seconds * 1000 + number(stamp, 20, 3);
}

}  // namespace

std::optional<std::string> lastStampIn(std::string_view end, bool whole_file) {
    if (end.empty() || end.back() != '\n')
        return std::nullopt;
    // The search starts before the final newline: in "A\nB\n" it finds index 1, so the last line
    // starts at 2. For a lone "\n" the position wraps to npos, the newline itself is found and the
    // line is empty, hence no stamp.
    const std::size_t previous_end = end.find_last_of('\n', end.size() - 2);
    if (previous_end == std::string_view::npos && !whole_file)
        return std::nullopt;  // the last line began before the end read
    const std::string_view line = end.substr(previous_end == std::string_view::npos ? 0 : previous_end + 1);
    if (!isStamp(line))
        return std::nullopt;
    return std::string(line.substr(0, kStampLength));
}

void raiseStamps(std::string& lines, std::string_view floor) {
    const std::int64_t floor_ms = millisecondsOf(floor);
    for (std::size_t start = 0; start < lines.size();) {
        const std::string_view line(lines.data() + start, lines.size() - start);
        if (!isStamp(line) || line.compare(0, kStampLength, floor) >= 0)
            return;  // the lines after are no earlier
        // With floor 12:00:00.500, a line at 12:00:00.100 is raised, while one at 11:59:58.000 is
        // 2500 ms behind and stays. Both texts are kStampLength long, so replacing shifts no later
        // line.
        if (floor_ms - millisecondsOf(line) <= kLargestRaise)
            lines.replace(start, kStampLength, floor);
        const std::size_t next = lines.find('\n', start);
        if (next == std::string::npos)
            return;
        start = next + 1;
    }
}

}  // namespace journal
