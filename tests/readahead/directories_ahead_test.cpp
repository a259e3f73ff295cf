// Which directories a reader's listing has listed ahead, on a pool of one worker whose queue
// the test drains, so that what was listed never depends on timing.
#include "readahead/directories_ahead.h"

#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

class DirectoriesAheadTest : public ::testing::Test {
 protected:
  void TearDown() override { pool.reset(); }

  // Returns once every job queued so far has run: one worker takes them in order.
  std::vector<std::string> drain() {
    std::promise<void> done;
    pool->submit(&done, 0, EncodePool::Urgency::Ahead, [&] { done.set_value(); });
    done.get_future().wait();
    std::lock_guard lock(mutex);
    return std::exchange(lists, {});
  }

  std::mutex mutex;
  std::vector<std::string> lists;
  std::unique_ptr<EncodePool> pool = std::make_unique<EncodePool>(1);
  DirectoriesAhead ahead{[this]() -> EncodePool& { return *pool; },
                         [this](const std::string& directory) {
                           std::lock_guard lock(mutex);
                           lists.push_back(directory);
                         }};
};

using Names = std::vector<std::string>;

// A depth-first walk of /a (holding x, y, z), /b, /c, /d: each reader's listing lists its
// first subdirectories and the siblings after it ahead, and never one that was listed.
TEST_F(DirectoriesAheadTest, AWalkListsWhatComesNextOnce) {
  const struct {
    const char* listed;
    Names subdirectories;
    Names ahead;
  } walk[] = {
      {"/", {"a", "b", "c", "d"}, {"/a", "/b"}},
      {"/a", {"x", "y", "z"}, {"/a/x", "/a/y", "/c"}},
      {"/a/x", {}, {"/a/z"}},
      {"/a/y", {}, {}},
      {"/a/z", {}, {}},
      {"/b", {}, {"/d"}},
      {"/c", {}, {}},
      {"/d", {}, {}},
  };
  for (const auto& step : walk) {
    SCOPED_TRACE(step.listed);
    ahead.listed(step.listed, step.subdirectories);
    EXPECT_EQ(drain(), step.ahead);
  }
}

// A reader that lists a directory before its turn ahead came keeps it from being listed
// twice; one whose parent was never listed moves nothing on among its siblings.
TEST_F(DirectoriesAheadTest, WhatAReaderListedIsNotListedAhead) {
  ahead.listed("/", {"a", "b", "c"});
  EXPECT_EQ(drain(), (Names{"/a", "/b"}));
  ahead.listed("/c", {});
  ahead.listed("/a", {});
  EXPECT_EQ(drain(), Names{});
  ahead.listed("/elsewhere/deep", {"inner"});
  EXPECT_EQ(drain(), Names{"/elsewhere/deep/inner"});
}

// A reader that lists a directory whose turn ahead is queued but not begun calls it off: the
// walker has caught up, and a second listing would only compete with it.
TEST_F(DirectoriesAheadTest, AQueuedListingAReaderMadeFirstIsCalledOff) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  pool->submit(&release, 0, EncodePool::Urgency::Waiting, [released] { released.wait(); });
  ahead.listed("/", {"a", "b", "c"});
  ahead.listed("/a", {});
  release.set_value();
  EXPECT_EQ(drain(), (Names{"/b", "/c"}));
}

// Jobs queued before a clear (an unmount, new settings) list nothing.
TEST_F(DirectoriesAheadTest, ClearedWorkIsNotDone) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  pool->submit(&release, 0, EncodePool::Urgency::Waiting, [released] { released.wait(); });
  ahead.listed("/", {"a", "b"});
  ahead.clear();
  release.set_value();
  EXPECT_EQ(drain(), Names{});
  ahead.listed("/", {"a", "b"});
  EXPECT_EQ(drain(), (Names{"/a", "/b"})) << "after a clear, a listing starts afresh";
}

}  // namespace
