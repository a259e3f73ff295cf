"""The first `ls -l` of an album whose songs share one large PNG cover, with
--cover_size=500 against without: the picture must be scaled once for the album,
when the first size is measured; and the same after a remount with --cachedir,
where the scaled picture and the sizes are kept.
"""
import os
import shutil
import statistics
import subprocess
import sys
import wave

import music
from mounts import olvex
from probes import COMMAND_TIMEOUT, ls_l, wall
from scan import warm

ALBUM = os.path.join("Artist", "Album")
SONGS = 20
# (seconds of each song, distinct recordings among them; the others are copies): normal, tiny.
SIZES = {"normal": (60, 4), "tiny": (5, 1)}
COVER = "3000x3000"


def run(command):
    subprocess.run(command, check=True, timeout=COMMAND_TIMEOUT, stdin=subprocess.DEVNULL)


def write_cover(path):
    """A scan-like PNG: a test pattern with grain, so it does not compress to nothing."""
    run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         f"testsrc2=size={COVER},noise=alls=2:allf=t", "-frames:v", "1", path])


def write_album(work, scale):
    """An artist/album folder of SONGS FLACs made by the flac command with its defaults,
    each carrying the same PNG as front cover."""
    seconds, distinct = SIZES["tiny" if scale == "tiny" else "normal"]
    tree = os.path.join(work, "covers-library")
    album = os.path.join(tree, ALBUM)
    os.makedirs(album)
    pieces = os.path.join(work, "covers-pieces")
    os.mkdir(pieces)
    cover = os.path.join(pieces, "cover.png")
    write_cover(cover)
    for n in range(distinct):
        wav = os.path.join(pieces, f"{n}.wav")
        with wave.open(wav, "wb") as out:
            out.setnchannels(2)
            out.setsampwidth(2)
            out.setframerate(music.RATE)
            for chunk in music.synthesize(500 + n, seconds * music.RATE):
                out.writeframes(chunk)
        run(["flac", "-s", "-f", f"--picture={cover}", "-T", "ARTIST=Artist", "-T",
             "ALBUM=Album", "-o", os.path.join(pieces, f"{n}.flac"), wav])
        os.remove(wav)
    for n in range(SONGS):
        shutil.copyfile(os.path.join(pieces, f"{n % distinct}.flac"),
                        os.path.join(album, f"{n + 1:02d} - Song.flac"))
    cover_bytes = os.path.getsize(cover)
    shutil.rmtree(pieces)
    return tree, cover_bytes, seconds


def first_listing(mounter, olvex_binary, tree, options):
    with mounter.mount(olvex(olvex_binary, *options), tree) as (point, _):
        return wall(lambda: ls_l(os.path.join(point, ALBUM)))


def after_remount(mounter, olvex_binary, tree, options, cachedir):
    """The first listing of a second mount on a cache directory the first filled."""
    shutil.rmtree(cachedir, ignore_errors=True)
    cached = [f"--cachedir={cachedir}", *options]
    first_listing(mounter, olvex_binary, tree, cached)
    return first_listing(mounter, olvex_binary, tree, cached)


def measure(report, mounter, olvex_binary, scale):
    runs = 1 if scale == "tiny" else 5
    what = f"ls -l first, an album of {SONGS} FLACs sharing one {COVER} PNG"
    first_row = (f"{what}, --cover_size=500 / without", "ratio", 3)
    remount_row = (f"{what}, after a remount with --cachedir, --cover_size=500 / without",
                   "ratio", 1.2)
    with report.section([first_row, remount_row]):
        print(f"Writing the {scale} album with one large cover...", file=sys.stderr)
        tree, cover_bytes, seconds = write_album(mounter.work, scale)
        warm(tree)
        cachedirs = {side: os.path.join(mounter.work, f"covers-cache-{side}")
                     for side in ("scaled", "plain")}
        for row, measured in ((first_row, None), (remount_row, cachedirs)):
            taken = {"scaled": [], "plain": []}
            ratios = []
            # In pairs taken back to back, as the machine's speed changes from second to second.
            for _ in range(runs):
                for side, options in (("plain", []), ("scaled", ["--cover_size=500"])):
                    if measured is None:
                        seconds_taken = first_listing(mounter, olvex_binary, tree, options)
                    else:
                        seconds_taken = after_remount(mounter, olvex_binary, tree, options,
                                                      measured[side])
                    taken[side].append(seconds_taken)
                ratios.append(taken["scaled"][-1] / taken["plain"][-1])
            scaled, plain = statistics.median(taken["scaled"]), statistics.median(taken["plain"])
            report.ratio(row[0], statistics.median(ratios), 1,
                         f"{scaled * 1e3:.0f} ms vs {plain * 1e3:.0f} ms, median of {runs} pairs "
                         f"of fresh mounts, sources in the page cache; {seconds} s songs, the "
                         f"PNG {cover_bytes / 2**20:.1f} MiB in each", row[2])
