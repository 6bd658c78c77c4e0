#pragma once

#include <cstddef>
#include <vector>

namespace corval::test {

// The two contents that the kill test's saver writes in turn. They differ in
// size and in every byte, so a file that is neither of them whole (cut short,
// or the start of one over the rest of the other) is told apart.
inline std::vector<char> stressContent(int which) {
    const std::size_t size = which == 0 ? 300000 : 450000;
    std::vector<char> content(size);
    for (std::size_t i = 0; i < size; ++i)
        content[i] = static_cast<char>((i * 131 + static_cast<std::size_t>(which) * 101) % 251);
    return content;
}

} // namespace corval::test
