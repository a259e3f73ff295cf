// --cover_size through the real mount: every picture comes out as a baseline JPEG that fits,
// read back with a real tag reader and a JPEG marker walk of the test's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/mount.h"

namespace {

constexpr int command_timeout_ms = 60000;

// For each APIC: its MIME type, the JPEG's frame marker, its size, the luma sampling factors,
// and whether its bytes are those of the file named second.
constexpr const char* apic_script =
    "import sys\n"
    "from mutagen.id3 import ID3\n"
    "pictures = ID3(sys.argv[1]).getall('APIC')\n"
    "print(len(pictures))\n"
    "for p in pictures:\n"
    "    d, i, sof = p.data, 2, 'none %dx%d %x' % (0, 0, 0)\n"
    "    while i + 4 <= len(d) and d[i] == 0xff:\n"
    "        m = d[i + 1]\n"
    "        if m == 0xff: i += 1; continue\n"
    "        if m == 1 or 0xd0 <= m <= 0xd7: i += 2; continue\n"
    "        if 0xc0 <= m <= 0xcf and m not in (0xc4, 0xc8, 0xcc):\n"
    "            sof = 'SOF%d %dx%d %x' % (m - 0xc0, d[i + 7] << 8 | d[i + 8],\n"
    "                                      d[i + 5] << 8 | d[i + 6], d[i + 11])\n"
    "            break\n"
    "        i += 2 + (d[i + 2] << 8 | d[i + 3])\n"
    "    same = d == open(sys.argv[2], 'rb').read()\n"
    "    print(p.mime, sof, 'same' if same else 'new')\n";

struct PictureCase {
  const char* name;
  // The ffmpeg output options that make it from a test pattern of size; none for text.
  const char* size;
  std::vector<std::string> encode;
  bool progressive;   // made progressive by jpegtran
  bool folder_cover;  // folder.jpg beside a source without pictures, not embedded
  const char* mime;   // as the source states it
  const char* expected;
};

const PictureCase cases[] = {
    {"png", "3000x2000", {}, false, false, "image/png", "1\nimage/jpeg SOF0 500x333 22 new\n"},
    {"progressive",
     "2400x2400",
     {"-pix_fmt", "yuvj420p"},
     true,
     false,
     "image/jpeg",
     "1\nimage/jpeg SOF0 500x500 22 new\n"},
    {"webp",
     "1000x600",
     {"-c:v", "libwebp"},
     false,
     false,
     "image/webp",
     "1\nimage/jpeg SOF0 500x300 22 new\n"},
    {"fitting",
     "300x300",
     {"-pix_fmt", "yuvj420p"},
     false,
     false,
     "image/jpeg",
     "1\nimage/jpeg SOF0 300x300 22 same\n"},
    {"folder",
     "1600x1600",
     {"-pix_fmt", "yuvj420p"},
     false,
     true,
     "image/jpeg",
     "1\nimage/jpeg SOF0 500x500 22 new\n"},
    {"text", nullptr, {}, false, false, "image/png", "0\n"},
};

const char* extension_of(const PictureCase& c) {
  if (c.size == nullptr) return "txt";
  if (std::string(c.mime) == "image/png") return "png";
  if (std::string(c.mime) == "image/webp") return "webp";
  return "jpg";
}

bool make_picture(const PictureCase& c, const std::string& path, std::string& output) {
  if (c.size == nullptr) return fixtures::write_file(path, {'n', 'o', ' ', 'i', 'm', 'g'});
  const std::string made = c.progressive ? path + ".baseline.jpg" : path;
  std::vector<std::string> argv = {"ffmpeg",    "-nostdin", "-loglevel",
                                   "error",     "-y",       "-f",
                                   "lavfi",     "-i",       std::string("testsrc=size=") + c.size,
                                   "-frames:v", "1"};
  argv.insert(argv.end(), c.encode.begin(), c.encode.end());
  argv.push_back(made);
  if (run_command(argv, command_timeout_ms, &output) != 0) return false;
  if (!c.progressive) return true;
  return run_command({"jpegtran", "-progressive", "-outfile", path, made}, command_timeout_ms,
                     &output) == 0;
}

TEST(CoverSizeMount, EveryPictureBecomesABaselineJpegThatFits) {
  SKIP_WITHOUT_FUSE();
  fixtures::TempDir source, pictures;
  fixtures::AudioSpec spec;
  for (const PictureCase& c : cases) {
    const std::string picture = pictures / (std::string(c.name) + "." + extension_of(c));
    std::string output;
    ASSERT_TRUE(make_picture(c, picture, output)) << c.name << ": " << output;
    ASSERT_EQ(mkdir((source / c.name).c_str(), 0755), 0);
    std::vector<fixtures::Picture> embedded;
    if (c.folder_cover) {
      ASSERT_TRUE(
          fixtures::write_file(source / c.name + "/folder.jpg", fixtures::read_file(picture)));
    } else {
      embedded.push_back({c.mime, 3, "front", fixtures::read_file(picture)});
    }
    ASSERT_TRUE(fixtures::write_flac(source / c.name + "/song.flac", spec, {"TITLE=T"}, embedded));
  }

  Mount mount(source.path(), {"--cover_size=500", "--covers=folder", "--log_stderr"});
  ASSERT_TRUE(mount.live()) << mount.output();
  for (const PictureCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string mp3 = mount / c.name + "/song.mp3";
    struct stat st = {};
    ASSERT_EQ(stat(mp3.c_str(), &st), 0);
    std::vector<uint8_t> bytes;
    ASSERT_EQ(read_all(mp3, bytes), 0);
    EXPECT_EQ(static_cast<uint64_t>(st.st_size), bytes.size());
    std::string output;
    const std::string picture = pictures / (std::string(c.name) + "." + extension_of(c));
    EXPECT_EQ(run_python(apic_script, {mp3, picture}, &output), 0) << output;
    EXPECT_EQ(output, c.expected);
  }
  EXPECT_EQ(mount.unmount(), 0);
  // The text is left out with one line, the song still served.
  const std::string log = mount.output();
  size_t errors = 0;
  for (size_t at = log.find(" ERROR: "); at != std::string::npos;
       at = log.find(" ERROR: ", at + 1)) {
    ++errors;
  }
  EXPECT_EQ(errors, 1u) << log;
  EXPECT_NE(log.find("A cover picture of " + source / "text/song.flac"), std::string::npos) << log;
}

}  // namespace
