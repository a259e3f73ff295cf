"""A library's first scan: `du -s --apparent-size` of a fresh mount, one stat of
every file as a media server or rsync does, against the bare passthrough of the
same tree; and one `ls -l` of a wide folder of that library.
"""
import os
import statistics
import subprocess
import sys

from mounts import olvex, passthrough
from probes import COMMAND_TIMEOUT, ls_l, read_all, wall


def du(point):
    subprocess.run(["du", "-s", "--apparent-size", point], stdout=subprocess.DEVNULL,
                   check=True, timeout=COMMAND_TIMEOUT)


def drop_page_cache():
    """As after a boot: the sources' pages and inodes are on disk only."""
    os.sync()
    with open("/proc/sys/vm/drop_caches", "w") as control:
        control.write("3")


def warm(tree):
    for directory, _, names in os.walk(tree):
        for name in names:
            read_all(os.path.join(directory, name))


def files_under(tree):
    return sum(len(names) for _, _, names in os.walk(tree))


def paired(mounter, floor, mirror, tree, action, runs, cold=False):
    """Seconds of action on fresh mounts of floor and of mirror, taken in turn, and the
    median of each pair's ratio. This machine runs at one of two speeds, a factor of two
    apart, for seconds at a time: a pair taken back to back nearly always shares one, where
    all of one side's runs and then all of the other's may not."""
    times = {"floor": [], "mirror": []}
    ratios = []
    for _ in range(runs):
        for side, command in (("floor", floor), ("mirror", mirror)):
            with mounter.mount(command, tree) as (point, _):
                if cold:
                    drop_page_cache()
                times[side].append(wall(lambda: action(point)))
        ratios.append(times["mirror"][-1] / times["floor"][-1])
    return (statistics.median(times["floor"]), statistics.median(times["mirror"]),
            statistics.median(ratios))


def measure(report, mounter, olvex_binary, passthrough_binary, make_library, scale):
    tiny = scale == "tiny"
    tree = os.path.join(mounter.work, "scan-library")
    print(f"Writing the {scale} scan tree...", file=sys.stderr)
    subprocess.run([make_library, tree, scale, "scan"], check=True)
    files = files_under(tree)
    wide = len(os.listdir(os.path.join(tree, "wide")))
    cold_row = f"du of {files} files after dropping the page cache: olvex / passthrough"
    warm_row = f"du of {files} files, sources in the page cache, olvex caches empty / passthrough"
    cached_row = f"du of {files} files after dropping the page cache, sizes in --cachedir / passthrough"
    wide_row = f"ls -l of one folder of {wide} files, first / passthrough"
    runs = 1 if tiny else 3
    floor = passthrough(passthrough_binary)
    mirror = olvex(olvex_binary)
    with report.section([(cold_row, "ratio", 2), (warm_row, "ratio", 1.5),
                         (cached_row, "ratio", 1.2), (wide_row, "ratio", 1.5)]):
        floor_cold, cold, ratio = paired(mounter, floor, mirror, tree, du, runs, cold=True)
        report.ratio(cold_row, ratio, 1,
                     f"{cold:.2f} s vs {floor_cold:.2f} s, median of {runs} pairs", 2)

        warm(tree)
        floor_warm, warm_seconds, ratio = paired(mounter, floor, mirror, tree, du, runs)
        report.ratio(warm_row, ratio, 1,
                     f"{warm_seconds:.2f} s vs {floor_warm:.2f} s, median of {runs} pairs", 1.5)

        cache = os.path.join(mounter.work, "cache-scan")
        os.mkdir(cache)
        cached = olvex(olvex_binary, f"--cachedir={cache}")
        with mounter.mount(cached, tree) as (point, _):
            du(point)
        floor_cold, cached_seconds, ratio = paired(mounter, floor, cached, tree, du, runs,
                                                   cold=True)
        report.ratio(cached_row, ratio, 1,
                     f"{cached_seconds:.2f} s vs {floor_cold:.2f} s, median of {runs} pairs, on "
                     f"a cache an earlier mount filled", 1.2)

        listing_runs = 1 if tiny else 7
        warm(tree)
        floor_wide, wide_seconds, ratio = paired(
            mounter, floor, mirror, tree, lambda point: ls_l(os.path.join(point, "wide")),
            listing_runs)
        report.ratio(wide_row, ratio, 1,
                     f"{wide_seconds * 1e3:.1f} ms vs {floor_wide * 1e3:.1f} ms, median of "
                     f"{listing_runs} pairs of fresh mounts", 1.5)
