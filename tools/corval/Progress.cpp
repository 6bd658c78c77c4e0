#include "Progress.h"

#include <iostream>

#include <unistd.h>

#include "Text.h"

namespace corval::tool {

namespace {
constexpr std::size_t kBarWidth = 30;
constexpr std::size_t kItemWidth = 40;
} // namespace

Progress::Progress(std::size_t total) : total_(total), enabled_(::isatty(STDERR_FILENO) == 1) {}

Progress::~Progress() { clear(); }

void Progress::working(std::string_view item) {
    if (!item_.empty())
        ++done_;
    item_ = item.size() > kItemWidth ? "..." + std::string(item.substr(item.size() - kItemWidth))
                                     : std::string(item);
    draw();
}

void Progress::complain(std::string_view message) {
    clear();
    tool::complain(message);
    draw();
}

void Progress::draw() {
    if (!enabled_ || total_ == 0)
        return;
    const std::size_t filled = kBarWidth * done_ / total_;
    std::cerr << "\r\033[K[" << std::string(filled, '#') << std::string(kBarWidth - filled, ' ')
              << "] " << done_ << '/' << total_ << ' ' << item_ << std::flush;
    drawn_ = true;
}

void Progress::clear() {
    if (drawn_)
        std::cerr << "\r\033[K" << std::flush;
    drawn_ = false;
}

} // namespace corval::tool
