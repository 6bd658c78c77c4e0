#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "Journal.h"

#include <unistd.h>

// Each test process works in a fresh folder of its own, so that parallel ctest
// runs never share the library's log file or any file a test writes.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    namespace fs = std::filesystem;
    const fs::path home = fs::current_path();
    const fs::path work = fs::temp_directory_path() / ("corval-test-" + std::to_string(::getpid()));
    fs::remove_all(work);
    fs::create_directories(work);
    fs::current_path(work);
    const int result = RUN_ALL_TESTS();
    Journal::sync();  // no line left to write into the folder after it is gone
    fs::current_path(home);
    std::error_code ignored;
    fs::remove_all(work, ignored);
    return result;
}
