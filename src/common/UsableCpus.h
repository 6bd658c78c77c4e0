#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace corval {

// Where the kernel tells a process's control groups: its own files unless a
// test points elsewhere.
struct CgroupFiles {
    std::filesystem::path membership = "/proc/self/cgroup";
    std::filesystem::path mounts = "/proc/self/mountinfo";
};

// The folders of the process's control group and of those above it, nearest
// first, in every hierarchy mounted that holds controller ("cpu",
// "memory"): version 1 hierarchies of that controller and the version 2 one.
std::vector<std::filesystem::path> cgroupFolders(const std::string& controller,
                                                 const CgroupFiles& files = {});

// The CPUs' worth of time that the CPU quotas of the process's control group
// and of those above it allow (cgroup v2 cpu.max; v1 cpu.cfs_quota_us over
// cpu.cfs_period_us), the smallest of them rounded up; none without a quota.
std::optional<int> cgroupCpuLimit(const CgroupFiles& files = {});

// The CPUs the process may run on: those of its affinity mask, fewer where a
// CPU quota allows less time; at least 1. Every default count of threads or
// of jobs starts from this number.
int usableCpus();

} // namespace corval
