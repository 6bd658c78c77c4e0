#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace corval::tool {

// A one-line progress bar on standard error, drawn only when standard error is
// a terminal, so pipes and logs get the messages alone. While the bar stands,
// what the image libraries print on standard error themselves (libpng's
// warnings, for one) is held back and shown after it, so that no line breaks
// the bar. Every member may be called from several threads.
class Progress {
public:
    explicit Progress(std::size_t total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Shows item as the latest under way.
    void start(std::string_view item);
    // Counts one more item as done.
    void finish();
    // tool::complain() without tearing the bar.
    void complain(std::string_view message);

private:
    class HeldBack;

    void draw();
    void clear();
    void put(std::string_view text);

    std::mutex mutex_;
    std::size_t total_;
    std::size_t done_ = 0;
    std::string item_;
    bool drawn_ = false;
    const bool enabled_;
    std::unique_ptr<HeldBack> heldBack_;  // while the bar is enabled
};

} // namespace corval::tool
