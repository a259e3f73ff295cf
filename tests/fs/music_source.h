#pragma once

// Music-like sources made with ffmpeg, and a file read through a mount in chunks in a chosen
// order: what the tests of segmented outputs share.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "fs/cache_mount.h"

inline constexpr int kToolTimeoutMs = 120000;
inline constexpr size_t kChunk = 64 * 1024;

// Music-like audio (two tones, a sweep, pink noise), so that the encoder's bit allocation
// varies from frame to frame as it does with real music. The noise is seeded: how much a join's
// first frame (which starts with an empty bit reservoir) loses depends on the audio there, and
// an unseeded source once made one window 6.4 dB worse where seeds 1-8 give 0.5-1.1 dB.
inline bool write_music(const std::string& path, int seconds, int rate, int channels) {
  const std::string d = std::to_string(seconds);
  return run_command({"ffmpeg",
                      "-loglevel",
                      "error",
                      "-y",
                      "-f",
                      "lavfi",
                      "-i",
                      "sine=frequency=330:duration=" + d,
                      "-f",
                      "lavfi",
                      "-i",
                      "anoisesrc=c=pink:a=0.08:seed=1:d=" + d,
                      "-f",
                      "lavfi",
                      "-i",
                      "aevalsrc=0.2*sin(2*PI*(200+40*t)*t):d=" + d,
                      "-filter_complex",
                      "[0][1][2]amix=inputs=3",
                      "-ar",
                      std::to_string(rate),
                      "-ac",
                      std::to_string(channels),
                      "-sample_fmt",
                      "s16",
                      path},
                     kToolTimeoutMs) == 0;
}

enum class Order { Forward, Backward, Random };

// The file read in chunks of kChunk in the given order, assembled by offset.
inline Bytes read_in_order(const std::string& path, Order order) {
  const off_t size = size_of(path);
  Bytes bytes(static_cast<size_t>(size));
  std::vector<off_t> offsets;
  for (off_t at = 0; at < size; at += kChunk) offsets.push_back(at);
  if (order == Order::Backward) std::reverse(offsets.begin(), offsets.end());
  if (order == Order::Random) std::shuffle(offsets.begin(), offsets.end(), std::mt19937(7));
  const int fd = open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0) << path;
  for (const off_t at : offsets) {
    const size_t want = std::min<size_t>(kChunk, static_cast<size_t>(size - at));
    EXPECT_EQ(pread(fd, bytes.data() + at, want, at), static_cast<ssize_t>(want)) << at;
  }
  close(fd);
  return bytes;
}
