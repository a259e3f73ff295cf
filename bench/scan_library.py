"""The library a first scan meets, as people keep it: short songs made by the flac
command with its defaults (a seek table and padding), each with a JPEG front cover
and three tags, in album folders. The same albums are laid out three ways in turn
(genre/artist/album, artist/album, albums under the root) by renaming the album
folders, so every layout holds the same files.
"""
import os
import shutil
import subprocess
import wave

import music
from probes import COMMAND_TIMEOUT

# (genres, artists per genre, albums per artist, songs per album): normal, tiny.
SHAPES = {"normal": (10, 10, 10, 20), "tiny": (2, 2, 3, 5)}
SONG_SECONDS = 1
COVER = "240x240"  # a JPEG of about 20 KB

LAYOUTS = ("genre/artist/album", "artist/album", "album")
# Artists are numbered within a genre below this stride, so their names stay unique once
# genres are taken away.
ARTIST_STRIDE = 100
# The songs of the folder listed wide: normal, tiny.
WIDE = {"normal": 300, "tiny": 30}


def run(command):
    subprocess.run(command, check=True, timeout=COMMAND_TIMEOUT, stdin=subprocess.DEVNULL)


def album_path(layout, genre, artist, album):
    """Where an album goes in layout, under the library's root."""
    name = f"Album {album:02d}"
    if layout == "genre/artist/album":
        return os.path.join(f"Genre {genre:02d}", f"Artist {artist:03d}", name)
    if layout == "artist/album":
        return os.path.join(f"Artist {genre * ARTIST_STRIDE + artist:03d}", name)
    return f"Artist {genre * ARTIST_STRIDE + artist:03d} - {name}"


def write_songs(pieces, count):
    """count songs of SONG_SECONDS each made by the flac command with its defaults, each with
    its own TITLE and the same JPEG front cover, in the new folder pieces; their paths."""
    os.makedirs(pieces)
    cover = os.path.join(pieces, "cover.jpg")
    run(["ffmpeg", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
         f"testsrc2=size={COVER},noise=alls=12:allf=t", "-frames:v", "1", "-q:v", "3", cover])
    songs = []
    for n in range(count):
        song = os.path.join(pieces, f"{n + 1:02d} - Song {n + 1}.flac")
        music.write_flac(song, [(900 + n, SONG_SECONDS * music.RATE)], (f"TITLE=Song {n + 1}",))
        songs.append(song)
    run(["metaflac", f"--import-picture-from={cover}", *songs])
    return songs


def write_folder(folder, songs, count, artist, album):
    """A folder of count copies of songs, in turn, tagged with artist and album."""
    os.makedirs(folder)
    copies = [os.path.join(folder, f"{n + 1:04d} - Song {n + 1}.flac") for n in range(count)]
    for n, copy in enumerate(copies):
        shutil.copyfile(songs[n % len(songs)], copy)
    # In batches: a command line has a length limit.
    for first in range(0, len(copies), 500):
        run(["metaflac", f"--set-tag=ARTIST={artist}", f"--set-tag=ALBUM={album}",
             *copies[first:first + 500]])


class Library:
    """The albums of a scale, written once and moved between layouts."""

    def __init__(self, work, scale):
        size = "tiny" if scale == "tiny" else "normal"
        self.shape = SHAPES[size]
        self.wide_songs = WIDE[size]
        self.root = os.path.join(work, "scan-library")
        # One folder of many songs, in a tree of its own.
        self.wide = os.path.join(work, "scan-wide", "Various Artists - Wide")
        self.layout = None
        genres, artists, albums, _ = self.shape
        self.albums = [(g, a, b) for g in range(genres) for a in range(artists)
                       for b in range(albums)]

    @property
    def files(self):
        return len(self.albums) * self.shape[3]

    def write(self, pieces):
        """The songs of one album made by flac and metaflac; every album a copy of them
        with its own ARTIST and ALBUM tags, and the wide folder copies of them too."""
        songs = write_songs(pieces, self.shape[3])

        self.layout = LAYOUTS[0]
        for genre, artist, album in self.albums:
            directory = os.path.join(self.root, album_path(self.layout, genre, artist, album))
            os.makedirs(directory)
            copies = [os.path.join(directory, os.path.basename(song)) for song in songs]
            for song, copy in zip(songs, copies):
                shutil.copyfile(song, copy)
            run(["metaflac", f"--set-tag=ARTIST=Artist {genre * ARTIST_STRIDE + artist}",
                 f"--set-tag=ALBUM=Album {album}", *copies])
        write_folder(self.wide, songs, self.wide_songs, "Various Artists", "Wide")
        shutil.rmtree(pieces)

    def lay_out(self, layout):
        """Moves every album to where layout keeps it; folders left empty go."""
        if layout == self.layout:
            return
        old_parents = set()
        for genre, artist, album in self.albums:
            old = os.path.join(self.root, album_path(self.layout, genre, artist, album))
            new = os.path.join(self.root, album_path(layout, genre, artist, album))
            os.makedirs(os.path.dirname(new), exist_ok=True)
            os.rename(old, new)
            old_parents.add(os.path.dirname(old))
        # Deepest first, so a genre is empty by the time its turn comes.
        for parent in sorted(old_parents, key=len, reverse=True):
            while parent != self.root and not os.listdir(parent):
                os.rmdir(parent)
                parent = os.path.dirname(parent)
        self.layout = layout
