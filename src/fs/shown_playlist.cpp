/*
 * Shows a source playlist with its entries rewritten: at stat its size becomes that of the
 * rewritten text, and at open the rewritten text itself is given. Both paths read the whole file
 * through rewritten and pass it to rewrite_playlist. A file that is not regular, is larger than 4
 * MiB or cannot be read is shown as it is, and so is every file while settings.playlists is off.
 */
#include "fs/shown_playlist.h"

#include <fcntl.h>
#include <unistd.h>

#include <optional>

#include "app/settings.h"
#include "fs/playlist_names.h"
#include "handles/unique_fd.h"
#include "logging/logger.h"
#include "logging/said_once.h"
#include "playlists/rewrite_playlist.h"

namespace {

// Playlists are a few kilobytes; a larger file is not one worth reading into memory.
constexpr off_t kLargestPlaylist = 4 << 20;

PlaylistFormat format_of(const std::string& source) {
  if (!settings.playlists) return PlaylistFormat::none;
  // rfind gives npos where the path has no "/", and npos + 1 wraps to 0, so then the whole path is
  // the name.
  return playlist_format(std::string_view(source).substr(source.rfind('/') + 1));
}

// One WARNING per file, however often it is stat'ed.
void warn_too_large(const std::string& source) {
  if (!Logging::first_time("playlist too large: " + source)) return;
  Logging::Logger(Logging::WARNING) << "Playlist " << source << " is larger than "
                                    << (kLargestPlaylist >> 20) << " MiB and is shown unchanged.";
}

// The rewritten text; none where the file is shown as it is.
std::optional<std::string> rewritten(const std::string& source, PlaylistFormat format, int fd) {
  struct stat record;
  if (fstat(fd, &record) != 0 || !S_ISREG(record.st_mode)) return std::nullopt;
  if (record.st_size > kLargestPlaylist) {
    warn_too_large(source);
    return std::nullopt;
  }
  std::string text(static_cast<size_t>(record.st_size), '\0');
  size_t filled = 0;
  // pread at the running offset needs no shared file position; a file that shrank since fstat ends
  // the loop at end of file, and the text is cut to what was read.
  while (filled < text.size()) {
    const ssize_t count = pread(fd, text.data() + filled, text.size() - filled, filled);
    if (count < 0) return std::nullopt;
    if (count == 0) break;
    filled += static_cast<size_t>(count);
  }
  text.resize(filled);
  return rewrite_playlist(format, text, playlist_place(source));
}

}  // namespace

void playlist_attributes(const std::string& source, struct stat* record) {
  const PlaylistFormat format = format_of(source);
  // The record is checked first, so a directory or device named like a playlist is never opened.
  if (format == PlaylistFormat::none || !S_ISREG(record->st_mode)) return;
  const UniqueFd fd(open(source.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return;
  const std::optional<std::string> text = rewritten(source, format, fd.get());
  if (!text) return;
  record->st_size = static_cast<off_t>(text->size());
  // Blocks are counted in 512-byte units, rounded up: 1000 bytes give (1000 + 511) / 512 = 2.
  record->st_blocks = static_cast<blkcnt_t>((text->size() + 511) / 512);
}

std::optional<std::string> shown_playlist(const std::string& source, int fd) {
  const PlaylistFormat format = format_of(source);
  if (format == PlaylistFormat::none) return std::nullopt;
  return rewritten(source, format, fd);
}
