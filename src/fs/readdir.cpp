#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>

#include <cerrno>
#include <string>
#include <vector>

#include "fs/handlers.h"
#include "fs/list_directory.h"
#include "fs/path_mapping.h"
#include "handles/dir_handle.h"
#include "logging/logger.h"
#include "readahead/read_ahead.h"
#include "sheets/track_source.h"

namespace {

// Each entry carries its source's own lstat record, not the transcoded size; an image listed
// as its tracks gives its record to each of them. The directory is read once, after its lstat
// gave directory_record; its names decide what is shown before the first entry goes out.
// listed, when given, gets every source entry shown, with its record.
int list_entries(DIR* dir, const std::string& directory, const struct stat& directory_record,
                 void* buffer, fuse_fill_dir_t filler, std::vector<ListedEntry>* listed) {
  timespec read_start;
  clock_gettime(CLOCK_REALTIME, &read_start);
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(dir)) names.emplace_back(entry->d_name);
  const ShownEntries shown(directory, directory_record, read_start, names);
  for (std::string& name : names) {
    if (shown.listed_as_tracks(name)) continue;
    struct stat record = {};
    // By name in the open directory: no walk of the whole path for each entry.
    if (fstatat(dirfd(dir), name.c_str(), &record, AT_SYMLINK_NOFOLLOW) != 0) return -errno;
    const bool file = S_ISREG(record.st_mode) || S_ISLNK(record.st_mode);
    if (file && !shown.shows(name)) continue;
    const std::string shown_name = file ? to_output_name(name) : name;
    if (listed) listed->push_back({std::move(name), record});
    if (filler(buffer, shown_name.c_str(), &record, 0) != 0) return 0;
  }
  const std::shared_ptr<const DirectoryTracks>& tracks = shown.track_entries();
  if (!tracks) return 0;
  for (const DirectoryTracks::Entry& track : tracks->tracks) {
    struct stat record = {};
    if (lstat(source_file(track.source).c_str(), &record) != 0) continue;
    if (filler(buffer, track.name.c_str(), &record, 0) != 0) return 0;
  }
  return 0;
}

// The source directory opened, with its lstat taken before its entries are read, so that a
// change while reading them counts too. 0 or -errno.
int open_directory(const std::string& directory, DirHandle& dir, struct stat& record) {
  dir.reset(opendir(directory.c_str()));
  if (!dir) return -errno;
  return fstat(dirfd(dir.get()), &record) == 0 ? 0 : -errno;
}

int keep_shown(void* buffer, const char* name, const struct stat* record, off_t) {
  static_cast<std::vector<ShownEntry>*>(buffer)->push_back({name, *record});
  return 0;
}

}  // namespace

int list_shown_entries(const std::string& path, std::vector<ShownEntry>& shown,
                       std::vector<ListedEntry>& listed, struct stat& directory_record) {
  const std::string directory = to_source_path(path);
  DirHandle dir;
  if (const int result = open_directory(directory, dir, directory_record); result != 0)
    return result;
  return list_entries(dir.get(), directory, directory_record, &shown, keep_shown, &listed);
}

int Handlers::readdir(const char* path, void* buffer, fuse_fill_dir_t filler, off_t,
                      struct fuse_file_info*) {
  Logging::Logger(Logging::INFO) << "readdir " << path;
  const std::string directory = to_source_path(path);
  DirHandle dir;
  struct stat directory_record = {};
  if (const int result = open_directory(directory, dir, directory_record); result != 0)
    return result;
  const bool read_ahead = read_ahead_wanted();
  if (read_ahead && answer_from_listing_ahead(path, directory_record, buffer, filler)) return 0;
  std::vector<ListedEntry> listed;
  const int result = list_entries(dir.get(), directory, directory_record, buffer, filler,
                                  read_ahead ? &listed : nullptr);
  if (result == 0 && read_ahead) read_ahead_after_listing(path, directory_record, listed);
  return result;
}
