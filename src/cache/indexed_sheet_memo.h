#pragma once

#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "cache/cache_database.h"
#include "cache/source_identity.h"
#include "handles/unique_fd.h"
#include "sheets/image_sheet.h"

// The audio files of one directory found to hold no sheet inside, kept in the cache
// directory's index by their identity, so that a remount's first listing does not read every
// file again. Loaded in one query; without a cache directory it knows nothing and keeps nothing.
// A listing asks it from several threads at once.
class IndexedSheetMemo final : public EmbeddedSheetMemo {
 public:
  explicit IndexedSheetMemo(const std::string& directory);

  bool holds_none(const std::string& name) override;
  void found_none(const std::string& name) override;

 private:
  // What lstat says of name, asked once: before the file is read for a sheet. With mutex held.
  std::optional<SourceIdentity> identity_of_locked(const std::string& name);

  const std::string directory;
  const bool kept;                                        // there is a cache directory
  UniqueFd directory_fd;                                  // names are looked up in it
  std::map<std::string, CacheDatabase::KnownSize> known;  // by path
  std::mutex mutex;
  std::map<std::string, std::optional<SourceIdentity>> seen;  // by name
  std::map<std::string, bool> answers;                        // of holds_none, by name
};
