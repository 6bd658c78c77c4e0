#include "FaultTestSupport.h"

#include <algorithm>
#include <cstring>
#include <fstream>
#include <regex>
#include <system_error>

#include <sys/mount.h>

namespace corval::test {

std::vector<std::string> maskedElapsed(std::vector<std::string> messages) {
    static const std::regex elapsed("End\\. Spend time: [0-9]+ms");
    for (std::string& message : messages)
        if (std::regex_match(message, elapsed))
            message = kElapsed;
    return messages;
}

std::unique_ptr<ScratchMount> ScratchMount::over(const fs::path& folder, const std::string& options,
                                                 std::string& why_not) {
    if (::mount("tmpfs", folder.c_str(), "tmpfs", 0, options.c_str()) != 0) {
        why_not = "cannot mount a tmpfs (" + std::string(std::strerror(errno)) +
                 "): this needs root with the right to mount";
        return nullptr;
    }
    return std::unique_ptr<ScratchMount>(new ScratchMount(folder));
}

ScratchMount::~ScratchMount() { ::umount2(folder_.c_str(), MNT_DETACH); }

void ScratchMount::remountReadOnly() const {
    if (::mount(nullptr, folder_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0)
        throw std::system_error(errno, std::generic_category(), "remount read-only");
}

} // namespace corval::test
