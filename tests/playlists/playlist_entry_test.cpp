/*
 * Checks rewrite_entry against the music_place double: each case gives an entry, the style it is
 * written in and the texts expected back. A relative entry is looked up from /music/album, an
 * absolute path or file URL must lie under /music and is moved to /mnt/mp3, and the listed image
 * turns into two track names spelt in the entry's style. The later tests check that nothing
 * outside IN_DIR is looked up and that absolute entries need a mount point.
 */
#include "playlists/playlist_entry.h"

#include <gtest/gtest.h>

#include "lookup_double.h"

namespace {

struct EntryCase {
  const char* entry;
  EntryStyle style;
  std::vector<std::string> expected;  // empty: the entry stays as it is
};

// kXspf differs from kUtf8 only in its two flags. Under it, input is percent-decoded and
// XML-unescaped and output names are percent-encoded, so "Tom%20&amp;%20Jerry" comes back as
// "Tom%20%26%20Jerry".
constexpr EntryStyle kUtf8{TextEncoding::utf8, false, false};
constexpr EntryStyle kLatin{TextEncoding::windows1252, false, false};
constexpr EntryStyle kXspf{TextEncoding::utf8, true, true};

TEST(RewriteEntry, KeepsItsFormAndChangesOnlyTheName) {
  const EntryCase cases[] = {
      {"one.flac", kUtf8, {"one.mp3"}},
      {"./sub/../one.flac", kUtf8, {"./sub/../one.mp3"}},
      {"../album/one.flac", kUtf8, {"../album/one.mp3"}},
      {"/music/album/one.flac", kUtf8, {"/mnt/mp3/album/one.mp3"}},
      {"/music//album/./one.flac", kUtf8, {"/mnt/mp3//album/./one.mp3"}},
      {"file:///music/album/one%20two.flac", kUtf8, {"file:///mnt/mp3/album/one%20two.mp3"}},
      {"file://localhost/music/caf%c3%a9.flac", kUtf8, {"file://localhost/mnt/mp3/caf%c3%a9.mp3"}},
      {"caf\xE9.flac", kLatin, {"caf\xE9.mp3"}},
      {"caf\xC3\xA9.flac", kUtf8, {"caf\xC3\xA9.mp3"}},
      {"Tom%20&amp;%20Jerry.flac", kXspf, {"Tom%20%26%20Jerry.mp3"}},
      {"sub/x%2Fy.ogg", kXspf, {}},  // a "/" inside a name names no file
      {"image.flac", kUtf8, {"01 - \xC3\x96ne.mp3", "02 - Two.mp3"}},
      {"image.flac", kLatin, {"01 - \xD6ne.mp3", "02 - Two.mp3"}},
      {"image.flac", kXspf, {"01%20-%20%C3%96ne.mp3", "02%20-%20Two.mp3"}},
      {"song.mp3", kUtf8, {}},
      {"cover.jpg", kUtf8, {}},
      {"http://radio.example/stream.flac", kUtf8, {}},
      {"../../etc/x.flac", kUtf8, {}},  // leaves IN_DIR
      {"/music/../etc/x.flac", kUtf8, {}},
      {"/elsewhere/x.flac", kUtf8, {}},
      {"file://host/music/x.flac", kUtf8, {}},
      {"file:///music/bad%zz.flac", kUtf8, {}},
      {"file:///music/cut%2", kUtf8, {}},
      {"file:///music/a.flac?x=1", kUtf8, {}},
      {"dir/", kUtf8, {}},
      {"..", kUtf8, {}},
      {"&bogus;.flac", kXspf, {}},
  };
  const PlaylistPlace place = music_place();
  for (const EntryCase& c : cases) {
    // A false result means the entry stays as written; otherwise texts holds one entry per shown
    // name, two for the image.
    const auto rewritten = rewrite_entry(c.entry, c.style, place);
    if (c.expected.empty()) {
      EXPECT_FALSE(rewritten) << c.entry;
    } else {
      ASSERT_TRUE(rewritten) << c.entry;
      EXPECT_EQ(rewritten->texts, c.expected) << c.entry;
    }
  }
}

TEST(RewriteEntry, LooksUpOnlyInsideInDir) {
  std::vector<std::string> asked;
  const PlaylistPlace place = music_place(&asked);
  for (const char* entry : {"../../x.flac", "/music/../x.flac", "../../../music/album/one.flac",
                            "file:///etc/passwd", "/music/album/../../x.flac"}) {
    EXPECT_FALSE(rewrite_entry(entry, kUtf8, place)) << entry;
  }
  // The streamed message is built only when the expectation fails, which is when asked is not
  // empty, so front() has an element.
  EXPECT_TRUE(asked.empty()) << asked.front();
  EXPECT_TRUE(rewrite_entry("../top.flac", kUtf8, place));
  // "../top.flac" seen from /music/album resolves to /music, still inside IN_DIR, so exactly one
  // lookup is made, recorded as directory|name.
  EXPECT_EQ(asked, std::vector<std::string>{"/music|top.flac"});
}

TEST(RewriteEntry, AbsoluteEntriesStayWithoutAMountPoint) {
  PlaylistPlace place = music_place();
  // With no mount point an absolute entry has nowhere to go and stays, while a relative one is
  // still rewritten.
  place.mount_point.clear();
  EXPECT_FALSE(rewrite_entry("/music/album/one.flac", kUtf8, place));
  EXPECT_TRUE(rewrite_entry("one.flac", kUtf8, place));
}

}  // namespace
