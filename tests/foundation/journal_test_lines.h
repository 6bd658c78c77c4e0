#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace corval::test {

// The lines of a log file as the sink wrote them, without their line ends.
inline std::vector<std::string> fileLines(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

}  // namespace corval::test
