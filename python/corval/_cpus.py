"""How many CPUs this process may really use: those of its affinity mask, fewer
where a control group's CPU quota allows less time. The same rules as the
library's own count, so that corval.batch's defaults agree with the tool's."""
import math
import os
from pathlib import Path


def usable_cpus(membership="/proc/self/cgroup", mounts="/proc/self/mountinfo"):
    """The affinity mask's CPUs, or the cgroup quota's if smaller; at least 1."""
    try:
        affinity = len(os.sched_getaffinity(0))
    except AttributeError:  # not Linux
        affinity = os.cpu_count() or 1
    quota = cgroup_cpu_limit(membership, mounts)
    return max(1, min(affinity, quota) if quota else affinity)


def cgroup_cpu_limit(membership="/proc/self/cgroup", mounts="/proc/self/mountinfo"):
    """The smallest CPU quota of the process's control group and of those above
    it, in whole CPUs rounded up (1.5 CPUs' worth keeps two partly busy); None
    without a quota."""
    limits = []
    for mount_point, root, version2 in _cpu_hierarchies(mounts):
        group = _group_in(membership, version2)
        folder = _folder_of(mount_point, root, group) if group is not None else None
        if folder is not None:
            limits += _limits_up_from(folder, mount_point, version2)
    return min(limits, default=None)


def _read(path):
    try:
        return Path(path).read_text()
    except OSError:
        return ""


def _cpus_of_quota(quota, period):
    try:
        quota, period = int(quota), int(period)
    except ValueError:  # "max": no quota
        return None
    return max(1, math.ceil(quota / period)) if quota > 0 and period > 0 else None


def _limit_in(folder, version2):
    """cgroup v2: cpu.max holds "max 100000" or "150000 100000"; v1: the quota
    (-1 without one) and the period in two files."""
    if version2:
        fields = _read(folder / "cpu.max").split()
        return _cpus_of_quota(*fields) if len(fields) == 2 else None
    quota, period = _read(folder / "cpu.cfs_quota_us"), _read(folder / "cpu.cfs_period_us")
    return _cpus_of_quota(quota, period) if quota and period else None


def _cpu_hierarchies(mounts):
    """(mount point, folder of the hierarchy it shows, version 2?) of every
    mounted hierarchy with the CPU controller, from lines such as
      36 25 0:31 / /sys/fs/cgroup rw,nosuid shared:9 - cgroup2 cgroup2 rw
      40 30 0:35 / /sys/fs/cgroup/cpu,cpuacct rw shared:14 - cgroup cgroup rw,cpu,cpuacct"""
    found = []
    for line in _read(mounts).splitlines():
        mounted, _, described = line.partition(" - ")
        fields, about = mounted.split(), described.split()
        if len(fields) < 5 or len(about) < 3:
            continue
        if about[0] == "cgroup2" or (about[0] == "cgroup" and "cpu" in about[2].split(",")):
            found.append((Path(fields[4]), fields[3], about[0] == "cgroup2"))
    return found


def _group_in(membership, version2):
    """The process's group: "0::/user.slice/..." (v2), "4:cpu,cpuacct:/user.slice" (v1)."""
    for line in _read(membership).splitlines():
        parts = line.split(":", 2)
        if len(parts) != 3:
            continue
        controllers = parts[1]
        if (not controllers) if version2 else "cpu" in controllers.split(","):
            return parts[2]
    return None


def _folder_of(mount_point, root, group):
    """The group's folder under the mount, or None when the mount does not show it."""
    relative = os.path.relpath(group, root)
    if relative == ".." or relative.startswith(".." + os.sep):
        return None
    return mount_point if relative == "." else mount_point / relative


def _limits_up_from(folder, mount_point, version2):
    limits = []
    while True:
        limit = _limit_in(folder, version2)
        if limit is not None:
            limits.append(limit)
        if folder == mount_point or folder.parent == folder:
            return limits
        folder = folder.parent
