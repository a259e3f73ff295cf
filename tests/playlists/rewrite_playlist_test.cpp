/*
 * Checks rewrite_playlist on whole texts against music_place: only entry lines or elements change,
 * while line ends, a byte-order mark, comments, blank lines and whitespace around an entry stay.
 * An image entry becomes two tracks whose #EXTINF, PLS Title and Length, or XSPF title and
 * duration come from the lookup, written in the text's own encoding. Further tests map file
 * extensions to formats in any case and feed random text that must come back byte for byte.
 */
#include "playlists/rewrite_playlist.h"

#include <gtest/gtest.h>

#include <random>

#include "lookup_double.h"

namespace {

struct PlaylistCase {
  const char* what;
  PlaylistFormat format;
  std::string text;
  std::string expected;
};

TEST(RewritePlaylist, EachFormatChangesOnlyItsEntries) {
  // In M3U the image's own #EXTINF is replaced per track, and the lookup's 3000 and 2400 become 3
  // and 2 seconds. In PLS the image at number 2 takes numbers 2 and 3, so the radio entry moves
  // from 3 to 4 and NumberOfEntries from 3 to 4. The new keys come out grouped by kind: File, then
  // Title, then Length. XSPF keeps the milliseconds and gives each track its own element. The
  // UTF-16 text is built with an explicit length of 18 because it holds null bytes.
  const PlaylistCase cases[] = {
      {"M3U in Windows-1252 with CRLF, #EXTINF and an image", PlaylistFormat::m3u,
       "#EXTM3U\r\n#EXTINF:3,Caf\xE9\r\ncaf\xE9.flac\r\n\r\n# note\r\n#EXTINF:5,Disc\r\n"
       "image.flac\r\nsong.mp3\r\nhttp://x/y.flac\r\n",
       "#EXTM3U\r\n#EXTINF:3,Caf\xE9\r\ncaf\xE9.mp3\r\n\r\n# note\r\n#EXTINF:3,\xD6ne\r\n"
       "01 - \xD6ne.mp3\r\n#EXTINF:2,Two\r\n02 - Two.mp3\r\nsong.mp3\r\nhttp://x/y.flac\r\n"},
      {"M3U8 with a byte-order mark, no #EXTINF and no last line end", PlaylistFormat::m3u8,
       "\xEF\xBB\xBF/music/album/one.flac\n  missing.ogg\t\nimage.flac",
       "\xEF\xBB\xBF/mnt/mp3/album/one.mp3\n  missing.mp3\t\n01 - \xC3\x96ne.mp3\n02 - Two.mp3"},
      {"M3U whose text is UTF-8 keeps UTF-8", PlaylistFormat::m3u, "caf\xC3\xA9.flac\n",
       "caf\xC3\xA9.mp3\n"},
      {"M3U in Windows-1252 writes track names and titles in it", PlaylistFormat::m3u,
       "\xE9\n#EXTINF:1,x\nimage.flac\n",
       "\xE9\n#EXTINF:3,\xD6ne\n01 - \xD6ne.mp3\n#EXTINF:2,Two\n02 - Two.mp3\n"},
      {"PLS: an image pushes the later entries on", PlaylistFormat::pls,
       "[playlist]\nFile1=one.flac\nTitle1=One\nFile2=image.flac\nTitle2=Disc\nLength2=5\n"
       "File3=http://radio/\nLength3=-1\nNumberOfEntries=3\nVersion=2\n",
       "[playlist]\nFile1=one.mp3\nTitle1=One\nFile2=01 - \xC3\x96ne.mp3\nFile3=02 - Two.mp3\n"
       "Title2=\xC3\x96ne\nTitle3=Two\nLength2=3\nLength3=2\n"
       "File4=http://radio/\nLength4=-1\nNumberOfEntries=4\nVersion=2\n"},
      {"PLS with renamed entries only keeps its numbers", PlaylistFormat::pls,
       "[playlist]\r\nfile1=/music/one.flac\r\nNumberOfEntries=1\r\n",
       "[playlist]\r\nfile1=/mnt/mp3/one.mp3\r\nNumberOfEntries=1\r\n"},
      {"XSPF with file:// and relative locations and an image", PlaylistFormat::xspf,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<playlist version=\"1\" "
       "xmlns=\"http://xspf.org/ns/0/\">\n  <trackList>\n"
       "    <track><location>file:///music/album/one%20more.flac</location></track>\n"
       "    <track>\n      <title>Disc</title>\n      <location>image.flac</location>\n"
       "      <duration>5000</duration>\n    </track>\n"
       "    <track><location>http://x/y.flac</location></track>\n  </trackList>\n</playlist>\n",
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<playlist version=\"1\" "
       "xmlns=\"http://xspf.org/ns/0/\">\n  <trackList>\n"
       "    <track><location>file:///mnt/mp3/album/one%20more.mp3</location></track>\n"
       "    <track>\n      <title>\xC3\x96ne</title>\n"
       "      <location>01%20-%20%C3%96ne.mp3</location>\n"
       "      <duration>3000</duration>\n    </track>\n"
       "    <track>\n      <title>Two</title>\n      <location>02%20-%20Two.mp3</location>\n"
       "      <duration>2400</duration>\n    </track>\n"
       "    <track><location>http://x/y.flac</location></track>\n  </trackList>\n</playlist>\n"},
      {"UTF-16 is given back as it is", PlaylistFormat::m3u,
       std::string("\xFF\xFEo\0n\0e\0.\0f\0l\0a\0c\0", 18),
       std::string("\xFF\xFEo\0n\0e\0.\0f\0l\0a\0c\0", 18)},
  };
  const PlaylistPlace place = music_place();
  for (const PlaylistCase& c : cases) {
    // Each case is compared byte for byte, and c.what names the one that fails.
    EXPECT_EQ(rewrite_playlist(c.format, c.text, place), c.expected) << c.what;
  }
}

TEST(PlaylistFormat, ByExtensionInAnyCase) {
  EXPECT_EQ(playlist_format("a.m3u"), PlaylistFormat::m3u);
  EXPECT_EQ(playlist_format("A.M3U8"), PlaylistFormat::m3u8);
  EXPECT_EQ(playlist_format("x.y.Pls"), PlaylistFormat::pls);
  EXPECT_EQ(playlist_format("mix.XSPF"), PlaylistFormat::xspf);
  // Only a final extension after a dot counts: "a.m3u.txt", the bare "m3u", ".m3ux" and the empty
  // name all give none.
  for (const char* other : {"m3u", "a.m3u.txt", "a.cue", ".m3ux", ""})
    EXPECT_EQ(playlist_format(other), PlaylistFormat::none) << other;
}

// Garbage in any format comes back whole where nothing in it names a source.
TEST(RewritePlaylist, GarbageComesBackUnchanged) {
  // The fixed seed keeps all 200 rounds repeatable; each text is 0 to 399 characters long.
  std::mt19937 random(7);
  const PlaylistPlace place = music_place();
  for (int round = 0; round < 200; ++round) {
    std::string text(random() % 400, '\0');
    // The characters are separators and escape starts that the parsers react to, but the only
    // letters are a and b, so no entry can end in .flac or .ogg. The lookup therefore never shows
    // a name, and every format must return the text unchanged.
    for (char& c : text) c = "ab/.%&<>=\r\n#:\xC3\xE9"[random() % 16];
    for (const PlaylistFormat format :
         {PlaylistFormat::m3u, PlaylistFormat::pls, PlaylistFormat::xspf}) {
      EXPECT_EQ(rewrite_playlist(format, text, place), text);
    }
  }
}

}  // namespace
