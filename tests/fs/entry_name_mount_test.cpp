// Sources whose MP3 names would pass 255 bytes, through a real mount: each is listed once under
// a name that fits, and stat, open, read and a link's target all agree on that name.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/id3_reader.h"
#include "support/mount.h"
#include "support/tool_fixtures.h"

namespace {

// With "a.wv", 255 bytes: one more as ".mp3".
const std::string kAscii(251, 'p');
// With "é.wv", 255 bytes; the cut to 251 would fall inside the "é".
const std::string kAccented = std::string(250, 'q');
const std::string kEAcute = "\xC3\xA9";
// Image stems of 245 bytes, which leave no room for " - NN - " and the extension.
const std::string kImageA = "A" + std::string(244, 'i');
const std::string kImageB = "B" + std::string(244, 'i');

const std::string kSheet =
    "FILE \"image.flac\" WAVE\n"
    "  TRACK 01 AUDIO\n"
    "    TITLE \"One\"\n"
    "    INDEX 01 00:00:00\n"
    "  TRACK 02 AUDIO\n"
    "    TITLE \"Two\"\n"
    "    INDEX 01 00:01:00\n";

// The first string of the output's TIT2 frame, or empty.
std::string title_of(const std::vector<uint8_t>& mp3) {
  const auto tag = id3_reader::parse_id3v2(mp3);
  const id3_reader::Frame* frame = tag ? tag->find("TIT2") : nullptr;
  const auto text = frame ? id3_reader::parse_text_frame(*frame) : std::nullopt;
  return text && !text->strings.empty() ? text->strings[0] : std::string();
}

class LongNamesMounted : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_FUSE();
    fixtures::AudioSpec spec;
    spec.total_samples = 2 * spec.sample_rate;  // two sheet tracks of a second
    ASSERT_TRUE(fixtures::write_wav(scratch / "tone.wav", spec));
    mount = std::make_unique<Mount>(source.path());
  }

  bool make_dir(const std::string& name) const { return mkdir((source / name).c_str(), 0755) == 0; }
  bool wavpack(const std::string& path, const std::string& title) const {
    return fixtures::encode_with_tool(fixtures::Tool::WavPack, scratch / "tone.wav", source / path,
                                      {title, "", "", ""});
  }

  fixtures::TempDir source;
  fixtures::TempDir scratch;
  std::unique_ptr<Mount> mount;
};

TEST_F(LongNamesMounted, ListedOnceUnderANameThatFitsAndOpensToItsStatSize) {
  fixtures::AudioSpec spec;
  spec.total_samples = 2 * spec.sample_rate;
  const struct {
    const char* directory;
    std::function<bool()> make;                // in the directory, sources made in this order
    std::map<std::string, std::string> shown;  // name listed, title of the MP3 it holds
  } cases[] = {
      {"ascii",
       [&] { return wavpack("ascii/" + kAscii + "a.wv", "Ascii"); },
       {{kAscii + ".mp3", "Ascii"}}},
      {"accented",
       [&] { return wavpack("accented/" + kAccented + kEAcute + ".wv", "Accented"); },
       {{kAccented + ".mp3", "Accented"}}},
      // Same format: the lesser name, whichever was made first.
      {"meeting",
       [&] {
         return wavpack("meeting/" + kAscii + "b.wv", "B") &&
                wavpack("meeting/" + kAscii + "a.wv", "A");
       },
       {{kAscii + ".mp3", "A"}}},
      // Lossless before lossy, also when only one of them was cut to meet the other.
      {"ranked",
       [&] {
         return fixtures::write_vorbis(source / ("ranked/" + kAscii + ".ogg"), spec,
                                       {"TITLE=Ogg"}) &&
                wavpack("ranked/" + kAscii + "a.wv", "WavPack");
       },
       {{kAscii + ".mp3", "WavPack"}}},
      // Two images, so their tracks carry the image's name: cut, but never the number.
      {"images",
       [&] {
         return fixtures::write_flac(source / ("images/" + kImageA + ".flac"), spec,
                                     {"CUESHEET=" + kSheet}) &&
                fixtures::write_flac(source / ("images/" + kImageB + ".flac"), spec,
                                     {"CUESHEET=" + kSheet});
       },
       {{kImageA.substr(0, 243) + " - 01 - .mp3", "One"},
        {kImageA.substr(0, 243) + " - 02 - .mp3", "Two"},
        {kImageB.substr(0, 243) + " - 01 - .mp3", "One"},
        {kImageB.substr(0, 243) + " - 02 - .mp3", "Two"}}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(make_dir(c.directory));
    ASSERT_TRUE(c.make()) << c.directory;
  }
  ASSERT_TRUE(mount->live()) << mount->output();

  for (const auto& c : cases) {
    SCOPED_TRACE(c.directory);
    std::vector<std::string> expected;
    for (const auto& [name, title] : c.shown) expected.push_back(name);
    EXPECT_EQ(sorted_listing(*mount / c.directory), expected);
    for (const auto& [name, title] : c.shown) {
      EXPECT_LE(name.size(), 255u);
      const std::string path = *mount / c.directory + "/" + name;
      struct stat record = {};
      ASSERT_EQ(stat(path.c_str(), &record), 0) << name.size() << " bytes: " << name;
      std::vector<uint8_t> bytes;
      ASSERT_EQ(read_all(path, bytes), 0) << name;
      EXPECT_EQ(bytes.size(), static_cast<size_t>(record.st_size)) << name;
      EXPECT_EQ(title_of(bytes), title) << name;
    }
  }
}

// A link's target is renamed as its last component is listed; the rest of the path is not cut.
TEST_F(LongNamesMounted, ALinkLeadsToTheCutName) {
  ASSERT_TRUE(make_dir(kAccented));
  ASSERT_TRUE(wavpack(kAccented + "/" + kAscii + "a.wv", "Linked"));
  const std::string target = "../" + kAccented + "/" + kAscii + "a.wv";
  ASSERT_TRUE(make_dir("links"));
  ASSERT_EQ(symlink(target.c_str(), (source / "links/song").c_str()), 0);
  ASSERT_TRUE(mount->live()) << mount->output();

  char shown[4096] = {};
  const ssize_t length = readlink((*mount / "links/song").c_str(), shown, sizeof shown - 1);
  ASSERT_GT(length, 0);
  EXPECT_EQ(std::string(shown, static_cast<size_t>(length)),
            "../" + kAccented + "/" + kAscii + ".mp3");
  std::vector<uint8_t> bytes;
  ASSERT_EQ(read_all(*mount / "links/song", bytes), 0);
  EXPECT_EQ(title_of(bytes), "Linked");
}

}  // namespace
