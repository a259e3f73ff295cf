/*
 * Checks the track-map functions against tables of cases. It covers sheet_file_for, which picks
 * the sheet's file name that belongs to an image, and track_ranges, which turns each track's INDEX
 * 01 into a sample range. It also covers track_file_name, which builds numbered, sanitised entry
 * names that fit in 255 bytes. Every table test builds its sheet with sheet_of and tags each
 * expectation with the case, so a failure names the row that broke.
 */
#include "sheets/track_map.h"

#include <gtest/gtest.h>

namespace {

// Tracks are numbered from 1 in list order; only file and index1 are set, every other field keeps
// its default.
Sheet sheet_of(const std::vector<std::pair<std::string, int64_t>>& file_and_index1) {
  Sheet sheet;
  int number = 0;
  for (const auto& [file, index1] : file_and_index1) {
    SheetTrack track;
    track.number = ++number;
    track.file = file;
    track.index1 = index1;
    sheet.tracks.push_back(track);
  }
  return sheet;
}

}  // namespace

// The expected results accept an exact name, the same name in another case, and the base name of a
// Windows path. They also accept a file with the image's stem but another extension, only while
// one audio name has that stem (Album.flac plus Album.ogg makes Album.wav ambiguous). The returned
// name is the sheet's own spelling, as in "ALBUM.FLAC".
TEST(SheetFileFor, NamesTheImageOrItsBaseNameWhenThatIsUnambiguous) {
  const struct {
    std::vector<std::string> files;
    std::string image;
    std::vector<std::string> audio;
    std::optional<std::string> expected;
  } cases[] = {
      {{"Album.flac"}, "Album.flac", {"Album.flac"}, "Album.flac"},
      {{"ALBUM.FLAC"}, "Album.flac", {"Album.flac"}, "ALBUM.FLAC"},
      {{"C:\\rips\\Album.flac"}, "Album.flac", {"Album.flac"}, "C:\\rips\\Album.flac"},
      {{"Album.wav"}, "Album.flac", {"Album.flac"}, "Album.wav"},
      {{"Album.wav"}, "Album.flac", {"Album.flac", "Album.ogg"}, std::nullopt},
      {{"Other.wav"}, "Album.flac", {"Album.flac"}, std::nullopt},
      {{"A.wav", "B.wav"}, "B.flac", {"A.flac", "B.flac"}, "B.wav"},
  };
  for (const auto& c : cases) {
    std::vector<std::pair<std::string, int64_t>> entries;
    // Index positions play no part in choosing a file, so every track gets 0.
    for (const std::string& file : c.files) entries.emplace_back(file, 0);
    EXPECT_EQ(sheet_file_for(sheet_of(entries), c.image, c.audio), c.expected) << c.image;
  }
}

TEST(TrackRanges, RunFromIndexOneToTheNextAndRefuseWhatDoesNotFit) {
  // Index values are CD frames, 75 a second, so 75 frames is 44100 samples and kTotal is 750
  // frames.
  constexpr unsigned kRate = 44100;
  constexpr uint64_t kTotal = 10 * kRate;
  // Worked cases: frame 1 is 44100 / 75 = 588 samples. The "b" track at 10 is skipped, so a's 150
  // frames give 88200. An index of 750 lands exactly on kTotal and would leave an empty last
  // range, so it is refused like 751. Equal indices, -1 (no INDEX 01) and a single track are
  // refused too.
  const struct {
    const char* name;
    std::vector<std::pair<std::string, int64_t>> tracks;
    std::vector<std::pair<uint64_t, uint64_t>> expected;  // empty: refused
  } cases[] = {
      {"two tracks", {{"a", 0}, {"a", 75}}, {{0, kRate}, {kRate, kTotal}}},
      {"a frame is 588 samples at 44.1 kHz", {{"a", 1}, {"a", 2}}, {{588, 1176}, {1176, kTotal}}},
      {"other files' tracks left out",
       {{"a", 0}, {"b", 10}, {"a", 150}},
       {{0, 2 * kRate}, {2 * kRate, kTotal}}},
      {"one track", {{"a", 0}}, {}},
      {"an index at the end", {{"a", 0}, {"a", 750}}, {}},
      {"an index beyond the end", {{"a", 0}, {"a", 751}}, {}},
      {"out of order", {{"a", 75}, {"a", 75}}, {}},
      {"no INDEX 01", {{"a", 0}, {"a", -1}}, {}},
  };
  for (const auto& c : cases) {
    std::string why;
    const auto ranges = track_ranges(sheet_of(c.tracks), "a", kRate, kTotal, why);
    if (c.expected.empty()) {
      EXPECT_FALSE(ranges) << c.name;
      // A refusal must always come with a reason in why.
      EXPECT_FALSE(why.empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(ranges) << c.name << ": " << why;
    ASSERT_EQ(ranges->size(), c.expected.size()) << c.name;
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ((*ranges)[i].first, c.expected[i].first) << c.name;
      EXPECT_EQ((*ranges)[i].end, c.expected[i].second) << c.name;
    }
  }
}

TEST(TrackRanges, PregapStaysWithTheTrackBefore) {
  // Track 2's pregap starts at 225 frames (3 s) and its INDEX 01 at 300 frames (4 s), so track 1
  // must run on to 4 s, not stop at 3 s.
  Sheet sheet = sheet_of({{"a", 0}, {"a", 300}});
  sheet.tracks[1].index0 = 225;
  std::string why;
  const auto ranges = track_ranges(sheet, "a", 44100, 44100 * 10, why);
  ASSERT_TRUE(ranges);
  EXPECT_EQ((*ranges)[0].end, 4u * 44100);
}

// The number is padded to two digits but 100 stays whole, and an empty title becomes "Track NN".
// Slash, tab and DEL each become "_", and an image name is put in front with " - ".
TEST(TrackFileName, NumbersTitlesAndPrefixes) {
  const struct {
    int number;
    std::string title;
    std::string image;
    std::string expected;
  } cases[] = {
      {3, "Intro", "", "03 - Intro.mp3"},
      {100, "Late", "", "100 - Late.mp3"},
      {7, "", "", "07 - Track 07.mp3"},
      {1, "AC/DC\tlive\x7f", "", "01 - AC_DC_live_.mp3"},
      {2, "Song", "Disc 1", "Disc 1 - 02 - Song.mp3"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(track_file_name(c.number, c.title, "mp3", c.image), c.expected);
  }
}

// The title gives way first, then the image name; the number always stays, so that an image's
// tracks keep names of their own.
TEST(TrackFileName, CutToFitAnEntryName) {
  // Budget: 255 bytes minus "01 - " (5) and ".mp3" (4) leaves 246 for the title, an even count, so
  // whole two-byte characters fit.
  std::string accents;  // 400 bytes
  for (int i = 0; i < 200; ++i) accents += "\xC3\xA9";
  const std::string image(250, 'i');
  // "x" shifts the pairs, so 245 bytes would split a character and the cut backs off to 244. "Disc
  // - 02 - " takes 12 bytes and leaves 239, odd, so 238. A long image drops the title entirely; "
  // - 02 - .mp3" leaves 243 bytes for the image, and " - 100 - .mp3" leaves 242.
  const struct {
    const char* what;
    int number;
    std::string title;
    std::string image;
    std::string expected;
  } cases[] = {
      {"long title", 1, accents, "", "01 - " + accents.substr(0, 246) + ".mp3"},
      {"cut inside a character", 1, "x" + accents, "", "01 - x" + accents.substr(0, 244) + ".mp3"},
      {"long title after an image", 2, accents, "Disc",
       "Disc - 02 - " + accents.substr(0, 238) + ".mp3"},
      {"long image", 2, "Song", image, image.substr(0, 243) + " - 02 - .mp3"},
      {"long image, three digits", 100, "Song", image, image.substr(0, 242) + " - 100 - .mp3"},
      {"exactly at the limit", 3, std::string(246, 't'), "",
       "03 - " + std::string(246, 't') + ".mp3"},
  };
  for (const auto& c : cases) {
    const std::string name = track_file_name(c.number, c.title, "mp3", c.image);
    EXPECT_EQ(name, c.expected) << c.what;
    // Every case, cut or not, must stay within 255 bytes.
    EXPECT_LE(name.size(), 255u) << c.what;
  }
}
