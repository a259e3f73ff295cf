#pragma once

#include <sys/stat.h>

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cache/source_identity.h"
#include "handles/directory_entries.h"

// Listings made ahead of a walker, each kept until the walker lists that directory: while the
// directory is unchanged its entries are the same ones, so the walker's listing is answered
// without reading them again. A walker that catches up with a listing still under way waits
// for it instead of making it a second time. A few at most; the oldest go first.
class ListingsAhead {
 public:
  // Listed ahead of a walker a few directories at a time (DirectoriesAhead::kAhead); a few
  // more cover a walker that goes another way.
  static constexpr size_t kMaxHeld = 8;

  struct Listing {
    SourceIdentity directory;         // its state when listed
    std::vector<ShownEntry> shown;    // in listing order
    std::vector<ListedEntry> listed;  // the source entries behind them, for the read-ahead
  };

  // While one lives, a listing of path (a mirrored path) is being made ahead: take waits.
  class Underway {
   public:
    Underway(ListingsAhead& listings, std::string path);
    ~Underway();
    Underway(const Underway&) = delete;
    Underway& operator=(const Underway&) = delete;

   private:
    ListingsAhead& listings;
    const std::string path;
  };

  // Whether a listing of path is being made now: take would wait for it.
  bool under_way(const std::string& path);
  // path: the mirrored path listed.
  void keep(const std::string& path, Listing listing);
  // The listing kept for path while the directory is in state directory, taken out; waits
  // first for one under way.
  std::optional<Listing> take(const std::string& path, const SourceIdentity& directory);
  void clear();

 private:
  std::mutex mutex;
  std::condition_variable ended;                     // a listing under way ended
  std::deque<std::pair<std::string, Listing>> held;  // oldest first
  std::unordered_map<std::string, int> underway;     // listings being made, by path
};

// The process's.
ListingsAhead& listings_ahead();
