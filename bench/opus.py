"""The Opus output (--desttype=opus) beside the MP3 rows: a seek far into a never-read
file, one reader against flac | opusenc --hard-cbr, the sound at segment joins, and the
sound against opusenc's own at the same bitrate.

The sources are music-like, 44.1 kHz, written by flac. Every output is decoded by opusdec
at 48 kHz (pre-skip and end trimmed, as players do) and compared per 20 ms window with the
source as FFmpeg resamples it to 48 kHz. A build that refuses --desttype=opus gets its
rows as n/a with the reason, and the run goes on.
"""
import os
import shutil
import sys

import music
import segments
import sound
from mounts import MountError, olvex
from probes import flac_into

DESTTYPE = "--desttype=opus"
# olvex's defaults: 128 kbit/s, and --quality 5, which is complexity 5.
BITRATE = 128
COMPLEXITY = 5
OPUSENC = ["opusenc", "--quiet", "--hard-cbr", "--bitrate", str(BITRATE), "--comp",
           str(COMPLEXITY)]

SEEK = ("Opus: open + 4 KiB at 90% of a never-read 10-minute file", "ms", 250)
ONE = ("Opus: one reader, never-read 5-minute file: mount / flac|opusenc --hard-cbr", "ratio",
       0.6)
MEAN = ("Opus: decoded error per 20 ms window, segmented - continuous: mean", "dB", 0.25)
WORST = ("Opus: decoded error per 20 ms window, segmented - continuous: worst", "dB", 4)
SNR = ("Opus: mean SNR against the source, |mount - opusenc --hard-cbr|, same bitrate", "dB", 1)
ROWS = [SEEK, ONE, MEAN, WORST, SNR]

# The same lengths as the MP3 rows' sources; other music.
SOURCES = ("seek.flac", "sequential.flac", "join.flac")
FIRST_SEED = 700


def opus(name):
    return name.rsplit(".", 1)[0] + ".opus"


def refusal(mounter, olvex_binary):
    """Why this build does not mount with --desttype=opus, or None when it does."""
    empty = os.path.join(mounter.work, "opus-probe")
    os.mkdir(empty)
    try:
        with mounter.mount(olvex(olvex_binary, DESTTYPE), empty):
            return None
    except MountError as error:
        # A refused option is said on the first line of the log, before the usage text.
        log = os.path.join(mounter.work, f"mnt-{mounter.count}.log")
        with open(log, errors="replace") as lines:
            first = next((line.strip() for line in lines if line.strip()), "")
        return first or str(error)


def write_library(root, scale):
    os.makedirs(root)
    for seed, name in enumerate(SOURCES, FIRST_SEED):
        length = segments.seconds_of(name, scale) * music.RATE
        music.write_flac(os.path.join(root, name), [(seed, length)], [f"TITLE={name}"])


def reference(source, output):
    flac_into(source, [*OPUSENC, "-", output])


def compared(outputs, source_path):
    """Per output: its decoded length, its lag behind the source, and the energy per 20 ms
    window of its error and of the source, all cut to the windows every output has."""
    source = sound.decode_resampled(source_path, sound.OPUS_RATE)
    found = {}
    for label, path in outputs.items():
        decoded = sound.decode_opus(path)
        length = len(decoded)
        decoded, cut, lag = sound.aligned(decoded, source, sound.OPUS_WINDOW, sound.OPUS_RATE)
        found[label] = (length, lag, sound.window_db(decoded - cut, sound.OPUS_WINDOW),
                        sound.window_db(cut, sound.OPUS_WINDOW))
    count = min(len(error) for _, _, error, _ in found.values())
    cut = {label: (length, lag, error[:count], signal[:count])
           for label, (length, lag, error, signal) in found.items()}
    return cut, count, len(source)


def sound_rows(report, mounter, library, olvex_binary, work):
    """The join rows (default against --segments=off) and the SNR row (against opusenc)."""
    with report.section([MEAN, WORST, SNR]):
        name = "join.flac"
        source = os.path.join(library, name)
        outputs = {}
        for label, options in (("default", []), ("off", ["--segments=off"])):
            outputs[label] = os.path.join(work, f"join-{label}.opus")
            with mounter.mount(olvex(olvex_binary, DESTTYPE, *options), library) as (point, _):
                shutil.copyfile(os.path.join(point, opus(name)), outputs[label])
        outputs["opusenc"] = os.path.join(work, "join-opusenc.opus")
        reference(source, outputs["opusenc"])
        segmented = segments.read_bytes(outputs["default"]) != segments.read_bytes(outputs["off"])
        # A second of pre-roll makes most joins exact on music, so equal bytes do not tell
        # whether segments were made.
        status = ("default output differs from --segments=off" if segmented else
                  "default output equals --segments=off byte for byte")

        found, count, source_length = compared(outputs, source)
        if count == 0:
            for row in (MEAN, WORST, SNR):
                report.missing(*row[:2], "an output decoded to less than one window", row[2])
            return
        snr = {label: float((signal - error).mean())
               for label, (_, _, error, signal) in found.items()}
        lengths = ", ".join(f"{label} {length}" for label, (length, _, _, _) in found.items())
        lags = ", ".join(f"{label} {lag}" for label, (_, lag, _, _) in found.items())
        difference = found["default"][2] - found["off"][2]
        worst = int(difference.argmax())
        seconds = segments.seconds_of(name, report.scale)
        report.add(MEAN[0], float(difference.mean()), MEAN[1],
                   f"{count} windows of {seconds} s decoded by opusdec; continuous encoding "
                   f"{snr['off']:.1f} dB below the signal on average; {status}", MEAN[2])
        report.add(WORST[0], float(difference.max()), WORST[1],
                   f"at {worst * sound.OPUS_WINDOW / sound.OPUS_RATE:.2f} s; decoded lengths "
                   f"{lengths} samples (source resampled by FFmpeg: {source_length}); lags "
                   f"{lags}", WORST[2])
        report.add(SNR[0], abs(snr["default"] - snr["opusenc"]), SNR[1],
                   f"mount {snr['default']:.2f} dB (--segments=off {snr['off']:.2f} dB), "
                   f"{' '.join(OPUSENC[2:])} {snr['opusenc']:.2f} dB, over {count} windows",
                   SNR[2])


def measure(report, mounter, olvex_binary, scale):
    with report.section(ROWS):
        reason = refusal(mounter, olvex_binary)
        if reason:
            print(f"bench: Opus rows skipped, this build refuses {DESTTYPE}: {reason}",
                  file=sys.stderr)
            for row, unit, target in ROWS:
                report.missing(row, unit, f"skipped: this build refuses {DESTTYPE} ({reason})",
                               target)
            return
        print(f"Writing the {scale} Opus library...", file=sys.stderr)
        library = os.path.join(mounter.work, "opus-library")
        work = os.path.join(mounter.work, "opus-output")
        os.makedirs(work)
        write_library(library, scale)
        tiny = scale == "tiny"
        sound_rows(report, mounter, library, olvex_binary, work)
        status = f"{BITRATE} kbit/s"
        segments.seek_far(report, mounter, library, olvex_binary, 3 if tiny else 5, status,
                          SEEK, [DESTTYPE], opus)
        segments.one_reader(report, mounter, library, olvex_binary, 1 if tiny else 3,
                            f"{status}; {' '.join(OPUSENC[2:])}", ONE, [DESTTYPE], opus,
                            lambda source: reference(source, "/dev/null"))
