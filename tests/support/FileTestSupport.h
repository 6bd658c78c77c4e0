#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace corval::test {

void writeFile(const std::filesystem::path& path, const std::string& content);
std::string fileContent(const std::filesystem::path& path);
// Names in a folder, sorted, apart from the library's log folder: a failed
// save must leave no temporary file behind.
std::vector<std::string> filesIn(const std::filesystem::path& folder);

} // namespace corval::test
