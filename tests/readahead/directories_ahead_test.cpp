// Which directories a reader's listing has listed ahead, on a pool of one worker whose queue
// the test drains, so that what was listed never depends on timing.
#include "readahead/directories_ahead.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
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
  // What a listing finds below each directory; none where not given.
  std::map<std::string, std::vector<std::string>> tree;
  std::vector<std::string> below(const std::string& directory) const {
    const auto it = tree.find(directory);
    return it == tree.end() ? std::vector<std::string>{} : it->second;
  }
  std::unique_ptr<EncodePool> pool = std::make_unique<EncodePool>(1);
  // Lists as the mount's read-ahead does: what the listing finds moves the window on.
  DirectoriesAhead ahead{[this]() -> EncodePool& { return *pool; },
                         [this](const std::string& directory) {
                           {
                             std::lock_guard lock(mutex);
                             lists.push_back(directory);
                           }
                           ahead.listed_ahead(directory, below(directory));
                         }};
};

using Names = std::vector<std::string>;

std::string child(const std::string& directory, const std::string& name) {
  return directory == "/" ? "/" + name : directory + "/" + name;
}

// Libraries as people keep them: genre/artist/album, artist/album and albums under the root,
// each walked depth first by a reader who lists each directory in turn. Every directory after
// the root is listed ahead before the walker gets there, however deep its albums lie; none is
// listed twice; and a walk that stops leaves no more than a window's worth listed past it.
TEST_F(DirectoriesAheadTest, AWalkAtAnyDepthFindsEachDirectoryListedAheadOnce) {
  const struct {
    const char* layout;
    std::vector<size_t> widths;  // subdirectories per level, from the root down
  } layouts[] = {
      {"genre/artist/album", {3, 2, 4}},
      {"artist/album", {4, 5}},
      {"album", {12}},
  };
  for (const auto& layout : layouts) {
    SCOPED_TRACE(layout.layout);
    tree.clear();
    ahead.clear();
    drain();
    std::vector<std::string> walk;  // depth first, as a walker lists
    const auto build = [&](const auto& self, const std::string& directory, size_t level) -> void {
      walk.push_back(directory);
      if (level == layout.widths.size()) return;
      for (size_t i = 0; i < layout.widths[level]; ++i) {
        const std::string name = "d" + std::to_string(level) + "-" + std::to_string(i);
        tree[directory].push_back(name);
        self(self, child(directory, name), level + 1);
      }
    };
    build(build, "/", 0);

    std::set<std::string> listed_ahead;
    for (size_t step = 0; step < walk.size(); ++step) {
      const std::string& directory = walk[step];
      SCOPED_TRACE(directory);
      if (step > 0) {
        EXPECT_EQ(listed_ahead.count(directory), 1u) << "not listed ahead";
      }
      ahead.listed(directory, below(directory));
      for (const std::string& listed : drain()) {
        EXPECT_TRUE(listed_ahead.insert(listed).second) << listed << " listed twice";
        const auto walked = std::find(walk.begin(), walk.begin() + step + 1, listed);
        EXPECT_EQ(walked, walk.begin() + step + 1) << listed << " listed after its reader";
      }
      size_t past_walker = 0;
      for (const std::string& listed : listed_ahead) {
        if (std::find(walk.begin(), walk.begin() + step + 1, listed) == walk.begin() + step + 1)
          ++past_walker;
      }
      EXPECT_LE(past_walker, 2 * DirectoriesAhead::kAhead);
    }
  }
}

// A reader that lists a directory before its turn ahead came keeps it from being listed
// twice; one whose parent was never listed moves nothing on among its siblings.
TEST_F(DirectoriesAheadTest, WhatAReaderListedIsNotListedAhead) {
  ahead.listed("/", {"a", "b", "c"});
  EXPECT_EQ(drain(), (Names{"/a", "/b", "/c"}));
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
