"""The first `ls -l` of a folder of raw AAC (ADTS) files against the same folder's
FLACs, with the page cache dropped and with the sources in it.

An ADTS stream carries no length in any header, and its bitrate changes along the
file (each source is silence, then music), so a length guessed from the first
frames and the file size is wrong: its length is worked out from every frame's
header, which reads each file once and decodes nothing. A FLAC's length is in its
first bytes. The notes tell how much of the sources olvex read and how much CPU
it used meanwhile.
"""
import os
import shutil
import statistics
import subprocess
import sys
import wave

import music
from mounts import olvex
from probes import COMMAND_TIMEOUT, cpu_seconds, ls_l, wall
from scan import drop_page_cache, warm

FOLDER = "album"
# (files, seconds of each, seconds of silence it begins with): normal, tiny.
SIZES = {"normal": (100, 240, 60), "tiny": (6, 20, 5)}
# Distinct recordings among the files; the others are copies, a file apiece.
DISTINCT = 10
AAC = ["-c:a", "aac", "-b:a", "128k"]


def sizes(scale):
    return SIZES["tiny" if scale == "tiny" else "normal"]


def write_wav(path, seed, seconds, silence):
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(music.RATE)
        out.writeframes(bytes(silence * music.RATE * 4))
        for chunk in music.synthesize(seed, (seconds - silence) * music.RATE):
            out.writeframes(chunk)


def run(command):
    subprocess.run(command, check=True, timeout=COMMAND_TIMEOUT, stdin=subprocess.DEVNULL)


def write_trees(work, scale):
    """Two trees, each one folder: the ADTS files and the FLACs of the same audio."""
    count, seconds, silence = sizes(scale)
    trees = {kind: os.path.join(work, f"adts-{kind}") for kind in ("aac", "flac")}
    for tree in trees.values():
        os.makedirs(os.path.join(tree, FOLDER))
    pieces = os.path.join(work, "adts-pieces")
    os.mkdir(pieces)
    for n in range(min(count, DISTINCT)):
        wav = os.path.join(pieces, f"{n}.wav")
        write_wav(wav, 300 + n, seconds, silence)
        run(["flac", "-s", "-f", "-o", os.path.join(pieces, f"{n}.flac"), wav])
        run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-i", wav, "-map_metadata", "-1",
             *AAC, "-f", "adts", os.path.join(pieces, f"{n}.aac")])
        os.remove(wav)
    for n in range(count):
        for kind, tree in trees.items():
            shutil.copyfile(os.path.join(pieces, f"{n % DISTINCT}.{kind}"),
                            os.path.join(tree, FOLDER, f"{n + 1:03d} - Song.{kind}"))
    shutil.rmtree(pieces)
    return trees


def bytes_read(pid):
    """Bytes the process has read so far by any read call."""
    with open(f"/proc/{pid}/io") as io:
        return next(int(line.split()[1]) for line in io if line.startswith("rchar:"))


def first_listing(mounter, olvex_binary, tree, cold):
    """Seconds of the first `ls -l` of the folder on a fresh mount, and the bytes read
    and the CPU seconds spent by olvex meanwhile."""
    with mounter.mount(olvex(olvex_binary), tree) as (point, pid):
        if cold:
            drop_page_cache()
        read_before, cpu_before = bytes_read(pid), cpu_seconds(pid)
        seconds = wall(lambda: ls_l(os.path.join(point, FOLDER)))
        return seconds, bytes_read(pid) - read_before, cpu_seconds(pid) - cpu_before


def tree_bytes(tree):
    folder = os.path.join(tree, FOLDER)
    return sum(os.path.getsize(os.path.join(folder, name)) for name in os.listdir(folder))


def measure(report, mounter, olvex_binary, scale):
    count, seconds, silence = sizes(scale)
    length = f"{seconds // 60}-minute" if seconds % 60 == 0 else f"{seconds} s"
    what = f"ls -l first, a folder of {count} {length} ADTS AAC files / their FLACs"
    cold_row = (f"{what}, page cache dropped", "ratio", None)
    warm_row = (f"{what}, sources in the page cache", "ratio", None)
    runs = 1 if scale == "tiny" else 3
    with report.section([cold_row, warm_row]):
        print(f"Writing the {scale} ADTS and FLAC folders...", file=sys.stderr)
        trees = write_trees(mounter.work, scale)
        aac_bytes, flac_bytes = tree_bytes(trees["aac"]), tree_bytes(trees["flac"])
        for (row, _, target), cold in ((cold_row, True), (warm_row, False)):
            if not cold:
                for tree in trees.values():
                    warm(tree)
            taken = {"aac": [], "flac": []}
            ratios = []
            # In pairs taken back to back, as the machine's speed changes from second to second.
            for _ in range(runs):
                for kind in ("flac", "aac"):
                    taken[kind].append(first_listing(mounter, olvex_binary, trees[kind], cold))
                ratios.append(taken["aac"][-1][0] / taken["flac"][-1][0])
            aac = [statistics.median(column) for column in zip(*taken["aac"])]
            flac = [statistics.median(column) for column in zip(*taken["flac"])]
            report.ratio(row, statistics.median(ratios), 1,
                         f"{aac[0] * 1e3:.0f} ms vs {flac[0] * 1e3:.0f} ms, median of {runs} "
                         f"pairs of fresh mounts; the measuring reads each file at most once "
                         f"and decodes nothing: olvex read {aac[1] / aac_bytes:.2f}x the "
                         f"{aac_bytes / 2**20:.1f} MiB of ADTS ({flac[1] / 2**20:.1f} of "
                         f"{flac_bytes / 2**20:.1f} MiB of FLAC), with {aac[2]:.2f} s vs "
                         f"{flac[2]:.2f} s of CPU; each ADTS file is {silence} s of silence, "
                         f"then music, {min(count, DISTINCT)} distinct recordings", target)
