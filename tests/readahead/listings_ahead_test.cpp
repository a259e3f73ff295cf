// A listing made ahead answers its walker once, and only while the directory is unchanged.
#include "readahead/listings_ahead.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

namespace {

ListingsAhead::Listing listing_of(int64_t mtime, const std::string& name) {
  ListingsAhead::Listing listing;
  listing.directory.mtime_sec = mtime;
  listing.shown.push_back({name, {}});
  return listing;
}

SourceIdentity state(int64_t mtime) {
  SourceIdentity identity;
  identity.mtime_sec = mtime;
  return identity;
}

TEST(ListingsAhead, AnswersItsWalkerOnceWhileTheDirectoryIsUnchanged) {
  ListingsAhead listings;
  listings.keep("/a", listing_of(1, "old.mp3"));
  listings.keep("/a", listing_of(2, "new.mp3"));  // listed ahead again: the later one holds
  listings.keep("/b", listing_of(1, "b.mp3"));

  EXPECT_FALSE(listings.take("/c", state(1))) << "never listed ahead";
  EXPECT_FALSE(listings.take("/b", state(5))) << "changed since: listed afresh";
  EXPECT_FALSE(listings.take("/b", state(1))) << "a changed one is dropped, not kept";
  const auto found = listings.take("/a", state(2));
  ASSERT_TRUE(found);
  EXPECT_EQ(found->shown.front().name, "new.mp3");
  EXPECT_FALSE(listings.take("/a", state(2))) << "handed over once";
}

// A walker that catches up with a listing still being made waits for it: the same directory
// is never read, looked into for sheets and measured twice.
TEST(ListingsAhead, AWalkerWaitsForTheListingUnderWay) {
  ListingsAhead listings;
  auto underway = std::make_unique<ListingsAhead::Underway>(listings, "/a");
  std::future<std::optional<ListingsAhead::Listing>> taken =
      std::async(std::launch::async, [&] { return listings.take("/a", state(1)); });
  // Without the wait the walker would have found nothing by now, whatever the timing.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(taken.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  EXPECT_FALSE(listings.take("/b", state(1))) << "another directory does not wait";
  listings.keep("/a", listing_of(1, "a.mp3"));
  underway.reset();
  const std::optional<ListingsAhead::Listing> found = taken.get();
  ASSERT_TRUE(found);
  EXPECT_EQ(found->shown.front().name, "a.mp3");
}

TEST(ListingsAhead, AListingThatEndsWithoutAnAnswerLetsTheWalkerListItself) {
  ListingsAhead listings;
  { const ListingsAhead::Underway underway(listings, "/a"); }
  EXPECT_FALSE(listings.take("/a", state(1)));
}

TEST(ListingsAhead, HoldsAFewAndDropsTheOldestFirst) {
  ListingsAhead listings;
  const int count = static_cast<int>(ListingsAhead::kMaxHeld) + 2;
  for (int i = 0; i < count; ++i) listings.keep("/" + std::to_string(i), listing_of(1, "x"));
  EXPECT_FALSE(listings.take("/0", state(1)));
  EXPECT_FALSE(listings.take("/1", state(1)));
  EXPECT_TRUE(listings.take("/2", state(1)));
  EXPECT_TRUE(listings.take("/" + std::to_string(count - 1), state(1)));
  listings.clear();
  EXPECT_FALSE(listings.take("/3", state(1)));
}

}  // namespace
