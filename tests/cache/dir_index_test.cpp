#include "cache/dir_index.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "fs/entry_name.h"
#include "support/fixtures.h"

namespace {

// A real "mp3" of the shown name first, then FLAC before Ogg in any letter case; nothing
// else is a source.
int audio_rank(const std::string& extension) {
  if (extension == "mp3") return 0;
  std::string lower = extension;
  for (char& c : lower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  if (lower == "flac") return 1;
  if (lower == "ogg") return 2;
  if (lower == "wv") return 3;
  return -1;
}

// A source is listed as .mp3, cut to fit; other names as they are.
std::string shown_as_mp3(const std::string& name) {
  const size_t dot = name.rfind('.');
  if (dot == std::string::npos || audio_rank(name.substr(dot + 1)) <= 0) return name;
  return fit_entry_name(name.substr(0, dot), ".mp3");
}

void touch(const std::string& path) {
  ASSERT_TRUE(fixtures::write_file(path, {}));
}

// Directory changes in these tests come faster than the index keeps listings; wait so
// that the listing built next is the kept one.
void settle() {
  usleep(120'000);
}

TEST(DirIndex, EveryStemHasOneWinnerWhateverTheDirectoryOrder) {
  const char* const names[] = {
      "song.ogg",    "song.flac", "live.concert.ogg", "live.flac", "a.b.c.flac",  ".flac",
      ".hidden.ogg", "notes.txt", "song.txt",         "x.",        "Upper.FLAC",  "take.flac",
      "take.mp3",    "b.c.mp3",   "case.ogg",         "case.OGG",  "folder.flac", "solo.ogg"};
  const struct {
    const char* prefix;
    const char* winner;
  } cases[] = {
      {"song.", "song.flac"},  // lossless before lossy, whichever comes first
      {"take.", "take.mp3"},   // a real file of the shown name before any source
      {"live.", "live.flac"},  // a name shown under the stem before a longer one
      {"live.concert.", "live.concert.ogg"},
      {"a.", "a.b.c.flac"},  // longer names still answer a bare stem
      {"a.b.", "a.b.c.flac"},
      {".", ".flac"},
      {".hidden.", ".hidden.ogg"},
      {"case.", "case.OGG"},  // same rank: the lesser name
      {"b.", ""},             // a real file stands only for its own stem
      {"b.c.", "b.c.mp3"},
      {"folder.", "folder.flac"},  // of any kind: the caller looks at what it found
      {"solo.", "solo.ogg"},
      {"notes.", ""},
      {"x.", ""},
      {"Upper.", "Upper.FLAC"},
      {"upper.", ""},
      {"missing.", ""},
  };
  // Created in both orders, so that neither order of entries can decide.
  for (bool reversed : {false, true}) {
    SCOPED_TRACE(reversed ? "reversed" : "forward");
    fixtures::TempDir dir;
    std::vector<std::string> order(std::begin(names), std::end(names));
    if (reversed) std::reverse(order.begin(), order.end());
    for (const std::string& name : order) {
      if (name == "folder.flac") {
        ASSERT_EQ(mkdir((dir / name).c_str(), 0755), 0);
      } else {
        touch(dir / name);
      }
    }
    settle();
    DirIndex index(1000, audio_rank, shown_as_mp3);
    for (const auto& c : cases) {
      for (int pass = 0; pass < 2; ++pass) {  // built, then from memory
        EXPECT_EQ(index.find(dir.path(), c.prefix), c.winner) << c.prefix;
      }
    }
    // Every prefix at once, as a listing of the directory sees it.
    struct stat listed = {};
    ASSERT_EQ(stat(dir.path().c_str(), &listed), 0);
    timespec start;
    clock_gettime(CLOCK_REALTIME, &start);
    std::vector<std::string> entries(order);
    entries.insert(entries.end(), {".", ".."});
    const auto all = index.view(dir.path(), listed, start, entries).winners;
    ASSERT_TRUE(all);
    for (const auto& c : cases) {
      const auto found = all->find(c.prefix);
      EXPECT_EQ(found == all->end() ? "" : found->second, c.winner) << c.prefix;
    }
    EXPECT_EQ(index.directories(), 1u);
  }
}

// A 255-byte ".wv" name is listed under a stem cut a byte or a character short; the names
// that meet there are decided as any others.
TEST(DirIndex, LongNamesStandForTheStemTheyAreShownUnder) {
  const std::string p(251, 'p');
  const std::string q(250, 'q');
  const struct {
    std::vector<std::string> names;
    std::string prefix;
    std::string winner;
  } cases[] = {
      {{p + "b.wv", p + "a.wv"}, p + ".", p + "a.wv"},    // same rank: the lesser name
      {{p + "a.wv", p + ".ogg"}, p + ".", p + ".ogg"},    // a better format, not cut
      {{p + "a.wv", p + ".mp3"}, p + ".", p + ".mp3"},    // a real file of the shown name
      {{p + "a.wv"}, p + "a.", ""},                       // its whole stem shows nowhere
      {{q + "\xC3\xA9.wv"}, q + ".", q + "\xC3\xA9.wv"},  // not inside the character
      {{q + "\xC3\xA9.wv"}, q + "\xC3.", ""},
  };
  for (const auto& c : cases) {
    fixtures::TempDir dir;
    for (const std::string& name : c.names) touch(dir / name);
    DirIndex index(1000, audio_rank, shown_as_mp3);
    EXPECT_EQ(index.find(dir.path(), c.prefix), c.winner) << c.prefix.size() << " " << c.winner;
  }
}

// A listing hands over the names it read: the index is made from them, not from a second
// reading of the directory, and is kept for the state the listing saw.
TEST(DirIndex, AListingsOwnNamesMakeTheIndexLookupsUse) {
  fixtures::TempDir dir;
  touch(dir / "song.ogg");
  touch(dir / "song.flac");
  settle();
  struct stat listed = {};
  ASSERT_EQ(stat(dir.path().c_str(), &listed), 0);
  timespec start;
  clock_gettime(CLOCK_REALTIME, &start);
  DirIndex index(1000, audio_rank, shown_as_mp3);
  // Names that differ from the directory's show which were used.
  const DirIndex::View view = index.view(dir.path(), listed, start, {".", "..", "song.ogg"});
  ASSERT_TRUE(view.winners);
  EXPECT_EQ(view.winners->at("song."), "song.ogg");
  EXPECT_EQ(index.find(dir.path(), "song."), "song.ogg");

  touch(dir / "other.wv");
  settle();
  EXPECT_EQ(index.find(dir.path(), "song."), "song.flac");  // changed: read anew
  // A listing of the older state is not answered from the newer index, nor the other way.
  EXPECT_EQ(index.view(dir.path(), listed, start, {"song.ogg"}).winners->at("song."), "song.ogg");
  EXPECT_EQ(index.find(dir.path(), "song."), "song.flac");
}

TEST(DirIndex, ChangesAreSeenAtOnce) {
  fixtures::TempDir dir;
  touch(dir / "b.ogg");
  settle();
  DirIndex index(1000, audio_rank, shown_as_mp3);
  const struct {
    const char* what;
    void (*change)(const fixtures::TempDir&);
    const char* prefix;
    const char* after;
  } steps[] = {
      {"new name", [](const fixtures::TempDir& d) { touch(d / "new.flac"); }, "new.", "new.flac"},
      {"removed", [](const fixtures::TempDir& d) { unlink((d / "b.ogg").c_str()); }, "b.", ""},
      {"renamed",
       [](const fixtures::TempDir& d) {
         std::rename((d / "new.flac").c_str(), (d / "other.ogg").c_str());
       },
       "other.", "other.ogg"},
      {"better sibling", [](const fixtures::TempDir& d) { touch(d / "other.flac"); }, "other.",
       "other.flac"},
      {"real file", [](const fixtures::TempDir& d) { touch(d / "other.mp3"); }, "other.",
       "other.mp3"},
  };
  for (const auto& step : steps) {
    index.find(dir.path(), step.prefix);  // built before the change
    settle();
    step.change(dir);
    EXPECT_EQ(index.find(dir.path(), step.prefix), step.after) << step.what;
  }
}

TEST(DirIndex, ADirectoryReplacedUnderTheSamePathIsScannedAgain) {
  fixtures::TempDir root;
  const std::string album = root / "album";
  ASSERT_EQ(mkdir(album.c_str(), 0755), 0);
  touch(album + "/song.flac");
  settle();
  DirIndex index(1000, audio_rank, shown_as_mp3);
  ASSERT_EQ(index.find(album, "song."), "song.flac");

  ASSERT_EQ(std::rename(album.c_str(), (root / "old").c_str()), 0);
  EXPECT_EQ(index.find(album, "song."), "");  // gone: nothing is served from memory
  ASSERT_EQ(mkdir(album.c_str(), 0755), 0);
  touch(album + "/song.ogg");
  EXPECT_EQ(index.find(album, "song."), "song.ogg");
}

TEST(DirIndex, ManyDirectoriesStayWithinTheBound) {
  fixtures::TempDir root;
  constexpr int kDirectories = 300;
  for (int i = 0; i < kDirectories; ++i) {
    const std::string d = root / std::to_string(i);
    ASSERT_EQ(mkdir(d.c_str(), 0755), 0);
    touch(d + "/t.flac");
  }
  settle();
  DirIndex index(100, audio_rank, shown_as_mp3);  // each directory weighs two names here
  for (int i = 0; i < kDirectories; ++i) {
    EXPECT_EQ(index.find(root / std::to_string(i), "t."), "t.flac");
    EXPECT_LE(index.names(), 100u);
  }
  EXPECT_EQ(index.directories(), 50u);
  // The most recent ones are still held; an old one is simply scanned again.
  EXPECT_EQ(index.find(root / "0", "t."), "t.flac");
}

TEST(DirIndex, UnreadableOrMissingDirectoryFindsNothing) {
  fixtures::TempDir dir;
  DirIndex index(1000, audio_rank, shown_as_mp3);
  EXPECT_EQ(index.find(dir / "missing", "a."), "");
  touch(dir / "file");
  EXPECT_EQ(index.find(dir / "file", "a."), "");
}

}  // namespace
