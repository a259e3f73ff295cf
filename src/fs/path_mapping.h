#pragma once

#include <sys/stat.h>
#include <time.h>

#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "sheets/directory_tracks.h"

// Mirrored path (from FUSE, beginning with "/") to the source path of the same name.
std::string to_source_path(const std::string& path);
// Mirrored path of a transcoded file to the source it stands for, else to_source_path.
std::string find_source(const std::string& path);
// Source name or link target to the name shown in the mirror.
std::string to_output_name(const std::string& name);

// Which entries one listing of a source directory shows: all but a source whose shown name
// another entry wins (a real file of that name, or a source of a format ranked before it),
// so that a listing never holds a name twice and agrees with find_source; and an image with a
// sheet shows as its tracks instead.
class ShownEntries {
 public:
  // From the names of the entries the listing read, after the directory's lstat gave
  // directory_record at read_start: the directory is not read again.
  ShownEntries(const std::string& directory, const struct stat& directory_record,
               const timespec& read_start, const std::vector<std::string>& names);
  bool shows(const std::string& name) const;
  bool listed_as_tracks(const std::string& name) const;
  // The tracks listed in place of images; null where there are none.
  const std::shared_ptr<const DirectoryTracks>& track_entries() const { return tracks; }

 private:
  std::shared_ptr<const std::unordered_map<std::string, std::string>> winners;
  std::shared_ptr<const DirectoryTracks> tracks;
};

// The tracks an image of the source directory is listed as, with --cuesheets on; none
// where the directory cannot be read.
std::shared_ptr<const DirectoryTracks> tracks_of_directory(const std::string& directory);
