#include "Journal.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#if !defined(_WIN32)
#  include <pthread.h>
#endif
#if defined(__SSE2__) || defined(_M_X64)
#  include <emmintrin.h>
#endif

#include "LogFile.h"
#include "StampOrder.h"

namespace {

using journal::LogFile;
using journal::NativePath;

// Each thread gathers its lines in a buffer of its own, so that threads
// logging at once do not wait for one another. A flush takes every buffer,
// merges the lines in the order they were logged (each thread's lines
// keep their own order), puts the time in front of each and writes each
// log's lines with one write: from a background thread every
// kFlushInterval, at sync() and at exit, and from a logging thread whose
// buffer holds kPendingLimit bytes, unless another flush is under way (which
// takes its lines too). Only a thread whose buffer holds kPendingBound bytes
// waits for a flush.
constexpr auto kFlushInterval = std::chrono::milliseconds(100);
constexpr std::size_t kPendingLimit = std::size_t{1} << 20;
constexpr std::size_t kPendingBound = std::size_t{8} << 20;
// The background thread ends after this many rounds with nothing to write;
// the next line starts it again.
constexpr int kIdleRounds = 10;
// Logs held open at once: a program that logs from many working folders
// closes the one it used least recently.
constexpr std::size_t kOpenLogs = 16;
// Reading the working folder is a system call on POSIX systems, several
// times the cost of the rest of a line, so a thread logging to the same
// relative file reads it again only once this long has passed since it last
// did. The price: a line logged on a thread within this bound after a change
// of working folder may still go to the previous folder's log.
constexpr auto kFolderRecheck = std::chrono::milliseconds(1);

struct Record {
    std::int64_t order = 0;  // when it was logged, in steady-clock nanoseconds
    std::uint32_t path = 0;  // index into the buffer's paths
    std::uint32_t length = 0;
    std::size_t offset = 0;
};

struct Lines {
    std::string text;
    std::vector<Record> records;
    std::vector<NativePath> paths;

    bool empty() const { return records.empty(); }
    void clear() { *this = Lines(); }
    // Empty again, keeping the memory for the next lines.
    void reuse() {
        text.clear();
        records.clear();
        paths.clear();
    }

    std::uint32_t indexOf(const NativePath& path) {
        for (std::size_t i = paths.size(); i-- > 0;)
            if (paths[i] == path)
                return static_cast<std::uint32_t>(i);
        paths.push_back(path);
        return static_cast<std::uint32_t>(paths.size() - 1);
    }
};

// "2026-01-31 23:59:58.123": the date and time formatted once a second, the
// milliseconds once a millisecond, since lines come many to a millisecond.
struct StampText {
    std::time_t second = -1;
    std::int64_t millisecond = -1;
    char text[32] = {};
    std::size_t date_length = 0;  // of the text before the milliseconds
    std::size_t length = 0;
};

struct ThreadLines {
    std::mutex lock;  // the owner while it appends, a flush while it takes the lines
    Lines lines;
    // The buffer a flush wrote last, emptied: the next flush hands it over,
    // so that a thread logging steadily does not grow a new one each time.
    Lines spare;
    bool orphaned = false;  // the thread has ended
    // Used by the owning thread alone: the log of its last line, and the file
    // and working folder that path was taken from, so that a line to the same
    // file from the same folder builds no path; when that folder was read;
    // and the folder read for this line.
    NativePath path;
    bool path_known = false;
    std::string path_file;
    NativePath path_folder;
    std::chrono::steady_clock::time_point folder_read_at;
    NativePath folder_now;
    std::string thread_id;
};

struct Log {
    explicit Log(const NativePath& path) : file(path) {}
    LogFile file;
    std::uint64_t last_use = 0;
    std::int64_t last_stamp = 0;  // of the last line written, in wall-clock milliseconds
};

// Locks, always taken in this order: writing, held through a flush, so that
// flushes write one after another; registry; the buffers' own locks.
struct Sink {
    std::mutex writing;
    std::unordered_map<NativePath, Log> logs;  // guarded by writing
    std::uint64_t uses = 0;                    // guarded by writing
    StampText stamp;                           // guarded by writing
    std::mutex registry;
    std::vector<ThreadLines*> threads;  // guarded by registry
    // Set under the registry lock; cleared under that and every buffer's lock,
    // so a thread that reads it under its own buffer's lock sees it in time.
    std::atomic<bool> flusher_running{false};
    std::atomic<bool> exited{false};  // after the exit flush, every line is written at once
};

void registerProcessHooks();

// Never destroyed: objects with static storage may still log or sync from
// their destructors at exit, after a function-local static would be gone.
Sink& sink() {
    static Sink* const instance = [] {
        Sink* created = new Sink;
        registerProcessHooks();
        return created;
    }();
    return *instance;
}

// Made as the library is loaded, before the program can start a thread: a
// fork while another thread is making it would leave the child waiting on
// the half-made static for ever, with no fork handler yet to see it.
[[maybe_unused]] const bool sink_made_at_load = (sink(), true);

// The calling thread's buffer; at the thread's end it is marked, and the
// next flush writes what it holds and frees it.
thread_local ThreadLines* own_lines = nullptr;

struct Retirer {
    bool armed = false;
    ~Retirer() {
        if (own_lines == nullptr)
            return;
        const std::lock_guard<std::mutex> lock(own_lines->lock);
        own_lines->orphaned = true;
        own_lines = nullptr;
    }
};
thread_local Retirer retirer;

ThreadLines& ownLines(Sink& journal) {
    if (own_lines == nullptr) {
        auto* created = new ThreadLines;
        std::ostringstream id;
        id << std::this_thread::get_id();
        created->thread_id = id.str();
        {
            const std::lock_guard<std::mutex> registry(journal.registry);
            journal.threads.push_back(created);
        }
        own_lines = created;
        retirer.armed = true;
    }
    return *own_lines;
}

// The lines a flush took, and the buffer each came from: none when its
// thread has ended and the buffer is freed.
struct Taken {
    std::vector<Lines> lines;
    std::vector<ThreadLines*> owners;
};

// Takes the lines of every buffer and frees the buffers of ended threads.
// Under the writing lock.
Taken takeLines(Sink& journal) {
    Taken taken;
    const std::lock_guard<std::mutex> registry(journal.registry);
    std::erase_if(journal.threads, [&](ThreadLines* thread) {
        bool ended = false;
        {
            const std::lock_guard<std::mutex> lock(thread->lock);
            ended = thread->orphaned;
            if (!thread->lines.empty()) {
                taken.lines.push_back(std::exchange(thread->lines, std::exchange(thread->spare, Lines())));
                taken.owners.push_back(ended ? nullptr : thread);
            }
        }
        if (ended)
            delete thread;
        return ended;
    });
    return taken;
}

// A written buffer of no more than this many bytes goes back to its thread.
constexpr std::size_t kLargestSpare = 2 * kPendingLimit;

// Under the writing lock, which keeps the owners from being freed.
void giveBackWritten(Taken& taken) {
    for (std::size_t i = 0; i < taken.lines.size(); ++i) {
        ThreadLines* owner = taken.owners[i];
        if (owner == nullptr || taken.lines[i].text.capacity() > kLargestSpare)
            continue;
        taken.lines[i].reuse();
        const std::lock_guard<std::mutex> lock(owner->lock);
        owner->spare = std::move(taken.lines[i]);
    }
}

// How far the wall clock is ahead of the steady clock, in nanoseconds, read
// once for a whole flush, so that every line of it is told in wall-clock time
// alike. The wall clock is read between two readings of the steady clock,
// again when these lie far apart (the thread was held up between them).
std::int64_t wallClockLead() {
    const auto nanosecondsOf = [](auto time) {
        return static_cast<std::int64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count());
    };
    constexpr std::int64_t kCloseEnough = 20'000;
    std::int64_t lead = 0;
    std::int64_t narrowest = INT64_MAX;
    for (int reading = 0; reading < 4 && narrowest > kCloseEnough; ++reading) {
        const std::int64_t before = nanosecondsOf(std::chrono::steady_clock::now());
        const std::int64_t wall = nanosecondsOf(std::chrono::system_clock::now());
        const std::int64_t after = nanosecondsOf(std::chrono::steady_clock::now());
        if (after - before < narrowest) {
            narrowest = after - before;
            lead = wall - (before + (after - before) / 2);
        }
    }
    return lead;
}

constexpr std::size_t kStampBytes = 23;

void formatStamp(StampText& stamp, std::int64_t milliseconds) {
    const auto seconds = static_cast<std::time_t>(milliseconds / 1000);
    if (seconds != stamp.second) {
        std::tm local{};
#if defined(_WIN32)
        localtime_s(&local, &seconds);
#else
        localtime_r(&seconds, &local);
#endif
        stamp.date_length = std::strftime(stamp.text, sizeof stamp.text - 4, "%Y-%m-%d %H:%M:%S", &local);
        stamp.second = seconds;
    }
    const auto millis = milliseconds % 1000;
    char* fraction = stamp.text + stamp.date_length;
    fraction[0] = '.';
    fraction[1] = static_cast<char>('0' + millis / 100);
    fraction[2] = static_cast<char>('0' + millis / 10 % 10);
    fraction[3] = static_cast<char>('0' + millis % 10);
    stamp.length = stamp.date_length + 4;
    stamp.millisecond = milliseconds;
}

void appendTimestamp(std::string& text, StampText& stamp, std::int64_t milliseconds) {
    if (milliseconds != stamp.millisecond)
        formatStamp(stamp, milliseconds);
    text.append(stamp.text, stamp.length);
}

struct Batch {
    const NativePath* path;
    std::string text;
    std::int64_t last_stamp;  // the log's, in wall-clock milliseconds
};

// Under the writing lock.
std::int64_t lastStampOf(const Sink& journal, const NativePath& path) {
    const auto found = journal.logs.find(path);
    return found == journal.logs.end() ? 0 : found->second.last_stamp;
}

// Under the writing lock: every log's lines in one text, lines of all threads
// in the order logged, each stamped with the wall-clock time it was logged
// at, so that a log's stamps never go backwards but when the clock is set
// back.
std::vector<Batch> mergeByLog(Sink& journal, const std::vector<Lines>& taken) {
    std::vector<Batch> batches;
    std::vector<std::vector<std::size_t>> batch_of(taken.size());  // buffer's path index -> batch
    std::size_t bytes = 0;
    for (std::size_t t = 0; t < taken.size(); ++t) {
        bytes += taken[t].text.size() + taken[t].records.size() * kStampBytes;
        for (const NativePath& path : taken[t].paths) {
            std::size_t found = 0;
            while (found < batches.size() && *batches[found].path != path)
                ++found;
            if (found == batches.size())
                batches.push_back({&path, {}, lastStampOf(journal, path)});
            batch_of[t].push_back(found);
        }
    }
    if (batches.size() == 1)
        batches[0].text.reserve(bytes);
    const std::int64_t lead = wallClockLead();
    std::vector<std::size_t> next(taken.size(), 0);
    for (;;) {
        std::size_t first = taken.size();
        for (std::size_t t = 0; t < taken.size(); ++t)
            if (next[t] < taken[t].records.size() &&
                (first == taken.size() ||
                 taken[t].records[next[t]].order < taken[first].records[next[first]].order))
                first = t;
        if (first == taken.size())
            return batches;
        const Record& record = taken[first].records[next[first]++];
        Batch& batch = batches[batch_of[first][record.path]];
        const std::int64_t stamp = (record.order + lead) / 1'000'000;
        if (stamp > batch.last_stamp || batch.last_stamp - stamp > journal::kLargestRaise)
            batch.last_stamp = stamp;
        appendTimestamp(batch.text, journal.stamp, batch.last_stamp);
        batch.text.append(taken[first].text, record.offset, record.length);
    }
}

// Under the writing lock: the log for the path, made the most recently used.
Log& logFor(Sink& journal, const NativePath& path) {
    auto found = journal.logs.find(path);
    if (found == journal.logs.end()) {
        if (journal.logs.size() >= kOpenLogs) {
            auto least = journal.logs.begin();
            for (auto it = journal.logs.begin(); it != journal.logs.end(); ++it)
                if (it->second.last_use < least->second.last_use)
                    least = it;
            journal.logs.erase(least);
        }
        found = journal.logs
                    .emplace(std::piecewise_construct, std::forward_as_tuple(path),
                             std::forward_as_tuple(path))
                    .first;
    }
    found->second.last_use = ++journal.uses;
    return found->second;
}

// Under the writing lock.
void writeLines(Sink& journal, const std::vector<Lines>& taken) {
    const auto now = LogFile::Clock::now();
    for (const Batch& batch : mergeByLog(journal, taken)) {
        Log& log = logFor(journal, *batch.path);
        log.file.append(batch.text, now);
        log.last_stamp = batch.last_stamp;
    }
}

// Under the writing lock: writes every waiting line; true when there was any.
bool writeWaitingLines(Sink& journal) {
    Taken taken = takeLines(journal);
    writeLines(journal, taken.lines);
    giveBackWritten(taken);
    return !taken.lines.empty();
}

bool flush(Sink& journal) {
    const std::lock_guard<std::mutex> writing(journal.writing);
    return writeWaitingLines(journal);
}

// A flush unless one is under way already.
void flushUnlessBusy(Sink& journal) {
    const std::unique_lock<std::mutex> writing(journal.writing, std::try_to_lock);
    if (writing.owns_lock())
        writeWaitingLines(journal);
}

// Stops when nothing was written for a while and every buffer is empty,
// checked with all of them held, so a line added meanwhile either is seen
// here or sees the flag cleared and starts a new thread.
bool stopWhenIdle(Sink& journal) {
    const std::lock_guard<std::mutex> registry(journal.registry);
    std::vector<std::unique_lock<std::mutex>> held;
    held.reserve(journal.threads.size());
    for (ThreadLines* thread : journal.threads) {
        held.emplace_back(thread->lock);
        if (!thread->lines.empty())
            return false;
    }
    journal.flusher_running.store(false);
    return true;
}

void flushInBackground() {
    Sink& journal = sink();
    for (int idle = 0;;) {
        std::this_thread::sleep_for(kFlushInterval);
        try {
            idle = flush(journal) ? 0 : idle + 1;
            if (idle >= kIdleRounds && stopWhenIdle(journal))
                return;
        } catch (...) {
        }
    }
}

// False when no thread can be started: the caller then writes its line itself.
bool startFlusher(Sink& journal) {
    const std::lock_guard<std::mutex> registry(journal.registry);
    if (journal.flusher_running.load())
        return true;
    try {
        std::thread(flushInBackground).detach();
    } catch (...) {
        return false;
    }
    journal.flusher_running.store(true);
    return true;
}

void flushAtExit() {
    Sink& journal = sink();
    journal.exited.store(true);
#if defined(_WIN32)
    // At exit Windows has already ended every other thread, perhaps one that
    // held a lock of the sink: write what can be written without waiting.
    const std::unique_lock<std::mutex> writing(journal.writing, std::try_to_lock);
    const std::unique_lock<std::mutex> registry(journal.registry, std::try_to_lock);
    if (!writing.owns_lock() || !registry.owns_lock())
        return;
    std::vector<Lines> taken;
    for (ThreadLines* thread : journal.threads)
        if (const std::unique_lock<std::mutex> lock(thread->lock, std::try_to_lock);
            lock.owns_lock())
            taken.push_back(std::exchange(thread->lines, Lines()));
    writeLines(journal, taken);
#else
    flush(journal);
#endif
}

#if !defined(_WIN32)
// A child of fork has no background thread and none of the parent's other
// threads, and the lines waiting in memory are the parent's to write. Its
// logs are opened anew: a descriptor shared with the parent shares the
// parent's lock, which would then keep neither from the other.
void lockForFork() {
    Sink& journal = sink();
    journal.writing.lock();
    journal.registry.lock();
    for (ThreadLines* thread : journal.threads)
        thread->lock.lock();
}

void unlockInParent() {
    Sink& journal = sink();
    for (ThreadLines* thread : journal.threads)
        thread->lock.unlock();
    journal.registry.unlock();
    journal.writing.unlock();
}

void unlockInChild() {
    Sink& journal = sink();
    for (ThreadLines* thread : journal.threads) {
        thread->lines.clear();
        thread->orphaned = thread != own_lines;
    }
    journal.logs.clear();
    journal.flusher_running.store(false);
    unlockInParent();
}
#endif

void registerProcessHooks() {
    std::atexit(flushAtExit);
#if !defined(_WIN32)
    pthread_atfork(lockForFork, unlockInParent, unlockInChild);
#endif
}

// A control character as "\xNN": a line feed or a carriage return would
// split the line, and the part after it would read as a line of its own,
// without a stamp, out of the log's time order.
bool isControl(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// Sixteen bytes at a time with vector instructions, since a byte-by-byte
// look at every line cost more than the rest of the line.
constexpr std::size_t kBlock = 16;

bool blockHasControl(const char* bytes) {
#if defined(__SSE2__) || defined(_M_X64)
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes));
    const __m128i below_space = _mm_cmpeq_epi8(_mm_min_epu8(block, _mm_set1_epi8(0x1F)), block);
    const __m128i deletes = _mm_cmpeq_epi8(block, _mm_set1_epi8(0x7F));
    return _mm_movemask_epi8(_mm_or_si128(below_space, deletes)) != 0;
#else
    bool any = false;
    for (std::size_t i = 0; i < kBlock; ++i)
        any |= isControl(static_cast<unsigned char>(bytes[i]));
    return any;
#endif
}

// The last block ends with the part, overlapping the one before it; a part
// shorter than a block is looked at padded with spaces.
bool hasControl(std::string_view part) {
    if (part.size() < kBlock) {
        char padded[kBlock];
        std::memset(padded, ' ', sizeof padded);
        std::memcpy(padded, part.data(), part.size());
        return blockHasControl(padded);
    }
    for (std::size_t at = 0; at + kBlock < part.size(); at += kBlock)
        if (blockHasControl(part.data() + at))
            return true;
    return blockHasControl(part.data() + part.size() - kBlock);
}

void appendEscaped(std::string& text, std::string_view part) {
    static constexpr char kHex[] = "0123456789abcdef";
    for (const char c : part) {
        const auto byte = static_cast<unsigned char>(c);
        if (isControl(byte))
            text.append({'\\', 'x', kHex[byte >> 4], kHex[byte & 0xF]});
        else
            text += c;
    }
}

// " [<thread>] <function>: <message>\n", into the buffer, and when it was
// logged: the flush puts "<date> <time>.<ms>" in front.
void appendLine(ThreadLines& thread, std::uint32_t path, const std::string& function,
                const std::string& message, std::chrono::steady_clock::time_point now) {
    std::string& text = thread.lines.text;
    const std::size_t offset = text.size();
    text.append(" [").append(thread.thread_id).append("] ");
    // Appended as they are and looked at once, function and message
    // together: nearly every line has no control character, and is then as
    // cheap as a plain append.
    const std::size_t said = text.size();
    text.append(function).append(": ").append(message);
    if (hasControl(std::string_view(text).substr(said))) {
        text.resize(said);
        appendEscaped(text, function);
        text.append(": ");
        appendEscaped(text, message);
    }
    text += '\n';
    const auto order = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
    thread.lines.records.push_back({static_cast<std::int64_t>(order), path,
                                    static_cast<std::uint32_t>(text.size() - offset), offset});
}

// The path of the line's log, into mine.path: a relative file is taken
// against the working folder, read again when the file changes or the last
// reading is older than kFolderRecheck.
bool findLogPath(ThreadLines& mine, const std::string& file,
                 std::chrono::steady_clock::time_point now) {
    const bool relative = journal::isRelative(file);
    const bool same_file = mine.path_known && file == mine.path_file;
    if (same_file && (!relative || now - mine.folder_read_at < kFolderRecheck))
        return true;
    if (relative) {
        if (!journal::workingFolder(mine.folder_now))
            return false;
        mine.folder_read_at = now;
        if (same_file && mine.folder_now == mine.path_folder)
            return true;
    }
    mine.path_known = false;
    if (!journal::resolveLogPath(file, mine.folder_now, mine.path))
        return false;
    mine.path_file = file;
    std::swap(mine.path_folder, mine.folder_now);
    mine.path_known = true;
    return true;
}

}  // namespace

void Journal::put(const std::string& file, const std::string& function,
                  const std::string& message) {
    try {
        Sink& journal = sink();
        ThreadLines& mine = ownLines(journal);
        // When the line was logged, which orders it among all lines, and the
        // age of the thread's reading of the working folder: the steady
        // clock, finer than the wall clock on some systems and never set back.
        const auto now = std::chrono::steady_clock::now();
        if (!findLogPath(mine, file, now))
            return;
        bool flusher_running = false;
        std::size_t pending = 0;
        {
            const std::lock_guard<std::mutex> lock(mine.lock);
            appendLine(mine, mine.lines.indexOf(mine.path), function, message, now);
            pending = mine.lines.text.size();
            flusher_running = journal.flusher_running.load();
        }
        if (pending >= kPendingBound || journal.exited.load() ||
            (!flusher_running && !startFlusher(journal)))
            flush(journal);
        else if (pending >= kPendingLimit)
            flushUnlessBusy(journal);
    } catch (...) {
        // A log that cannot be written must never break its caller.
    }
}

void Journal::sync() {
    try {
        flush(sink());
    } catch (...) {
    }
}
