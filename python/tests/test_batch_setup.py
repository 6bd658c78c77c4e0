"""What corval.batch decides before any cluster runs: how many workers the
CPUs allow, and what it says when its extras are missing."""
import os
import subprocess
import sys

import pytest

from corval import _cpus


def cgroup_files(tmp_path, version2, group, limits, mount_root="/"):
    """A fake /proc/self/cgroup and mountinfo, and a hierarchy whose folders
    (relative to the mount) hold the CPU limits given: {folder: (quota, period)}."""
    mount = tmp_path / "cgroup"
    for folder, (quota, period) in limits.items():
        where = mount / folder
        where.mkdir(parents=True, exist_ok=True)
        if version2:
            (where / "cpu.max").write_text(f"{quota} {period}\n")
        else:
            (where / "cpu.cfs_quota_us").write_text(f"{quota}\n")
            (where / "cpu.cfs_period_us").write_text(f"{period}\n")
    membership = tmp_path / "membership"
    mounts = tmp_path / "mountinfo"
    if version2:
        membership.write_text(f"0::{group}\n")
        mounts.write_text(f"36 25 0:31 {mount_root} {mount} rw,nosuid shared:9 - cgroup2 cgroup2 rw\n")
    else:
        membership.write_text(f"5:memory:/elsewhere\n4:cpu,cpuacct:{group}\n")
        mounts.write_text(
            f"40 30 0:35 {mount_root} {mount} rw shared:14 - cgroup cgroup rw,cpu,cpuacct\n"
            f"41 30 0:36 / {tmp_path / 'memory'} rw shared:15 - cgroup cgroup rw,memory\n")
    return str(membership), str(mounts)


CGROUPS = {
    "v2 quota of 1.5 CPUs": (True, "/job", {"job": ("150000", "100000")}, "/", 2),
    "v2 without a quota": (True, "/job", {"job": ("max", "100000")}, "/", None),
    "v2 parent's quota is smaller": (True, "/a/b", {"a": ("100000", "100000"),
                                                    "a/b": ("400000", "100000")}, "/", 1),
    "v2 inside a container's namespace": (True, "/docker/abc", {".": ("300000", "100000")},
                                          "/docker/abc", 3),
    "v1 quota of 2.5 CPUs": (False, "/job", {"job": ("250000", "100000")}, "/", 3),
    "v1 without a quota": (False, "/job", {"job": ("-1", "100000")}, "/", None),
    "v1 tiny quota": (False, "/job", {"job": ("1000", "100000")}, "/", 1),
}


@pytest.mark.parametrize("version2, group, limits, mount_root, cpus", CGROUPS.values(),
                         ids=CGROUPS.keys())
def test_the_cgroup_quota_limits_the_cpus(tmp_path, version2, group, limits, mount_root, cpus):
    membership, mounts = cgroup_files(tmp_path, version2, group, limits, mount_root)
    assert _cpus.cgroup_cpu_limit(membership, mounts) == cpus


def test_usable_cpus_are_the_smaller_of_mask_and_quota(tmp_path):
    mask = len(os.sched_getaffinity(0))
    assert _cpus.usable_cpus(tmp_path / "none", tmp_path / "none") == mask
    membership, mounts = cgroup_files(tmp_path, True, "/job", {"job": ("100000", "100000")})
    assert _cpus.usable_cpus(membership, mounts) == 1


def run_batch(*arguments, environment=None, cpus=None):
    command = [sys.executable, "-m", "corval.batch", *arguments]
    if cpus:
        command = ["taskset", "-c", cpus, *command]
    return subprocess.run(command, capture_output=True, text=True, timeout=120, env=environment)


def test_the_help_gives_the_default_workers_of_the_cpu_mask():
    finished = run_batch("--help", cpus="0")
    assert finished.returncode == 0
    assert "(default 1, one per CPU this process may use)" in " ".join(finished.stdout.split())


def test_missing_extras_are_named_in_one_line(tmp_path):
    # A distributed that cannot be imported, as in an interpreter without it.
    (tmp_path / "blocked").mkdir()
    (tmp_path / "blocked" / "distributed.py").write_text("raise ImportError('not here')\n")
    path = os.pathsep.join(filter(None, [str(tmp_path / "blocked"), os.environ.get("PYTHONPATH")]))
    finished = run_batch("in.png", "-o", "out", environment={**os.environ, "PYTHONPATH": path})
    assert finished.returncode == 1 and finished.stdout == ""
    lines = finished.stderr.splitlines()
    assert len(lines) == 1, finished.stderr
    assert lines[0].startswith(f"corval.batch: {sys.executable} (Python ")
    assert "cannot import distributed:" in lines[0] and "'corval[dask]'" in lines[0]
    assert "python3-distributed" in lines[0]
    assert not (tmp_path / "out").exists()
