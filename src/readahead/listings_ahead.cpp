/*
 * Holds up to kMaxHeld listings made ahead, oldest first, and counts per mirrored path the
 * listings still being made. Underway objects raise and lower that count; take waits on the
 * condition variable until it reaches zero, then hands over the kept listing only if the
 * directory's identity still matches.
 */
#include "readahead/listings_ahead.h"

#include <algorithm>
#include <utility>

void ListingsAhead::keep(const std::string& path, Listing listing) {
  // Declared before the lock so it is destroyed after it: evicted listings are freed without the
  // mutex held.
  std::deque<std::pair<std::string, Listing>> dropped;  // freed once the lock is let go
  std::lock_guard lock(mutex);
  const auto same = [&](const auto& entry) { return entry.first == path; };
  if (const auto old = std::find_if(held.begin(), held.end(), same); old != held.end()) {
    dropped.push_back(std::move(*old));
    held.erase(old);
  }
  held.emplace_back(path, std::move(listing));
  while (held.size() > kMaxHeld) {
    dropped.push_back(std::move(held.front()));
    held.pop_front();
  }
}

bool ListingsAhead::under_way(const std::string& path) {
  std::lock_guard lock(mutex);
  return underway.count(path) != 0;
}

ListingsAhead::Underway::Underway(ListingsAhead& listings, std::string path)
    : listings(listings), path(std::move(path)) {
  std::lock_guard lock(listings.mutex);
  ++listings.underway[this->path];
}

ListingsAhead::Underway::~Underway() {
  {
    std::lock_guard lock(listings.mutex);
    const auto it = listings.underway.find(path);
    // A count, not a flag, so take waits until every maker of the same path has finished.
    if (--it->second == 0) listings.underway.erase(it);
  }
  listings.ended.notify_all();
}

std::optional<ListingsAhead::Listing> ListingsAhead::take(const std::string& path,
                                                          const SourceIdentity& directory) {
  std::unique_lock lock(mutex);
  ended.wait(lock, [&] { return underway.count(path) == 0; });
  const auto same = [&](const auto& entry) { return entry.first == path; };
  const auto it = std::find_if(held.begin(), held.end(), same);
  if (it == held.end()) return std::nullopt;
  std::optional<Listing> found;
  // A listing of a directory that has changed is erased as well, without being returned.
  if (it->second.directory == directory) found = std::move(it->second);
  held.erase(it);
  return found;
}

void ListingsAhead::clear() {
  std::deque<std::pair<std::string, Listing>> dropped;
  std::lock_guard lock(mutex);
  dropped.swap(held);
}

ListingsAhead& listings_ahead() {
  static ListingsAhead listings;
  return listings;
}
