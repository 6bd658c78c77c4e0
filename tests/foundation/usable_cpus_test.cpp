// The CPU quota of the process's control groups, read from files laid out
// as the kernel lays out /proc/self/cgroup, mountinfo and the cgroup folders.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/FileTestSupport.h"
#include "common/UsableCpus.h"

namespace corval {
namespace {

namespace fs = std::filesystem;

// The test body makes the parent folders of each path, so a nested entry such as a/b/cpu.max needs
// no other setup.
struct QuotaFile {
    std::string path;  // under the fake mount point
    std::string text;
};

// An empty limit means that no quota applies, which is a different result from any number of CPUs.
struct QuotaCase {
    std::string name;
    std::string membership;  // /proc/self/cgroup
    std::string mount;       // one mountinfo line; @ stands for the mount point
    std::vector<QuotaFile> files;
    std::optional<int> limit;
};

std::ostream& operator<<(std::ostream& out, const QuotaCase& c) { return out << c.name; }

class CgroupCpuLimit : public ::testing::TestWithParam<QuotaCase> {};

// Each case builds a fake cgroup tree and the two proc files in the working folder, then hands
// their paths to cgroupCpuLimit in place of the real ones.
TEST_P(CgroupCpuLimit, IsTheSmallestQuotaOnTheWayUpRoundedUp) {
    const QuotaCase& c = GetParam();
    // A mountinfo line holds an absolute mount point, so the folder is made absolute before it
    // replaces the @.
    const fs::path mount = fs::absolute("cgroup");
    for (const QuotaFile& file : c.files) {
        fs::create_directories((mount / file.path).parent_path());
        test::writeFile((mount / file.path).string(), file.text);
    }
    std::string line = c.mount;
    // The mount text must hold an @: without one, find returns npos and replace throws
    // std::out_of_range. Just the first @ is replaced.
    line.replace(line.find('@'), 1, mount.string());
    // An ordinary ext4 root mount comes first, so the reader has to pass over a line of another
    // filesystem type to reach the one under test.
    test::writeFile("mountinfo", "22 1 8:1 / / rw - ext4 /dev/sda1 rw\n" + line + "\n");
    test::writeFile("membership", c.membership);
    EXPECT_EQ(cgroupCpuLimit({"membership", "mountinfo"}), c.limit);
}

const char* const kV2 = "36 25 0:31 / @ rw,nosuid shared:9 - cgroup2 cgroup2 rw";
const char* const kV1 = "40 30 0:35 / @ rw shared:14 - cgroup cgroup rw,cpu,cpuacct";

// Quota divided by period gives the CPUs, rounded up: 150000 / 100000 is 1.5 and gives 2, 250000 /
// 100000 is 2.5 and gives 3. With nested groups the smaller figure wins whichever level holds it:
// 4 in the child and 1 in the parent give 1. Both "max" and a v1 quota of -1 mean no limit.
const QuotaCase kQuotas[] = {
    {"V2NoQuota", "0::/app\n", kV2, {{"app/cpu.max", "max 100000\n"}}, std::nullopt},
    {"V2OneAndAHalfIsTwo", "0::/app\n", kV2, {{"app/cpu.max", "150000 100000\n"}}, 2},
    {"V2ParentLimitsMore", "0::/a/b\n", kV2,
     {{"a/b/cpu.max", "400000 100000\n"}, {"a/cpu.max", "100000 100000\n"}}, 1},
    {"V2ChildLimitsMore", "0::/a/b\n", kV2,
     {{"a/b/cpu.max", "300000 100000\n"}, {"a/cpu.max", "max 100000\n"}}, 3},
    {"V2InsideAContainer", "0::/\n", kV2, {{"cpu.max", "200000 100000\n"}}, 2},
    {"V1Quota", "5:cpu,cpuacct:/job\n1:memory:/job\n", kV1,
     {{"job/cpu.cfs_quota_us", "250000\n"}, {"job/cpu.cfs_period_us", "100000\n"}}, 3},
    {"V1Unlimited", "5:cpu,cpuacct:/job\n", kV1,
     {{"job/cpu.cfs_quota_us", "-1\n"}, {"job/cpu.cfs_period_us", "100000\n"}}, std::nullopt},
    {"NoCgroupMounted", "0::/app\n", "23 1 0:5 / @ rw - tmpfs tmpfs rw", {}, std::nullopt},
};

INSTANTIATE_TEST_SUITE_P(Layouts, CgroupCpuLimit, ::testing::ValuesIn(kQuotas),
                         [](const auto& info) { return info.param.name; });

} // namespace
} // namespace corval
