"""A library's first scan: `du -s --apparent-size` of a fresh mount, one stat of
every file as a media server or rsync does, against the bare passthrough of the
same tree, on each layout people keep a library in; and one `ls -l` of a wide
folder. Every row is a median of pairs taken back to back; its note gives the
spread of the pairs' ratios, and olvex's CPU seconds.
"""
import os
import statistics
import subprocess
import sys

from mounts import olvex, passthrough
from probes import COMMAND_TIMEOUT, cpu_seconds, ls_l, read_all, wall
from scan_library import LAYOUTS, Library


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


class Pairs:
    """Seconds of one action on fresh mounts of floor and of mirror, taken in turn."""

    def __init__(self):
        self.floor, self.mirror, self.ratios, self.cpu = [], [], [], []

    def note(self, unit=1, suffix="s"):
        spread = f"{min(self.ratios):.2f}-{max(self.ratios):.2f}"
        return (f"{statistics.median(self.mirror) * unit:.2f} {suffix} vs "
                f"{statistics.median(self.floor) * unit:.2f} {suffix}, median of "
                f"{len(self.ratios)} pairs (ratios {spread}); olvex CPU "
                f"{statistics.median(self.cpu) * unit:.2f} {suffix}")


def paired(mounter, floor, mirror, tree, action, runs, cold=False):
    """This machine runs at one of two speeds, a factor of two apart, for seconds at a
    time: a pair taken back to back nearly always shares one, where all of one side's runs
    and then all of the other's may not."""
    pairs = Pairs()
    for _ in range(runs):
        for side, command in (("floor", floor), ("mirror", mirror)):
            with mounter.mount(command, tree) as (point, pid):
                if cold:
                    drop_page_cache()
                before = cpu_seconds(pid)
                seconds = wall(lambda: action(point))
                if side == "mirror":
                    pairs.cpu.append(cpu_seconds(pid) - before)
                getattr(pairs, side).append(seconds)
        pairs.ratios.append(pairs.mirror[-1] / pairs.floor[-1])
    return pairs


def scan_rows(report, mounter, library, layout, floor, olvex_binary, runs):
    files = library.files
    cold_row = f"du of {files} files in {layout} after dropping the page cache: olvex / passthrough"
    warm_row = (f"du of {files} files in {layout}, sources in the page cache, olvex caches "
                f"empty / passthrough")
    cached_row = (f"du of {files} files in {layout} after dropping the page cache, sizes in "
                  f"--cachedir / passthrough")
    mirror = olvex(olvex_binary)
    with report.section([(cold_row, "ratio", 2), (warm_row, "ratio", 1.5),
                         (cached_row, "ratio", 1.2)]):
        library.lay_out(layout)
        tree = library.root
        pairs = paired(mounter, floor, mirror, tree, du, runs, cold=True)
        report.ratio(cold_row, statistics.median(pairs.ratios), 1, pairs.note(), 2)

        warm(tree)
        pairs = paired(mounter, floor, mirror, tree, du, runs)
        report.ratio(warm_row, statistics.median(pairs.ratios), 1, pairs.note(), 1.5)

        cache = os.path.join(mounter.work, "cache-scan-" + layout.replace("/", "-"))
        os.mkdir(cache)
        cached = olvex(olvex_binary, f"--cachedir={cache}")
        with mounter.mount(cached, tree) as (point, _):
            du(point)
        pairs = paired(mounter, floor, cached, tree, du, runs, cold=True)
        report.ratio(cached_row, statistics.median(pairs.ratios), 1,
                     pairs.note() + ", on a cache an earlier mount filled", 1.2)


def measure(report, mounter, olvex_binary, passthrough_binary, scale):
    tiny = scale == "tiny"
    library = Library(mounter.work, scale)
    print(f"Writing the {scale} scan library with flac and metaflac...", file=sys.stderr)
    library.write(os.path.join(mounter.work, "scan-pieces"))
    runs = 1 if tiny else 5
    floor = passthrough(passthrough_binary)
    for layout in LAYOUTS:
        scan_rows(report, mounter, library, layout, floor, olvex_binary, runs)

    wide = library.wide
    wide_row = f"ls -l of one folder of {library.wide_songs} files, first / passthrough"
    with report.section([(wide_row, "ratio", 1.5)]):
        listing_runs = 1 if tiny else 7
        warm(wide)
        tree = os.path.dirname(wide)
        name = os.path.basename(wide)
        pairs = paired(mounter, floor, olvex(olvex_binary), tree,
                       lambda point: ls_l(os.path.join(point, name)), listing_runs)
        report.ratio(wide_row, statistics.median(pairs.ratios), 1,
                     pairs.note(1e3, "ms") + ", fresh mounts", 1.5)
