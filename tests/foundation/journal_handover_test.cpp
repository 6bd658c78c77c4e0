// What the library hands to the logging library: linked against a Journal
// that records each call instead of writing it.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "CorvalCodecs.h"
#include "Journal.h"

namespace {

std::vector<std::string> handed_files;

}  // namespace

void Journal::put(const std::string& file, const std::string&, const std::string&) {
    handed_files.push_back(file);
}
void Journal::sync() {}

namespace {

// The relative path, as it is, from the library's own put and from its
// operations: taking it against the working folder is the logging library's
// work.
TEST(LibraryLog, HandsTheRelativeLogFileToJournal) {
    handed_files.clear();
    Journal::put("encode", "alone");
    CorvalCodecs codecs({'q', 2});
    CorvalBytes container;
    ASSERT_EQ(codecs.encode(cv::Mat(8, 8, CV_8UC3, cv::Scalar(1, 2, 3)), container), CorvalCodecs::Ok);
    cv::Mat restored;
    ASSERT_EQ(codecs.decode(restored, container), CorvalCodecs::Ok);
    ASSERT_GT(handed_files.size(), 4u);
    for (const std::string& file : handed_files)
        EXPECT_EQ(file, "DebugMessage/CorvalCodecs.log");
}

}  // namespace
