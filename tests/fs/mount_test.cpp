/*
 * These tests mount a small source library through the real file system and check it from outside,
 * using shell commands, plain system calls, a Python tag reader and an MP3 decoder. Audio sources
 * must appear as .mp3 files with predicted sizes, other files must pass through unchanged, every
 * change must be refused, and a damaged source must fail on its own. MountedLibrary builds the
 * source tree in SetUp and then mounts it with options(). Subclasses override options() to add a
 * stats cache, a debug log or VBR encoding. announced_size runs the transcoder in-process to
 * predict what the listing should show.
 */
#include "support/mount.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/mp3_decode.h"
#include "support/settings_guard.h"
#include "transcode/transcoder.h"

namespace {

// 88200 samples, which is two seconds at 44100 Hz.
constexpr uint64_t song_samples = 44100 * 2;
constexpr int command_timeout_ms = 60000;

std::string content_of(const std::string& path) {
  const auto bytes = fixtures::read_file(path);
  return {bytes.begin(), bytes.end()};
}

// Returns 0 when stat fails, because the record is zero-initialised; the EXPECT already reports
// the path and errno.
off_t size_of(const std::string& path) {
  struct stat record = {};
  EXPECT_EQ(stat(path.c_str(), &record), 0) << path << ": " << strerror(errno);
  return record.st_size;
}

// The last 128 bytes of a file of the given size, read first thing after opening it.
std::string read_last_128(const std::string& path, off_t size) {
  // Nothing is read before the pread, so the mirror sees the 128-byte request at offset size - 128
  // as the very first access. The size must be at least 128, or the offset goes negative.
  const int fd = open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0) << path << ": " << strerror(errno);
  if (fd < 0) return {};
  char tag[128] = {};
  EXPECT_EQ(pread(fd, tag, sizeof tag, size - 128), 128) << path;
  close(fd);
  return {tag, sizeof tag};
}

// A small library: tagged FLAC with a cover, an Ogg Vorbis file, plain files,
// a symbolic link and a damaged FLAC.
class MountedLibrary : public ::testing::Test {
 protected:
  // options() is virtual and is called here rather than in a constructor, so the subclasses'
  // overrides take effect. By the time SetUp runs, the whole derived object, including members
  // such as log_path, has been constructed.
  void SetUp() override {
    SKIP_WITHOUT_FUSE();
    fixtures::AudioSpec spec;
    spec.total_samples = song_samples;
    cover = fixtures::solid_png(8, 8, 0x3366cc);
    fixtures::Picture picture;
    picture.data = cover;
    picture.description = "front";
    ASSERT_TRUE(fixtures::write_flac(source / "song.flac", spec,
                                     {"TITLE=First Song", "ARTIST=The Band", "ALBUM=The Album",
                                      "TRACKNUMBER=3", "TRACKTOTAL=12"},
                                     {picture}));
    ASSERT_TRUE(fixtures::write_vorbis(source / "other.ogg", spec, {"TITLE=Other"}));
    ASSERT_TRUE(fixtures::write_file(source / "notes.txt", {'h', 'i', '\n'}));
    // This file has the "fLaC" start of a FLAC file followed by a few bytes of nothing usable; it
    // appears in the mount as broken.mp3 and fails with EIO.
    ASSERT_TRUE(fixtures::write_file(source / "broken.flac", {'f', 'L', 'a', 'C', 0, 1, 2}));
    // The relative target is what lets the mirror report link.mp3 -> song.mp3 with both names
    // translated.
    ASSERT_EQ(symlink("song.flac", (source / "link.flac").c_str()), 0);
    ASSERT_EQ(mkdir((source / "sub").c_str(), 0755), 0);
    mount = std::make_unique<Mount>(source.path(), options());
    ASSERT_TRUE(mount->live()) << "olvex did not mount:\n" << mount->output();
  }

  virtual std::vector<std::string> options() const { return {}; }

  // The size the in-process transcoder announces with the default settings.
  uint64_t announced_size(const std::string& name) const {
    // This uses the transcoder's default settings, so it only predicts sizes for a mount started
    // without options, as the base fixture is.
    Transcoder transcoder(source / name);
    EXPECT_TRUE(transcoder.initialize()) << name;
    return transcoder.size();
  }

  fixtures::TempDir source;
  fixtures::TempDir scratch;
  std::vector<uint8_t> cover;
  std::unique_ptr<Mount> mount;
};

TEST_F(MountedLibrary, ListingShowsMp3NamesWithPredictedSizes) {
  std::string listing;
  // ls reports broken.mp3, whose stat fails, and exits 1 for it.
  ASSERT_EQ(run_command({"ls", "-l", mount->point()}, command_timeout_ms, &listing), 1);
  EXPECT_NE(listing.find("broken.mp3': Input/output error"), std::string::npos) << listing;
  // Each name is matched with a leading space and a trailing newline, so it must be the whole last
  // column of a line and not part of a longer name.
  for (const char* name : {"notes.txt", "sub"}) {
    EXPECT_NE(listing.find(std::string(" ") + name + "\n"), std::string::npos) << listing;
  }
  EXPECT_NE(listing.find(" link.mp3 -> song.mp3\n"), std::string::npos) << listing;
  EXPECT_EQ(listing.find(".flac"), std::string::npos) << listing;
  EXPECT_EQ(listing.find(".ogg"), std::string::npos) << listing;

  for (const char* name : {"song", "other"}) {
    const std::string source_name = std::string(name) + (name[0] == 's' ? ".flac" : ".ogg");
    // The spaces on both sides make the announced size match a complete field of the ls line, not
    // a digit run inside another number.
    const std::string expected = " " + std::to_string(announced_size(source_name)) + " ";
    std::istringstream lines(listing);
    bool found = false;
    for (std::string line; std::getline(lines, line);) {
      // Only regular-file lines (type '-') are checked, which leaves out the link.mp3 symlink line
      // that also ends in a song name.
      if (line[0] == '-' && line.ends_with(std::string(" ") + name + ".mp3")) {
        found = true;
        EXPECT_NE(line.find(expected), std::string::npos) << line << " lacks" << expected;
      }
    }
    EXPECT_TRUE(found) << name << " missing from\n" << listing;
  }
}

TEST_F(MountedLibrary, FullCopyHasExactlyTheAnnouncedSize) {
  for (const char* name : {"song.mp3", "other.mp3"}) {
    const off_t announced = size_of(*mount / name);
    const std::string copy = scratch / name;
    ASSERT_EQ(run_command({"cp", *mount / name, copy}, command_timeout_ms), 0) << name;
    // The size is taken both after the copy and from the mount again, so a full read must neither
    // change the announced size nor produce a file that differs from it.
    EXPECT_EQ(size_of(copy), announced) << name;
    EXPECT_EQ(size_of(*mount / name), announced) << name;
  }
}

TEST_F(MountedLibrary, CopiedFilesDecodeToTheSourceLength) {
  for (const char* name : {"song.mp3", "other.mp3"}) {
    const auto bytes = fixtures::read_file(*mount / name);
    const DecodedMp3 decoded = decode_mp3(bytes);
    EXPECT_TRUE(decoded.clean()) << name << ": " << decoded.errors << " errors";
    EXPECT_EQ(decoded.channels, 2) << name;
    EXPECT_EQ(decoded.sample_rate, 44100) << name;
    // Encoder delay and padding add less than three frames.
    const auto frames = static_cast<int64_t>(decoded.frames());
    // The allowed difference is 3 * 1152 = 3456 samples around 88200; 1152 is the sample count of
    // one MPEG-1 Layer III frame.
    EXPECT_LE(std::llabs(frames - static_cast<int64_t>(song_samples)), 3 * 1152) << name;
  }
}

TEST_F(MountedLibrary, TagsReadBackWithARealTagReader) {
  const std::string copy = scratch / "song.mp3";
  ASSERT_EQ(run_command({"cp", *mount / "song.mp3", copy}, command_timeout_ms), 0);
  // Unlike dump_script in the other test, this reads with mutagen's default translation. It prints
  // the first text of five frames, every picture as hex, and the first three bytes of the last
  // 128.
  const char* script =
      "import sys\n"
      "from mutagen.id3 import ID3\n"
      "t = ID3(sys.argv[1])\n"
      "for k in ('TIT2', 'TPE1', 'TALB', 'TRCK', 'TSSE'):\n"
      "    print(k + '=' + (str(t[k].text[0]) if k in t else '<none>'))\n"
      "for p in t.getall('APIC'):\n"
      "    print('APIC=%s %d %s' % (p.mime, p.type, p.data.hex()))\n"
      "print('v1=' + open(sys.argv[1], 'rb').read()[-128:][:3].decode('latin-1'))\n";
  std::string output;
  ASSERT_EQ(run_python(script, {copy}, &output), 0) << output;
  const std::string expected =
      "TIT2=First Song\nTPE1=The Band\nTALB=The Album\nTRCK=3/12\n"
      "TSSE=OLVEX\nAPIC=image/png 3 " +
      fixtures::hex(cover) + "\nv1=TAG\n";
  EXPECT_EQ(output, expected);
}

TEST_F(MountedLibrary, LastBytesReadFirstAreTheId3v1Tag) {
  const off_t size = size_of(*mount / "song.mp3");
  const std::string tag = read_last_128(*mount / "song.mp3", size);
  EXPECT_EQ(tag.substr(0, 3), "TAG");
  // The ID3v1 title field starts at byte 3. "First Song" is exactly 10 characters, so the
  // substring covers the title without its padding.
  EXPECT_EQ(tag.substr(3, 10), "First Song");
}

TEST_F(MountedLibrary, PassedThroughFilesAreByteIdentical) {
  // The sources remain readable under their own names with identical bytes, even though the
  // listing shows only the .mp3 names.
  for (const char* name : {"notes.txt", "song.flac", "other.ogg"}) {
    EXPECT_EQ(content_of(*mount / name), content_of(source / name)) << name;
  }
  char target[64] = {};
  // readlink does not add a terminator, so the buffer is zeroed and one byte is kept free. The
  // result 8 is the length of "song.mp3".
  ASSERT_EQ(readlink((*mount / "link.mp3").c_str(), target, sizeof target - 1), 8);
  EXPECT_STREQ(target, "song.mp3");
}

TEST_F(MountedLibrary, ChangesAreRefused) {
  const std::string m = mount->point();
  const struct {
    const char* what;
    std::function<int()> attempt;
  } cases[] = {
      {"create", [&] { return open((m + "/new.txt").c_str(), O_WRONLY | O_CREAT, 0644); }},
      {"mkdir", [&] { return mkdir((m + "/newdir").c_str(), 0755); }},
      {"unlink", [&] { return unlink((m + "/notes.txt").c_str()); }},
      {"unlink mp3", [&] { return unlink((m + "/song.mp3").c_str()); }},
      {"rmdir", [&] { return rmdir((m + "/sub").c_str()); }},
      {"rename", [&] { return rename((m + "/notes.txt").c_str(), (m + "/moved.txt").c_str()); }},
      {"symlink", [&] { return symlink("notes.txt", (m + "/newlink").c_str()); }},
      {"chmod", [&] { return chmod((m + "/notes.txt").c_str(), 0600); }},
      {"truncate", [&] { return truncate((m + "/notes.txt").c_str(), 0); }},
      {"truncate mp3", [&] { return truncate((m + "/song.mp3").c_str(), 0); }},
  };
  // Every attempt must fail with -1; the exact errno is not checked.
  for (const auto& c : cases) EXPECT_EQ(c.attempt(), -1) << c.what;

  for (const char* name : {"notes.txt", "song.mp3"}) {
    // Opening for writing still succeeds. Only the write itself is refused, for a passed-through
    // file and for a transcoded one alike.
    const int fd = open((m + "/" + name).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0) << name << ": " << strerror(errno);
    EXPECT_EQ(write(fd, "x", 1), -1) << name;
    close(fd);
  }
  EXPECT_EQ(content_of(source / "notes.txt"), "hi\n");
  std::string listing;
  ASSERT_EQ(run_command({"ls", "-a", source.path()}, command_timeout_ms, &listing), 0);
  // An exact, sorted listing proves that none of the attempts left a new entry or renamed one in
  // the source tree.
  EXPECT_EQ(listing, ".\n..\nbroken.flac\nlink.flac\nnotes.txt\nother.ogg\nsong.flac\nsub\n");
}

TEST_F(MountedLibrary, StatfsIsThatOfTheSourceFileSystem) {
  struct statvfs expected = {}, mirrored = {};
  ASSERT_EQ(statvfs(source.path().c_str(), &expected), 0);
  ASSERT_EQ(statvfs(mount->point().c_str(), &mirrored), 0);
  EXPECT_EQ(mirrored.f_bsize, expected.f_bsize);
  EXPECT_EQ(mirrored.f_blocks, expected.f_blocks);
  EXPECT_EQ(mirrored.f_files, expected.f_files);
  EXPECT_EQ(mirrored.f_namemax, expected.f_namemax);
}

TEST_F(MountedLibrary, DamagedSourceFailsAloneWithEio) {
  struct stat record;
  // errno is cleared first so that a value left over from an earlier call cannot satisfy the EIO
  // check.
  errno = 0;
  EXPECT_EQ(stat((*mount / "broken.mp3").c_str(), &record), -1);
  EXPECT_EQ(errno, EIO);
  errno = 0;
  EXPECT_EQ(open((*mount / "broken.mp3").c_str(), O_RDONLY), -1);
  EXPECT_EQ(errno, EIO);
  // The other entries still work after the failures, so one damaged source does not affect its
  // neighbours.
  EXPECT_GT(size_of(*mount / "song.mp3"), 0);
  EXPECT_EQ(content_of(*mount / "notes.txt"), "hi\n");
}

TEST_F(MountedLibrary, CleanUnmountExitsWithZero) {
  EXPECT_EQ(mount->unmount(), 0) << mount->output();
  EXPECT_FALSE(is_mounted(mount->point()));
}

class MountedWithStatsCache : public MountedLibrary {
  // Without the kernel's attribute cache every stat reaches the mirror.
  std::vector<std::string> options() const override {
    return {"--statcachesize=100", "-o", "attr_timeout=0,entry_timeout=0"};
  }
};

// The first stat gives the predicted size. After a full read, the cache should hold the exact
// size, and a second full read must be exactly that long and still end with an ID3v1 tag.
TEST_F(MountedWithStatsCache, StatAfterAFullReadGivesTheExactSize) {
  for (const char* name : {"song.mp3", "other.mp3"}) {
    const off_t predicted = size_of(*mount / name);
    ASSERT_FALSE(fixtures::read_file(*mount / name).empty()) << name;
    const off_t exact = size_of(*mount / name);
    const auto bytes = fixtures::read_file(*mount / name);
    EXPECT_EQ(static_cast<off_t>(bytes.size()), exact) << name << ", predicted " << predicted;
    EXPECT_EQ(std::string(bytes.end() - 128, bytes.end() - 125), "TAG") << name;
  }
}

class MountedWithDebugLog : public MountedLibrary {
 protected:
  std::vector<std::string> options() const override {
    return {"--logfile=" + log_path, "--log_maxlevel=DEBUG", "--log_format=%M"};
  }
  // scratch belongs to the base class and is constructed before this member, so the path is valid
  // by the time SetUp passes it to the mount.
  std::string log_path = scratch / "olvex.log";
};

// Players read the ID3v1 tag before anything else; the kernel must pass that read on as
// it is, not widened to whole pages that reach back into audio not yet encoded.
TEST_F(MountedWithDebugLog, TheId3v1TagIsServedWithoutEncoding) {
  const off_t size = size_of(*mount / "song.mp3");
  const std::string tag = read_last_128(*mount / "song.mp3", size);
  EXPECT_EQ(tag.substr(0, 3), "TAG");

  const std::string log = content_of(log_path);
  // For a song of, say, 100000 bytes, the log must show a single read of 128 bytes at offset
  // 99872, not a read widened to a whole page.
  EXPECT_NE(log.find("Reading 128 bytes from offset " + std::to_string(size - 128) + "."),
            std::string::npos)
      << log;
  // That message comes only from reads that had to encode.
  EXPECT_EQ(log.find("Successfully read "), std::string::npos) << log;
}

class MountedVbrWithStatsCache : public MountedLibrary {
  std::vector<std::string> options() const override {
    return {"--vbr", "--statcachesize=100", "-o", "attr_timeout=0,entry_timeout=0"};
  }
};

// Reads like cp and cat do: fixed chunks until a read returns 0.
std::vector<uint8_t> read_in_chunks(const std::string& path) {
  // The loop stops at the first read that returns 0 or -1. The check that n is 0 then separates a
  // clean end of file from a read error.
  std::vector<uint8_t> bytes;
  const int fd = open(path.c_str(), O_RDONLY);
  EXPECT_GE(fd, 0) << path << ": " << strerror(errno);
  if (fd < 0) return bytes;
  std::vector<uint8_t> chunk(128 * 1024);
  ssize_t n;
  while ((n = ::read(fd, chunk.data(), chunk.size())) > 0) {
    bytes.insert(bytes.end(), chunk.begin(), chunk.begin() + n);
  }
  EXPECT_EQ(n, 0) << path << ": " << strerror(errno);
  close(fd);
  return bytes;
}

// Copies with cat, which moves the bytes by splicing through the page cache rather than
// by read(); the cache must not fill in pages beyond the stream's real end.
std::vector<uint8_t> copy_with_cat(const std::string& path, const std::string& copy) {
  // The paths are passed as $0 and $1, not pasted into the command, so no quoting in them can
  // change the shell command.
  EXPECT_EQ(run_command({"sh", "-c", "cat \"$0\" > \"$1\"", path, copy}, command_timeout_ms), 0);
  return fixtures::read_file(copy);
}

// A VBR file shrinks from its announced size to its exact one while it is being read;
// the copy must end with the stream, not run on to the old size.
TEST_F(MountedVbrWithStatsCache, ACopyEndsAtTheExactSizeOfAShrinkingFile) {
  // Long enough that the exact end lies several read chunks before the announced one.
  fixtures::AudioSpec spec;
  // 44100 * 60 = 2646000 samples, one minute of audio.
  spec.total_samples = 44100 * 60;
  ASSERT_TRUE(fixtures::write_flac(source / "long.flac", spec, {"TITLE=Long"}));
  const std::function<std::vector<uint8_t>(const std::string&)> copiers[] = {
      read_in_chunks,
      [this](const std::string& path) { return copy_with_cat(path, scratch / "copy.mp3"); },
  };
  time_t mtime = time(nullptr);
  for (const auto& copy : copiers) {
    // A newer source makes the cached exact size stale, so each copy starts announced.
    mtime += 10;
    // Access and modification times are both set to the new value. Adding 10 seconds per copier
    // keeps every mtime later than the one before.
    const timeval times[2] = {{mtime, 0}, {mtime, 0}};
    ASSERT_EQ(utimes((source / "long.flac").c_str(), times), 0);
    const off_t announced = size_of(*mount / "long.mp3");
    const auto bytes = copy(*mount / "long.mp3");
    // Taken after the copy, this stat sees the exact size that the completed read stored in the
    // stats cache.
    const off_t exact = size_of(*mount / "long.mp3");
    EXPECT_LT(exact, announced);
    EXPECT_EQ(static_cast<off_t>(bytes.size()), exact);
    // This guard keeps bytes.end() - 128 inside the vector when a copy comes back short.
    ASSERT_GE(bytes.size(), 128u);
    EXPECT_EQ(std::string(bytes.end() - 128, bytes.end() - 125), "TAG");
    EXPECT_TRUE(decode_mp3(bytes).clean());
  }
}

}  // namespace
