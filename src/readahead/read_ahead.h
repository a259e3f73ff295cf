#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "cache/source_identity.h"
#include "decoders/flac_header.h"

// The mount's read-ahead, as the handlers see it: listings feed it (read_ahead_listing,
// read_ahead_directories) and getattr asks it (read_ahead_size). Behind it: sizes_ahead
// measures the sizes of a listing's files, directories_ahead lists the directories a walk
// goes to next, and listings_ahead keeps those listings until the walker arrives.

struct ListedEntry {
  std::string name;
  struct stat record;
};

// Whether listings are worth collecting: sizes are remembered at all.
bool read_ahead_wanted();

// While one is alive on a thread, the plain FLAC files that thread's listing opens to look
// for a sheet inside are measured there and then (by the sink of sizes_sink, on whatever
// threads the lookup runs), and the next read_ahead_listing on the thread holds their sizes
// as known: each file is opened and read once. Listings nest on no thread.
class ListingSizes {
 public:
  ListingSizes();
  ~ListingSizes();
  ListingSizes(const ListingSizes&) = delete;
  ListingSizes& operator=(const ListingSizes&) = delete;

  struct Measured {
    std::string key;
    SourceIdentity identity;
    uint64_t size;
  };
  void add(Measured measured);
  std::vector<Measured> take();

 private:
  std::mutex mutex;
  std::vector<Measured> measured;
  ListingSizes* outer;
};

// What measures, for the listing alive on this thread, a plain FLAC file (path, a source
// path) it found to hold no sheet, still open; none outside a listing.
std::function<void(const std::string& path, OpenedFlac file)> sizes_sink();

// Starts working out, ahead of their stats, the sizes of the files a listing of directory
// (a source path) will show transcoded and that no cache knows. directory_record: the
// directory's lstat from before its entries were read. entries: the shown ones only.
void read_ahead_listing(const std::string& directory, const struct stat& directory_record,
                        const std::vector<ListedEntry>& entries);

// A reader listed directory (a mirrored path) with these subdirectories: the directories a
// walk lists next are listed ahead of it.
void read_ahead_directories(const std::string& directory, std::vector<std::string> subdirectories);

// The size read ahead for key while its source keeps identity; waits while it is being
// worked out, calling before_wait first. false: work it out as without read-ahead.
bool read_ahead_size(const std::string& key, const SourceIdentity& identity, uint64_t& size,
                     void (*before_wait)() = nullptr);

// Forgets all; called at unmount once the pool has stopped.
void stop_read_ahead();
