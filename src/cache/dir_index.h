#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "cache/source_identity.h"
#include "sheets/directory_tracks.h"

// A directory changed within the file system's timestamp granularity of a scan started at
// scan_start may change again without its mtime moving: what the scan read is used once and
// not kept.
bool changed_too_recently(const struct stat& st, const timespec& scan_start);

// For each source directory, which entry a transcoded name stands for: an entry that begins
// with the name's stem and a dot and whose extension a decoder takes, or a real file of that
// very name. When several do, one wins by a fixed rule (see index_names), never by directory
// order, so every lookup and every listing agree. Built by one scan on first use and rebuilt when
// the directory changes, so a lookup costs a stat of the directory and a hash lookup however large
// the directory is. The least recently used directories are dropped once the names held pass a
// bound.
class DirIndex {
 public:
  // Stem (with its trailing dot) to the entry name that stands for it.
  using Names = std::unordered_map<std::string, std::string>;
  // Which images of a directory (given its entry names) are listed as tracks.
  using TrackLister =
      std::function<DirectoryTracks(const std::string&, const std::vector<std::string>&)>;

  // rank_of weighs a file name's extension (without the dot): negative for a name that stands
  // for nothing; 0 for a real file of the shown name, which stands only for its own stem; above
  // that a decodable source, the lower winning. shown_name gives the name an entry is listed
  // under, whose stem (cut short for a long name) it stands for as a whole. list_tracks is
  // optional; so is before_scan, called before a directory is read (which may take long).
  DirIndex(size_t max_names, std::function<int(const std::string&)> rank_of,
           std::function<std::string(const std::string&)> shown_name, TrackLister list_tracks = {},
           std::function<void()> before_scan = {});

  // The entry name that stands for prefix (a stem with its trailing dot) in directory, or
  // empty when none does or the directory cannot be read.
  std::string find(const std::string& directory, const std::string& prefix);
  // What a shown name of directory stands for, from one listing: the track source listed
  // under name (track), else find's entry for prefix; value empty when neither.
  struct Shown {
    std::string value;
    bool track = false;
  };
  Shown find_shown(const std::string& directory, const std::string& name,
                   const std::string& prefix);
  // The directory's images listed as tracks; none when the directory cannot be read.
  std::shared_ptr<const DirectoryTracks> tracks(const std::string& directory);

  // find's answers for every prefix at once, and tracks', for a listing that read the directory
  // itself: before, the directory's lstat taken first; read_start, the time then; names, the
  // entries it read. The index held for that state answers, else one made from names, without
  // reading the directory a second time.
  struct View {
    std::shared_ptr<const Names> winners;
    std::shared_ptr<const DirectoryTracks> tracks;
  };
  View view(const std::string& directory, const struct stat& before, const timespec& read_start,
            const std::vector<std::string>& names);

  size_t directories() const;
  size_t names() const;

 private:
  struct Listing {
    dev_t device = 0;
    ino_t inode = 0;
    timespec mtime = {};
    timespec ctime = {};
    Names by_prefix;
    std::shared_ptr<const DirectoryTracks> tracks;
    std::unordered_map<std::string, std::string> track_by_name;
    // The sheets and images the tracks come from, whose change (unseen in the directory's
    // times when made in place) makes the listing stale.
    std::vector<std::pair<std::string, SourceIdentity>> inputs;
  };
  struct Slot {
    std::shared_ptr<const Listing> listing;
    std::list<std::string>::iterator age;  // position in recency, newest first
  };

  std::shared_ptr<const Listing> listing_of(const std::string& directory);
  // The listing held for directory in state st, while it and its inputs are unchanged.
  std::shared_ptr<const Listing> held(const std::string& directory, const struct stat& st);
  // The index made from names read after before was taken at read_start, kept unless the
  // directory changed too recently to trust its times.
  std::shared_ptr<const Listing> indexed(const std::string& directory, const struct stat& before,
                                         const timespec& read_start,
                                         const std::vector<std::string>& names);
  std::shared_ptr<const Listing> index_names(const std::string& directory,
                                             const struct stat& before,
                                             const std::vector<std::string>& names) const;
  void add_tracks(const std::string& directory, const std::vector<std::string>& names,
                  Listing& listing) const;
  static bool inputs_unchanged(const Listing& listing);
  void keep(const std::string& directory, std::shared_ptr<const Listing> listing);
  void drop_oldest();
  static size_t weight(const Listing& listing);

  const size_t max_names;
  const std::function<int(const std::string&)> rank_of;
  const std::function<std::string(const std::string&)> shown_name;
  const TrackLister list_tracks;
  const std::function<void()> before_scan;
  mutable std::mutex mutex;
  std::unordered_map<std::string, Slot> slots;
  std::list<std::string> recency;
  size_t held_names = 0;
};
