#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corval::tool {

// A one-line progress bar on standard error, drawn only when standard error is
// a terminal, so pipes and logs get the messages alone.
class Progress {
public:
    explicit Progress(std::size_t total);
    ~Progress();
    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    // Shows item as the one under way; the items before it count as done.
    void working(std::string_view item);
    // complain() without tearing the bar.
    void complain(std::string_view message);

private:
    void draw();
    void clear();

    std::size_t total_;
    std::size_t done_ = 0;
    std::string item_;
    bool drawn_ = false;
    const bool enabled_;
};

} // namespace corval::tool
