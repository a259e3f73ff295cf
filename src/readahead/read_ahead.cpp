#include "readahead/read_ahead.h"

#include <time.h>

#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "app/settings.h"
#include "cache/attr_cache.h"
#include "cache/dir_index.h"
#include "cache/disk_cache.h"
#include "cache/remembered_size.h"
#include "decoders/prefetch_head.h"
#include "fs/list_directory.h"
#include "fs/path_mapping.h"
#include "logging/logger.h"
#include "pool/encode_pool.h"
#include "readahead/directories_ahead.h"
#include "readahead/listings_ahead.h"
#include "readahead/sizes_ahead.h"
#include "transcode/output_key.h"
#include "transcode/output_size.h"

namespace {

bool measure_and_keep(const std::string& source, const std::string& key,
                      const SourceIdentity& identity, uint64_t& size) {
  if (!measure_output_size(source, size)) return false;
  remember_size_on_disk(key, identity, size);
  return true;
}

// With sheets on, the listing's sheet lookup has just asked for these heads (all but those
// the cache directory knows to hold no sheet, whose sizes it mostly knows too): asking
// again costs a tenth of a warm scan's time.
void prefetch_measured(const std::string& source) {
  if (!settings.cuesheets) prefetch_head(source);
}

SizesAhead read_ahead(encode_pool, measure_and_keep, prefetch_measured);

// While one is alive on a thread, the plain FLAC files that thread's listing opens to look
// for a sheet inside are measured there and then (by the sink of sizes_sink, on whatever
// threads the lookup runs), and the next read_ahead_listing on the thread holds their sizes
// as known. Listings nest on no thread.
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

// The listing under way on this thread, when one is.
thread_local ListingSizes* current_listing = nullptr;

ListingSizes::ListingSizes() : outer(current_listing) {
  current_listing = this;
}

ListingSizes::~ListingSizes() {
  current_listing = outer;
}

void ListingSizes::add(Measured one) {
  std::lock_guard lock(mutex);
  measured.push_back(std::move(one));
}

std::vector<ListingSizes::Measured> ListingSizes::take() {
  std::lock_guard lock(mutex);
  return std::exchange(measured, {});
}

void measure_while_listed(ListingSizes& listing, const std::string& path, OpenedFlac file) {
  if (!S_ISREG(file.st.st_mode)) return;
  // Named as a lookup names it: the root's path ends with a slash.
  std::string source = path;
  if (const size_t slash = source.rfind('/'); slash > 0 && source[slash - 1] == '/')
    source.erase(slash, 1);
  const SourceIdentity identity = SourceIdentity::of(file.st);
  const std::string key = output_key(source);
  if (attr_cache.holds(key, identity)) return;
  uint64_t size = 0;
  if (!measure_flac_output_size(source, std::move(file), size)) return;
  remember_size_on_disk(key, identity, size);
  Logging::Logger(Logging::DEBUG) << "Size read ahead: " << source;
  listing.add({key, identity, size});
}

// The listed regular files shown under another name: the ones a stat of that name measures.
// A listing passes on only what it shows, so each shown name has one source here.
std::vector<const ListedEntry*> shown_transcoded(const std::vector<ListedEntry>& entries) {
  std::vector<const ListedEntry*> shown;
  for (const ListedEntry& entry : entries) {
    if (S_ISREG(entry.record.st_mode) && to_output_name(entry.name) != entry.name) {
      shown.push_back(&entry);
    }
  }
  return shown;
}

std::vector<std::string> subdirectories(const std::vector<ListedEntry>& listed) {
  std::vector<std::string> names;
  for (const ListedEntry& entry : listed) {
    if (S_ISDIR(entry.record.st_mode) && entry.name != "." && entry.name != "..")
      names.push_back(entry.name);
  }
  return names;
}

void read_ahead_listing(const std::string& listed_directory, const struct stat& directory_record,
                        const std::vector<ListedEntry>& entries) {
  // Sources are named as a lookup names them: the root's path ends with a slash.
  std::string directory = listed_directory;
  if (!directory.empty() && directory.back() == '/') directory.pop_back();
  // Listed ahead of this reader, or listed already: neither the caches nor the index are
  // asked again.
  if (read_ahead.holds_listing(directory, directory_record)) return;

  std::vector<SizesAhead::File> files;
  for (const ListedEntry* entry : shown_transcoded(entries)) {
    SizesAhead::File file;
    file.source = directory + "/" + entry->name;
    file.key = output_key(file.source);
    file.identity = SourceIdentity::of(entry->record);
    if (!attr_cache.holds(file.key, file.identity)) files.push_back(std::move(file));
  }
  if (files.empty()) return;

  size_t measured_count = 0;
  if (current_listing) {
    std::unordered_map<std::string, ListingSizes::Measured> measured;
    for (ListingSizes::Measured& m : current_listing->take()) measured[m.key] = std::move(m);
    for (SizesAhead::File& file : files) {
      const auto it = measured.find(file.key);
      if (it == measured.end() || !(it->second.identity == file.identity)) continue;
      file.known = true;
      file.size = it->second.size;
      ++measured_count;
    }
  }
  size_t known_count = 0;
  if (DiskCache* disk = disk_cache()) {
    const auto known = disk->database->sizes_in(directory, disk->fingerprint);
    for (SizesAhead::File& file : files) {
      if (file.known) continue;
      const auto it = known.find(file.key);
      if (it == known.end() || !(it->second.id == file.identity)) continue;
      file.known = true;
      file.size = it->second.size;
      ++known_count;
    }
  }
  Logging::Logger(Logging::DEBUG) << "Listing " << directory << ": " << known_count
                                  << " sizes from the index, " << measured_count
                                  << " measured while listed, "
                                  << files.size() - known_count - measured_count << " to work out.";
  read_ahead.listed(directory, directory_record, std::move(files));
}

void list_ahead(const std::string& path);

DirectoriesAhead directories_ahead(encode_pool, list_ahead);

// Lists path as a reader would and keeps what it shows for the reader that comes next. Each
// FLAC is measured while the listing has it open for its sheet: nobody waits for it.
void list_ahead(const std::string& path) {
  const ListingsAhead::Underway underway(listings_ahead(), path);
  timespec scan_start;
  clock_gettime(CLOCK_REALTIME, &scan_start);
  ListingsAhead::Listing listing;
  struct stat directory_record = {};
  {
    const ListingSizes measured_while_listed;
    if (list_shown_entries(path, listing.shown, listing.listed, directory_record) != 0) return;
    read_ahead_listing(to_source_path(path), directory_record, listing.listed);
  }
  std::vector<std::string> below = subdirectories(listing.listed);
  if (!changed_too_recently(directory_record, scan_start)) {
    listing.directory = SourceIdentity::of(directory_record);
    listings_ahead().keep(path, std::move(listing));
  }
  directories_ahead.listed_ahead(path, std::move(below));
}

}  // namespace

bool read_ahead_wanted() {
  return settings.attrcachesize != 0;
}

std::function<void(const std::string& path, OpenedFlac file)> sizes_sink() {
  ListingSizes* listing = current_listing;
  if (!listing || !read_ahead_wanted()) return nullptr;
  return [listing](const std::string& path, OpenedFlac file) {
    measure_while_listed(*listing, path, std::move(file));
  };
}

bool answer_from_listing_ahead(const std::string& path, const struct stat& directory_record,
                               void* buffer, fuse_fill_dir_t filler) {
  std::optional<ListingsAhead::Listing> ahead;
  {
    // The walker caught up: while it waits, its core lists the directory after this one.
    std::optional<EncodePool::ReaderWaits> waits;
    if (listings_ahead().under_way(path)) waits.emplace(encode_pool());
    ahead = listings_ahead().take(path, SourceIdentity::of(directory_record));
  }
  if (!ahead) return false;
  for (const ShownEntry& entry : ahead->shown) {
    if (filler(buffer, entry.name.c_str(), &entry.record, 0) != 0) break;
  }
  read_ahead_after_listing(path, directory_record, ahead->listed);
  return true;
}

void read_ahead_after_listing(const std::string& path, const struct stat& directory_record,
                              const std::vector<ListedEntry>& listed) {
  read_ahead_listing(to_source_path(path), directory_record, listed);
  directories_ahead.listed(path, subdirectories(listed));
}

bool read_ahead_size(const std::string& key, const SourceIdentity& identity, uint64_t& size,
                     void (*before_wait)()) {
  return read_ahead.answer(key, identity, size, before_wait);
}

void stop_read_ahead() {
  directories_ahead.clear();
  listings_ahead().clear();
  read_ahead.clear();
}
