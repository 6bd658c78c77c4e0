#include "common/UsableCpus.h"

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <sched.h>
#endif

namespace corval {

namespace {

namespace fs = std::filesystem;

// Whole CPUs for quota microseconds of every period, rounded up: 1.5 CPUs'
// worth of time keeps two CPUs partly busy.
std::optional<int> cpusOfQuota(long long quota, long long period) {
    if (quota <= 0 || period <= 0)
        return std::nullopt;
    return static_cast<int>(std::max(1LL, (quota + period - 1) / period));
}

std::optional<long long> numberIn(const fs::path& file) {
    std::ifstream in(file);
    long long value = 0;
    if (in >> value)
        return value;
    return std::nullopt;
}

// cpu.max holds "max 100000" without a limit, "150000 100000" with one.
std::optional<int> cgroup2Limit(const fs::path& folder) {
    std::ifstream in(folder / "cpu.max");
    std::string quota;
    long long period = 0;
    if (!(in >> quota >> period) || quota == "max")
        return std::nullopt;
    try {
        return cpusOfQuota(std::stoll(quota), period);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<int> cgroup1Limit(const fs::path& folder) {
    const auto quota = numberIn(folder / "cpu.cfs_quota_us");  // -1 without a limit
    const auto period = numberIn(folder / "cpu.cfs_period_us");
    if (!quota || !period)
        return std::nullopt;
    return cpusOfQuota(*quota, *period);
}

std::optional<int> smaller(std::optional<int> a, std::optional<int> b) {
    if (a && b)
        return std::min(*a, *b);
    return a ? a : b;
}

// One mounted control group hierarchy: where its root is mounted, and which
// folder of the hierarchy that mount shows (not "/" inside a container).
struct Hierarchy {
    fs::path mount_point;
    std::string root;
    bool version2 = false;
};

bool listsController(const std::string& options, const std::string& controller) {
    std::stringstream list(options);
    for (std::string option; std::getline(list, option, ',');)
        if (option == controller)
            return true;
    return false;
}

// From lines such as
//   36 25 0:31 / /sys/fs/cgroup rw,nosuid shared:9 - cgroup2 cgroup2 rw
//   40 30 0:35 / /sys/fs/cgroup/cpu,cpuacct rw shared:14 - cgroup cgroup rw,cpu,cpuacct
std::vector<Hierarchy> hierarchiesOf(const std::string& controller, const fs::path& mounts) {
    std::vector<Hierarchy> found;
    std::ifstream in(mounts);
    for (std::string line; std::getline(in, line);) {
        std::stringstream fields(line);
        std::string id, parent, device, root, mount_point, field;
        fields >> id >> parent >> device >> root >> mount_point;
        while (fields >> field && field != "-") {
        }
        std::string type, source, options;
        fields >> type >> source >> options;
        if (type == "cgroup2")
            found.push_back({mount_point, root, true});
        else if (type == "cgroup" && listsController(options, controller))
            found.push_back({mount_point, root, false});
    }
    return found;
}

// The process's group in the hierarchy: "0::/user.slice/..." for version 2,
// "4:cpu,cpuacct:/user.slice" for version 1.
std::optional<std::string> groupIn(const fs::path& membership, const std::string& controller,
                                   bool version2) {
    std::ifstream in(membership);
    for (std::string line; std::getline(in, line);) {
        const auto first = line.find(':');
        const auto second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const std::string controllers = line.substr(first + 1, second - first - 1);
        if (version2 ? controllers.empty() : listsController(controllers, controller))
            return line.substr(second + 1);
    }
    return std::nullopt;
}

// The folder of group under the mount, or none when the mount does not show it.
std::optional<fs::path> folderOf(const Hierarchy& hierarchy, const std::string& group) {
    const fs::path relative = fs::path(group).lexically_relative(hierarchy.root);
    if (relative.empty() || *relative.begin() == "..")
        return std::nullopt;
    if (relative == ".")
        return hierarchy.mount_point.lexically_normal();
    return (hierarchy.mount_point / relative).lexically_normal();
}

// The group's folder and those above it up to the mount.
void addFoldersUpFrom(const Hierarchy& hierarchy, fs::path folder, std::vector<fs::path>& folders) {
    const fs::path top = hierarchy.mount_point.lexically_normal();
    for (;;) {
        folders.push_back(folder);
        if (folder == top || !folder.has_relative_path() || folder.parent_path() == folder)
            return;
        folder = folder.parent_path();
    }
}

int affinityCpus() {
#ifdef _WIN32
    DWORD_PTR process = 0;
    DWORD_PTR system = 0;
    if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system) && process != 0) {
        int count = 0;
        for (; process != 0; process &= process - 1)
            ++count;
        return count;
    }
#else
    // The mask is as large as the kernel's CPU numbers, which may pass 1024.
    for (int cpus = 1024; cpus <= (1 << 20); cpus *= 2) {
        cpu_set_t* set = CPU_ALLOC(static_cast<std::size_t>(cpus));
        const std::size_t size = CPU_ALLOC_SIZE(static_cast<std::size_t>(cpus));
        const bool got = sched_getaffinity(0, size, set) == 0;
        const int count = got ? CPU_COUNT_S(size, set) : 0;
        CPU_FREE(set);
        if (got)
            return count;
        if (errno != EINVAL)
            break;
    }
#endif
    return static_cast<int>(std::thread::hardware_concurrency());
}

} // namespace

std::vector<fs::path> cgroupFolders(const std::string& controller, const CgroupFiles& files) {
    std::vector<fs::path> folders;
    for (const Hierarchy& hierarchy : hierarchiesOf(controller, files.mounts)) {
        const auto group = groupIn(files.membership, controller, hierarchy.version2);
        if (!group)
            continue;
        if (const auto folder = folderOf(hierarchy, *group))
            addFoldersUpFrom(hierarchy, *folder, folders);
    }
    return folders;
}

// A folder holds the files of one version only; the other reads as no limit.
std::optional<int> cgroupCpuLimit(const CgroupFiles& files) {
    std::optional<int> limit;
    for (const fs::path& folder : cgroupFolders("cpu", files))
        limit = smaller(limit, smaller(cgroup2Limit(folder), cgroup1Limit(folder)));
    return limit;
}

int usableCpus() {
    const int affinity = affinityCpus();
    const int cpus = std::min(affinity, cgroupCpuLimit().value_or(affinity));
    return std::max(1, cpus);
}

} // namespace corval
