/*
 * Opens sources only to ask the kernel, through posix_fadvise with WILLNEED, to start reading
 * their first 256 KiB. prefetch_head closes the file at once, while PrefetchedHeads keeps each
 * descriptor in a map under a mutex until take hands it over or close_all drops it.
 */
#include "decoders/prefetch_head.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

// A longer read is the decoder's own.
constexpr off_t kHeadBytes = 256 * 1024;

}  // namespace

void prefetch_head(const std::string& path) {
  const UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  // Whoever reads it finds out why it would not open.
  if (fd) posix_fadvise(fd.get(), 0, kHeadBytes, POSIX_FADV_WILLNEED);
}

PrefetchedHeads::PrefetchedHeads(const std::string& directory)
    : directory(open(directory.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)) {}

void PrefetchedHeads::prefetch(const std::string& name) {
  if (!directory) return;
  UniqueFd fd(openat(directory.get(), name.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return;
  posix_fadvise(fd.get(), 0, kHeadBytes, POSIX_FADV_WILLNEED);
  std::lock_guard lock(mutex);
  // A name prefetched twice keeps the newer descriptor, and the older one is closed.
  files.insert_or_assign(name, std::move(fd));
}

UniqueFd PrefetchedHeads::take(const std::string& name) {
  std::lock_guard lock(mutex);
  const auto it = files.find(name);
  if (it == files.end()) return UniqueFd();
  UniqueFd fd = std::move(it->second);
  files.erase(it);
  return fd;
}
