#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Journal.h"

#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Lists the folder first and removes afterwards: on Windows a file that is
// still open elsewhere (the library's log, opened with delete sharing) stays
// listed after its removal, and removing while listing would never end.
void removeFolder(const fs::path& folder) {
    std::error_code ignored;
    std::vector<fs::path> entries;
    for (fs::recursive_directory_iterator entry(folder, ignored), end; !ignored && entry != end;
         entry.increment(ignored))
        entries.push_back(entry->path());
    for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
        fs::remove(*entry, ignored);
    fs::remove(folder, ignored);
}

} // namespace

// Each test process works in a fresh folder of its own, so that parallel ctest
// runs never share the library's log file or any file a test writes.
int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    ::testing::InitGoogleTest(&argc, argv);
    const fs::path home = fs::current_path();
    const fs::path work = fs::temp_directory_path() / ("corval-test-" + std::to_string(::getpid()));
    removeFolder(work);
    fs::create_directories(work);
    fs::current_path(work);
    const int result = RUN_ALL_TESTS();
    Journal::sync();  // no line left to write into the folder after it is gone
    fs::current_path(home);
    removeFolder(work);
    return result;
}
