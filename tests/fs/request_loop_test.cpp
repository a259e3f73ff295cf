// The loop that serves the mount's requests: a walk's stats stay on one thread, and a signal
// ends the mount as libfuse's own loop would.
#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cache_mount.h"

namespace {

constexpr int kSongs = 12;
constexpr int kExitTimeoutMs = 30000;

class RequestLoop : public CacheMounts {
 protected:
  void SetUp() override {
    CacheMounts::SetUp();
    if (IsSkipped()) return;
    ASSERT_EQ(mkdir((source / "album").c_str(), 0755), 0);
    for (int i = 0; i < kSongs; ++i) add_song("album/" + std::to_string(10 + i) + ".flac", 0.2);
    // A directory changed within the timestamp granularity is read again at every lookup;
    // these tests are about what follows a listing that is kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }

  static int count_of(const std::string& text, const std::string& part) {
    int count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
      ++count;
    return count;
  }

  static void list(const std::string& directory) {
    DIR* dir = opendir(directory.c_str());
    ASSERT_NE(dir, nullptr) << directory;
    while (readdir(dir) != nullptr) {
    }
    closedir(dir);
  }
};

// Once a listing's sizes are worked out ahead, every stat is answered at once, so the thread
// that reads the requests never hands them over to another one.
TEST_F(RequestLoop, TheStatsAfterAListingAreServedByOneThread) {
  const std::string log = scratch / "tid.log";
  Mount mount(source.path(), {"--logfile=" + log, "--log_maxlevel=DEBUG", "--log_format=%I %M",
                              "-o", "attr_timeout=0,entry_timeout=0"});
  ASSERT_TRUE(mount.live()) << mount.output();
  list(mount / "album");
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadersTimeoutMs);
  while (count_of(text_of(log), " Size read ahead: ") < kSongs) {
    ASSERT_LT(std::chrono::steady_clock::now(), deadline) << text_of(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < kSongs; ++i) {
      struct stat record = {};
      EXPECT_EQ(stat((mount / ("album/" + std::to_string(10 + i) + ".mp3")).c_str(), &record), 0);
    }
  }
  EXPECT_EQ(mount.unmount(), 0) << mount.output();

  std::istringstream lines(text_of(log));
  std::set<std::string> threads;
  int stats = 0;
  bool listed = false;
  for (std::string line; std::getline(lines, line);) {
    const size_t space = line.find(' ');
    const std::string message = line.substr(space + 1);
    if (message.rfind("readdir /album", 0) == 0) listed = true;
    if (!listed || message.rfind("getattr /album/", 0) != 0) continue;
    threads.insert(line.substr(0, space));
    ++stats;
  }
  EXPECT_GE(stats, 2 * kSongs);
  EXPECT_EQ(threads.size(), 1u) << text_of(log);
}

// The thread that reads waits in the kernel; a signal still ends the session, and the mount
// is taken down with a clean exit.
TEST_F(RequestLoop, ASignalEndsTheMountCleanly) {
  for (const int number : {SIGTERM, SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(number));
    Mount mount(source.path());
    ASSERT_TRUE(mount.live()) << mount.output();
    list(mount / "album");
    struct stat record = {};
    EXPECT_EQ(stat((mount / "album/10.mp3").c_str(), &record), 0);
    mount.signal(number);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kExitTimeoutMs);
    while (is_mounted(mount.point()) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_FALSE(is_mounted(mount.point())) << "still mounted after the signal";
    EXPECT_EQ(mount.unmount(), 0) << mount.output();
  }
}

}  // namespace
