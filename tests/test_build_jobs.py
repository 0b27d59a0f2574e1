"""scripts/build-jobs: the memory a build may take is the least of MemAvailable and what every control
group on the process's path leaves, read from a made-up /proc and /sys tree."""
import importlib.machinery
import importlib.util
import pathlib

import pytest

SCRIPT = pathlib.Path(__file__).resolve().parent.parent / "scripts" / "build-jobs"
GIB = 1 << 30
MIB = 1 << 20


def load_script():
    loader = importlib.machinery.SourceFileLoader("build_jobs", str(SCRIPT))
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader("build_jobs", loader))
    loader.exec_module(module)
    return module


build_jobs = load_script()

V2_MOUNT = "30 25 0:26 / /sys/fs/cgroup rw,nosuid shared:4 - cgroup2 cgroup2 rw,nsdelegate\n"
V1_MOUNTS = ("36 27 0:32 / /sys/fs/cgroup rw,relatime - tmpfs tmpfs rw,mode=755\n"
             "37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
             "40 36 0:36 / /sys/fs/cgroup/memory rw,relatime - cgroup cgroup rw,memory\n"
             "46 36 0:41 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n")
V1_NO_LIMIT = "9223372036854771712"


def machine(tmp_path, *, available_gib=64, cgroup="", mountinfo="", groups=()):
    """A root with /proc/meminfo, /proc/self/cgroup, /proc/self/mountinfo and group files: `groups`
    maps a directory under the root to {file name: text}."""
    (tmp_path / "proc/self").mkdir(parents=True)
    (tmp_path / "proc/meminfo").write_text(f"MemTotal: 1 kB\nMemAvailable: {available_gib * GIB // 1024} kB\n")
    (tmp_path / "proc/self/cgroup").write_text(cgroup)
    (tmp_path / "proc/self/mountinfo").write_text(mountinfo)
    for directory, files in dict(groups).items():
        (tmp_path / directory).mkdir(parents=True, exist_ok=True)
        for name, text in files.items():
            (tmp_path / directory / name).write_text(text + "\n")
    return tmp_path


def v2(limit="max", used=0, high=None):
    files = {"memory.max": limit, "memory.current": str(used)}
    if high is not None:
        files["memory.high"] = high
    return files


def v1(limit=V1_NO_LIMIT, used=0):
    return {"memory.limit_in_bytes": limit, "memory.usage_in_bytes": str(used)}


@pytest.mark.parametrize(("case", "expected_gib"), [
    # A limit set on an ancestor of the process's own group, the leaf setting none.
    (dict(cgroup="0::/build.slice/job-1.scope\n", mountinfo=V2_MOUNT, groups={
        "sys/fs/cgroup/build.slice": v2(str(12 * GIB), used=4 * GIB),
        "sys/fs/cgroup/build.slice/job-1.scope": v2(used=1 * GIB)}), 8),
    # Both set one: the tighter of the two counts, whichever is lower on the path.
    (dict(cgroup="0::/build.slice/job-1.scope\n", mountinfo=V2_MOUNT, groups={
        "sys/fs/cgroup/build.slice": v2(str(40 * GIB), used=38 * GIB),
        "sys/fs/cgroup/build.slice/job-1.scope": v2(str(10 * GIB), used=1 * GIB)}), 2),
    # memory.high below memory.max.
    (dict(cgroup="0::/job\n", mountinfo=V2_MOUNT, groups={
        "sys/fs/cgroup/job": v2(str(20 * GIB), used=2 * GIB, high=str(5 * GIB))}), 3),
    # cgroup v1: the memory controller's own hierarchy, the limit on the leaf or on its parent.
    (dict(cgroup="4:memory:/api/box\n1:cpu:/\n0::/\n", mountinfo=V1_MOUNTS, groups={
        "sys/fs/cgroup/memory/api": v1(),
        "sys/fs/cgroup/memory/api/box": v1(str(6 * GIB), used=2 * GIB)}), 4),
    (dict(cgroup="4:cpuacct,memory:/api/box\n0::/\n", mountinfo=V1_MOUNTS.replace("rw,memory", "rw,cpuacct,memory"),
          groups={"sys/fs/cgroup/memory/api": v1(str(9 * GIB), used=int(7.5 * GIB)),
                  "sys/fs/cgroup/memory/api/box": v1(used=GIB)}), 1.5),
    # A container's mount shows its own group as the root of the hierarchy.
    (dict(cgroup="0::/docker/abc\n", mountinfo=V2_MOUNT.replace(" / /sys", " /docker/abc /sys"), groups={
        "sys/fs/cgroup": v2(str(7 * GIB), used=GIB)}), 6),
    # A group past its limit leaves nothing.
    (dict(cgroup="0::/job\n", mountinfo=V2_MOUNT, groups={"sys/fs/cgroup/job": v2(str(GIB), used=2 * GIB)}), 0),
    # No group sets a limit, or none can be read: the kernel's MemAvailable.
    (dict(cgroup="4:memory:/api/box\n0::/\n", mountinfo=V1_MOUNTS, groups={
        "sys/fs/cgroup/memory/api/box": v1()}), 64),
    (dict(cgroup="0::/job\n", mountinfo=V2_MOUNT, groups={"sys/fs/cgroup/job": {"memory.max": "junk"}}), 64),
    (dict(cgroup="", mountinfo=""), 64),
])
def test_the_tightest_limit_on_the_process_path_counts(tmp_path, case, expected_gib):
    assert build_jobs.available_mib(machine(tmp_path, **case)) == int(expected_gib * 1024)


def test_memavailable_counts_when_it_is_less(tmp_path):
    root = machine(tmp_path, available_gib=3, cgroup="0::/job\n", mountinfo=V2_MOUNT,
                   groups={"sys/fs/cgroup/job": v2(str(20 * GIB))})
    assert build_jobs.available_mib(root) == 3 * 1024


def test_a_mount_point_with_an_escaped_space(tmp_path):
    mountinfo = "30 25 0:26 / /sys/fs/cgroup\\040v2 rw - cgroup2 cgroup2 rw\n"
    root = machine(tmp_path, cgroup="0::/job\n", mountinfo=mountinfo,
                   groups={"sys/fs/cgroup v2/job": v2(str(5 * GIB), used=GIB)})
    assert build_jobs.available_mib(root) == 4 * 1024
