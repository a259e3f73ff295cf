#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "cache/source_identity.h"
#include "fs/listing_read_ahead.h"

// Listings made ahead of a walker, each kept until the walker lists that directory: while the
// directory is unchanged its entries are the same ones, so the walker's listing is answered
// without reading them again. A few at most; the oldest go first.
class ListingsAhead {
 public:
  // Listed ahead of a walker two directories at a time; a few more cover a walker that
  // goes another way.
  static constexpr size_t kMaxHeld = 8;

  struct Shown {
    std::string name;  // as the listing shows it
    struct stat record;
  };
  struct Listing {
    SourceIdentity directory;         // its state when listed
    std::vector<Shown> shown;         // in listing order
    std::vector<ListedEntry> listed;  // the source entries behind them, for the read-ahead
  };

  // path: the mirrored path listed.
  void keep(const std::string& path, Listing listing);
  // The listing kept for path while the directory is in state directory, taken out.
  std::optional<Listing> take(const std::string& path, const SourceIdentity& directory);
  void clear();

 private:
  std::mutex mutex;
  std::deque<std::pair<std::string, Listing>> held;  // oldest first
};

// The process's.
ListingsAhead& listings_ahead();
