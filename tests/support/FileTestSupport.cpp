/*
 * Reads and writes whole files byte for byte and lists folders by name.
 */
#include "support/FileTestSupport.h"

#include <algorithm>
#include <fstream>
#include <iterator>

namespace corval::test {

namespace fs = std::filesystem;

void writeFile(const fs::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

std::string fileContent(const fs::path& path) {
    // A file that cannot be opened reads as an empty string, just like an empty file.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> filesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path().filename() != "DebugMessage")
            names.push_back(entry.path().filename().string());
    // Directory iteration has no specified order, so sorting makes the lists comparable.
    std::sort(names.begin(), names.end());
    return names;
}

} // namespace corval::test
