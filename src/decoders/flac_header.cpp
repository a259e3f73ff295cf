#include "decoders/flac_header.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>

namespace {

constexpr size_t kId3Header = 10;
constexpr uint8_t kId3FooterFlag = 0x10;
// "fLaC", the block header, then STREAMINFO's block sizes and frame sizes.
constexpr size_t kChannelsAt = 4 + 4 + 12;

// Where the FLAC stream begins: after an ID3v2 tag when there is one.
off_t stream_start(const HeadReader& file) {
  uint8_t head[kId3Header];
  if (!file.read(head, sizeof head, 0)) return 0;
  if (memcmp(head, "ID3", 3) != 0) return 0;
  off_t size = 0;
  for (int i = 6; i < 10; ++i) size = size << 7 | (head[i] & 0x7f);
  return static_cast<off_t>(kId3Header) + size + ((head[5] & kId3FooterFlag) ? 10 : 0);
}

}  // namespace

int flac_channels(const HeadReader& file) {
  uint8_t head[kChannelsAt + 1] = {};
  const off_t start = stream_start(file);
  // A file shorter than the whole head may still say it is no FLAC.
  if (!file.read(head, sizeof head, start)) {
    return file.read(head, 4, start) && memcmp(head, "fLaC", 4) == 0 ? 0 : -1;
  }
  if (memcmp(head, "fLaC", 4) != 0) return -1;
  // STREAMINFO is always the first block.
  if ((head[4] & 0x7f) != 0) return 0;
  return ((head[kChannelsAt] >> 1) & 7) + 1;
}

OpenedFlac read_flac_head(UniqueFd fd) {
  HeadReader head(fd.get(), kFlacHeadBytes);
  const int channels = flac_channels(head);
  return OpenedFlac{std::move(fd), std::move(head), channels};
}

std::optional<OpenedFlac> open_flac(const char* path) {
  UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  return read_flac_head(std::move(fd));
}
