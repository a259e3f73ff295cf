#include "cache/indexed_sheet_memo.h"

#include <fcntl.h>
#include <sys/stat.h>

#include "cache/disk_cache.h"
#include "logging/logger.h"

namespace {

// The index keeps these beside the sizes, under a fingerprint of their own: the answer
// depends on the file alone, not on the output settings. Raised when the way a sheet is
// found inside a file changes.
constexpr const char* kNoSheetInside = "no sheet inside r1";

}  // namespace

IndexedSheetMemo::IndexedSheetMemo(const std::string& directory)
    : directory(directory), kept(disk_cache() != nullptr) {
  if (!kept) return;
  known = disk_cache()->database->sizes_in(directory, kNoSheetInside);
  // By name in the directory: a whole path's walk for each file costs a listing more.
  directory_fd = UniqueFd(open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

std::optional<SourceIdentity> IndexedSheetMemo::identity_of_locked(const std::string& name) {
  auto [it, added] = seen.try_emplace(name);
  struct stat st;
  if (added && directory_fd &&
      fstatat(directory_fd.get(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    it->second = SourceIdentity::of(st);
  }
  return it->second;
}

bool IndexedSheetMemo::holds_none(const std::string& name) {
  if (!kept) return false;
  std::lock_guard lock(mutex);
  auto [answer, added] = answers.try_emplace(name, false);
  if (!added) return answer->second;
  const std::optional<SourceIdentity> now = identity_of_locked(name);
  const auto row = known.find(directory + "/" + name);
  if (!now || row == known.end() || !(*now == row->second.id)) return false;
  Logging::Logger(Logging::DEBUG) << "No sheet inside " << directory << "/" << name
                                  << ", as the cache directory remembers.";
  return answer->second = true;
}

void IndexedSheetMemo::found_none(const std::string& name) {
  if (!kept) return;
  // The identity from before the file was read: a change while it was read moves the file
  // on from it, and the row is never found.
  std::optional<SourceIdentity> before;
  {
    std::lock_guard lock(mutex);
    before = identity_of_locked(name);
  }
  if (before)
    disk_cache()->database->store_size(directory + "/" + name, *before, kNoSheetInside, 0);
}
