#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "cache/dir_index.h"
#include "fs/handlers.h"
#include "fs/list_directory.h"
#include "fs/path_mapping.h"
#include "handles/dir_handle.h"
#include "logging/logger.h"
#include "readahead/listings_ahead.h"
#include "readahead/read_ahead.h"
#include "sheets/track_source.h"

namespace {

// Each entry carries its source's own lstat record, not the transcoded size; an image listed
// as its tracks gives its record to each of them. listed, when given, gets every source entry
// shown, with its record.
int list_entries(DIR* dir, const std::string& directory, void* buffer, fuse_fill_dir_t filler,
                 std::vector<ListedEntry>* listed) {
  const ShownEntries shown(directory);
  const std::shared_ptr<const DirectoryTracks> tracks = tracks_of_directory(directory);
  while (const dirent* entry = ::readdir(dir)) {
    std::string name = entry->d_name;
    if (tracks && tracks->images.count(name) != 0) continue;
    struct stat record = {};
    // By name in the open directory: no walk of the whole path for each entry.
    if (fstatat(dirfd(dir), name.c_str(), &record, AT_SYMLINK_NOFOLLOW) != 0) return -errno;
    const bool file = S_ISREG(record.st_mode) || S_ISLNK(record.st_mode);
    if (file && !shown.shows(name)) continue;
    if (listed) listed->push_back({name, record});
    if (file) name = to_output_name(name);
    if (filler(buffer, name.c_str(), &record, 0) != 0) return 0;
  }
  if (!tracks) return 0;
  for (const DirectoryTracks::Entry& track : tracks->tracks) {
    struct stat record = {};
    if (lstat(source_file(track.source).c_str(), &record) != 0) continue;
    if (filler(buffer, track.name.c_str(), &record, 0) != 0) return 0;
  }
  return 0;
}

int keep_shown(void* buffer, const char* name, const struct stat* record, off_t) {
  static_cast<std::vector<ListingsAhead::Shown>*>(buffer)->push_back({name, *record});
  return 0;
}

std::vector<std::string> subdirectories(const std::vector<ListedEntry>& listed) {
  std::vector<std::string> names;
  for (const ListedEntry& entry : listed) {
    if (S_ISDIR(entry.record.st_mode) && entry.name != "." && entry.name != "..")
      names.push_back(entry.name);
  }
  return names;
}

}  // namespace

int list_directory(const std::string& path, void* buffer, fuse_fill_dir_t filler, bool by_reader) {
  const std::string directory = to_source_path(path);
  std::optional<ListingsAhead::Underway> underway;
  if (!by_reader) underway.emplace(listings_ahead(), path);
  timespec scan_start;
  clock_gettime(CLOCK_REALTIME, &scan_start);
  DirHandle dir(opendir(directory.c_str()));
  if (!dir) return -errno;
  // Taken before the entries are read, so that a change while reading them counts too.
  struct stat directory_record = {};
  const bool read_ahead = fstat(dirfd(dir.get()), &directory_record) == 0 && read_ahead_wanted();
  const SourceIdentity state = SourceIdentity::of(directory_record);
  if (read_ahead && by_reader) {
    if (std::optional<ListingsAhead::Listing> ahead = listings_ahead().take(path, state)) {
      for (const ListingsAhead::Shown& entry : ahead->shown) {
        if (filler(buffer, entry.name.c_str(), &entry.record, 0) != 0) break;
      }
      read_ahead_listing(directory, directory_record, ahead->listed);
      read_ahead_directories(path, subdirectories(ahead->listed));
      return 0;
    }
  }
  std::vector<ListedEntry> listed;
  std::vector<ListingsAhead::Shown> shown;
  // Made ahead, a listing measures each FLAC while it has it open for its sheet: nobody waits
  // for it. A reader's listing leaves that to the workers, and its stats find the sizes ready
  // or being worked out.
  std::optional<ListingSizes> measured_while_listed;
  if (!by_reader) measured_while_listed.emplace();
  const int result =
      by_reader
          ? list_entries(dir.get(), directory, buffer, filler, read_ahead ? &listed : nullptr)
          : list_entries(dir.get(), directory, &shown, keep_shown, read_ahead ? &listed : nullptr);
  if (result != 0 || !read_ahead) return result;
  read_ahead_listing(directory, directory_record, listed);
  if (by_reader) {
    read_ahead_directories(path, subdirectories(listed));
  } else if (!changed_too_recently(directory_record, scan_start)) {
    listings_ahead().keep(path, {state, std::move(shown), std::move(listed)});
  }
  return result;
}

int Handlers::readdir(const char* path, void* buffer, fuse_fill_dir_t filler, off_t,
                      struct fuse_file_info*) {
  Logging::Logger(Logging::INFO) << "readdir " << path;
  return list_directory(path, buffer, filler, true);
}
