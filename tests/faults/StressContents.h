#pragma once

#include <cstddef>
#include <vector>

namespace corval::test {

// The contents that the savers of the stress tests write, base_size and then
// half as much more for each next one. They differ in size and in every
// byte, so a file that is none of them whole (cut short, or the start of one
// over the rest of another) is told apart.
inline std::vector<char> stressContent(int which, std::size_t base_size = 300000) {
    const std::size_t size = base_size + static_cast<std::size_t>(which) * (base_size / 2);
    std::vector<char> content(size);
    for (std::size_t i = 0; i < size; ++i)
        content[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(which) * 101) % 251);
    return content;
}

} // namespace corval::test
