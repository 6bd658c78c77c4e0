#pragma once

#include <string>

#include "CorvalExport.h"

// The logging library exports put(file, ...) and sync(); CorvalCodecs adds the
// two-argument put that fixes the log file.
#if defined(JOURNAL_STATIC)
#  define JOURNAL_API
#elif defined(_WIN32) || defined(__CYGWIN__)
#  if defined(Journal_EXPORTS)
#    define JOURNAL_API __declspec(dllexport)
#  else
#    define JOURNAL_API __declspec(dllimport)
#  endif
#elif defined(__GNUC__)
#  define JOURNAL_API __attribute__((visibility("default")))
#else
#  define JOURNAL_API
#endif

// A data-less, thread-safe line logger. Every call adds one line to the given
// file; lines are written in batches, within about 100 ms, at sync() and at
// exit. Failures (no disk, no permission, no regular file at the path) are
// swallowed, since no caller can do anything useful about a log that cannot
// be written.
class Journal {
public:
    Journal() = default;
    Journal(const Journal&) = default;
    Journal(Journal&&) = default;
    CORVAL_API Journal& operator=(const Journal&);
    CORVAL_API Journal& operator=(Journal&&);

    // A relative file is taken against the working folder of the moment of
    // the call. Control characters in the function or the message (a line
    // feed, a carriage return, a tab, ...) are written as "\xNN", so that a
    // call adds one line, whatever it is given.
    JOURNAL_API static void put(const std::string& file, const std::string& function,
                                const std::string& message);
    // Logs to "DebugMessage/CorvalCodecs.log", relative to the working folder.
    CORVAL_API static void put(const std::string& function, const std::string& message);
    // Returns once every line logged so far has reached its file.
    JOURNAL_API static void sync();
};
