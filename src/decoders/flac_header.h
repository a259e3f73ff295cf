#pragma once

#include <sys/stat.h>

#include <optional>

#include "decoders/head_reader.h"
#include "handles/unique_fd.h"

// The first bytes of a FLAC file read for its metadata: the blocks before a cover mostly lie
// there (a cover's bytes are read apart, where wanted at all). A page: a listing reads the
// head of every file, and copying more of each cost it a third of its time.
inline constexpr size_t kFlacHeadBytes = 4 * 1024;

// The channel count in the STREAMINFO of the FLAC file read by file (an ID3v2 tag before it
// is skipped, as libFLAC skips it); 0 when the file begins as FLAC does but its STREAMINFO
// cannot be read, -1 when it does not.
int flac_channels(const HeadReader& file);

// A FLAC file opened once for everything read of it before decoding.
struct OpenedFlac {
  UniqueFd fd;
  HeadReader head;  // of fd, kFlacHeadBytes
  int channels;     // flac_channels' answer
  bool stat_known = false;
  struct stat st = {};  // fd's fstat, when known
};

// fd, open on a file that should be FLAC, read for its head and channels.
OpenedFlac read_flac_head(UniqueFd fd);

// None when path cannot be opened.
std::optional<OpenedFlac> open_flac(const char* path);
