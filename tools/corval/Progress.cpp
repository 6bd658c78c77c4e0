/*
 * Draws a one-line progress bar on the terminal and, except on Windows, holds back other output to
 * standard error until the bar is gone. start, finish and complain take the mutex and redraw;
 * draw, clear and put rely on their caller holding it. Without a terminal on standard error, or
 * with a total of 0, no bar is drawn and complaints go out directly.
 */
#include "Progress.h"

#include <cstdio>
#include <iostream>

#ifndef _WIN32
#include <unistd.h>
#endif

#include "FileChecks.h"
#include "Text.h"

namespace corval::tool {

namespace {
constexpr std::size_t kBarWidth = 30;
constexpr std::size_t kItemWidth = 40;
} // namespace

#ifndef _WIN32

// Points file descriptor 2 at a temporary file and keeps the terminal for the
// bar; on destruction points it back and copies what was written meanwhile.
class Progress::HeldBack {
public:
    HeldBack() : file_(std::tmpfile()) {
        // Text buffered so far belongs on the terminal, not in the temporary file.
        std::fflush(stderr);
        if (file_)
            terminal_ = ::dup(STDERR_FILENO);
        if (terminal_ >= 0 && ::dup2(::fileno(file_), STDERR_FILENO) < 0) {
            ::close(terminal_);
            terminal_ = -1;
        }
    }
    ~HeldBack() {
        // Buffered text must reach the temporary file before descriptor 2 turns back to the
        // terminal. The copy comes after that, or it would be written into the file it reads.
        std::fflush(stderr);
        if (terminal_ >= 0) {
            ::dup2(terminal_, STDERR_FILENO);
            ::close(terminal_);
            copyHeldBack();
        }
        if (file_)
            std::fclose(file_);
    }
    HeldBack(const HeldBack&) = delete;
    HeldBack& operator=(const HeldBack&) = delete;

    void write(std::string_view text) const {
        if (terminal_ < 0) {
            std::cerr << text << std::flush;
            return;
        }
        while (!text.empty()) {
            const ssize_t written = ::write(terminal_, text.data(), text.size());
            if (written <= 0)
                return;
            text.remove_prefix(static_cast<std::size_t>(written));
        }
    }

private:
    void copyHeldBack() const {
        // Descriptor 2 shares this file's position, which the held-back writes have moved to the
        // end.
        std::rewind(file_);
        char chunk[4096];
        std::size_t got = 0;
        while ((got = std::fread(chunk, 1, sizeof chunk, file_)) > 0)
            std::cerr.write(chunk, static_cast<std::streamsize>(got));
        std::cerr.flush();
    }

    std::FILE* file_;
    int terminal_ = -1;
};

#else

// The console has no such redirection at hand: the bar shares it.
class Progress::HeldBack {
public:
    void write(std::string_view text) const { std::cerr << text << std::flush; }
};

#endif

Progress::Progress(std::size_t total)
    : total_(total), enabled_(total > 0 && isTerminal(StandardStream::Error)) {
    if (enabled_)
        heldBack_ = std::make_unique<HeldBack>();
}

Progress::~Progress() {
    // Only the bar is erased here; the held-back text follows when heldBack_ is destroyed after
    // this body.
    const std::lock_guard lock(mutex_);
    clear();
}

void Progress::start(std::string_view item) {
    const std::lock_guard lock(mutex_);
    // The end of a long item is kept: 50 characters become "..." and the last 40.
    item_ = item.size() > kItemWidth ? "..." + std::string(item.substr(item.size() - kItemWidth))
                                     : std::string(item);
    draw();
}

void Progress::finish() {
    const std::lock_guard lock(mutex_);
    ++done_;
    draw();
}

void Progress::complain(std::string_view message) {
    const std::lock_guard lock(mutex_);
    if (!enabled_) {
        // Qualified, since the plain name would call this member again while it holds the mutex.
        tool::complain(message);
        return;
    }
    clear();
    put(complaintLine(message));
    draw();
}

void Progress::draw() {
    if (!enabled_)
        return;
    // With 3 of 8 done, 30 * 3 / 8 fills 11 places. min() keeps filled within the bar, as the
    // unsigned kBarWidth - filled would otherwise wrap; enabled_ rules out a total of 0.
    const std::size_t filled = kBarWidth * std::min(done_, total_) / total_;
    put("\r\033[K[" + std::string(filled, '#') + std::string(kBarWidth - filled, ' ') + "] " +
        std::to_string(done_) + '/' + std::to_string(total_) + ' ' + item_);
    drawn_ = true;
}

void Progress::clear() {
    if (drawn_)
        put("\r\033[K");
    drawn_ = false;
}

void Progress::put(std::string_view text) { heldBack_->write(text); }

} // namespace corval::tool
