#include "CodecLines.h"

#include <cstdlib>
#include <iostream>
#include <streambuf>
#include <string_view>

namespace corval::python {

namespace {

class DiscardBuffer final : public std::streambuf {
protected:
    int_type overflow(int_type c) override { return traits_type::not_eof(c); }
    std::streamsize xsputn(const char*, std::streamsize count) override { return count; }
};

// Gives std::cout its own buffer back when the process ends, before this
// buffer is gone and the runtime flushes std::cout one last time; unless
// something else took std::cout over meanwhile.
class CoutDiscarded {
public:
    CoutDiscarded() : original_(std::cout.rdbuf(&discard_)) {}
    ~CoutDiscarded() {
        if (std::cout.rdbuf() == &discard_)
            std::cout.rdbuf(original_);
    }
    CoutDiscarded(const CoutDiscarded&) = delete;
    CoutDiscarded& operator=(const CoutDiscarded&) = delete;

private:
    DiscardBuffer discard_;
    std::streambuf* original_;
};

bool codecLinesWanted() {
    const char* value = std::getenv("CORVAL_CODEC_LINES");
    return value != nullptr && std::string_view(value) == "1";
}

} // namespace

void keepCodecLinesOffStandardOutput() {
    if (codecLinesWanted())
        return;
    static CoutDiscarded discarded;
}

} // namespace corval::python
