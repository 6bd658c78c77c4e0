#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CorvalCodecs.h"
#include "support/FileTestSupport.h"

namespace corval::test {

namespace fs = std::filesystem;

// The elapsed-time line with its milliseconds replaced by kElapsed, so whole
// log sequences compare with ==.
inline const std::string kElapsed = "End. Spend time: <n>ms";
std::vector<std::string> maskedElapsed(std::vector<std::string> messages);

// A tmpfs of its own over a folder, for a file system that a test fills up
// or turns read-only. Detached when this goes away, so a failing test leaves
// no mount behind even while something still holds a file open on it.
class ScratchMount {
public:
    // Null when this process may not mount; why_not then says why.
    static std::unique_ptr<ScratchMount> over(const fs::path& folder, const std::string& options,
                                              std::string& why_not);
    ~ScratchMount();
    ScratchMount(const ScratchMount&) = delete;
    ScratchMount& operator=(const ScratchMount&) = delete;

    void remountReadOnly() const;

private:
    explicit ScratchMount(fs::path folder) : folder_(std::move(folder)) {}
    fs::path folder_;
};

// A fresh folder per test, under the test process's own working folder.
class FaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    static const ::testing::TestInfo& currentTest() {
        return *::testing::UnitTest::GetInstance()->current_test_info();
    }

    const fs::path folder = fs::path("faults") / currentTest().test_suite_name() / currentTest().name();
    CorvalCodecs codecs{{'p', 2}};
};

} // namespace corval::test
