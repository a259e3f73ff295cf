// The small header readers that decide before FFmpeg or libFLAC look at a file: DRM in
// an ASF header, a FLAC stream's channel count, a Musepack SV8 length. Each must answer
// from well-formed headers and stay within damaged ones.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "decoders/asf_protection.h"
#include "decoders/flac_header.h"
#include "decoders/musepack_length.h"
#include "support/fixtures.h"
#include "support/tool_fixtures.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The leading 16 bytes that asf() writes and asf_is_protected looks for. The "not asf" case has
// none of them.
const Bytes kAsfHeader = {0x30, 0x26, 0xb2, 0x75, 0x8e, 0x66, 0xcf, 0x11,
                          0xa6, 0xd9, 0x00, 0xaa, 0x00, 0x62, 0xce, 0x6c};
// One of the two object ids whose presence within the header counts as protection. The "encrypted"
// case places it after another object.
const Bytes kEncryption = {0xfb, 0xb3, 0x11, 0x22, 0x23, 0xbd, 0xd2, 0x11,
                           0xb4, 0xb7, 0x00, 0xa0, 0xc9, 0x55, 0xfc, 0x6e};
// The second such id. The "extended" case holds it alone.
const Bytes kExtendedEncryption = {0x14, 0xe6, 0x8a, 0x29, 0x22, 0x26, 0x17, 0x4c,
                                   0xb9, 0x35, 0xda, 0xe0, 0x7e, 0xe9, 0x28, 0x9c};
// Sixteen bytes of 0x42 stand for any object the reader must step over.
const Bytes kOtherObject(16, 0x42);

// Writes the lowest byte first. Value 0x0102 with 4 bytes gives 02 01 00 00.
void put_le(Bytes& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// stated_size replaces the written size field when it is nonzero. Because 0 means "the real size",
// a zero size field cannot be written this way. payload counts zero bytes after the 24-byte object
// head.
struct AsfObject {
  Bytes guid;
  uint64_t stated_size = 0;  // 0: the real size
  size_t payload = 8;
};

// An ASF header object holding objects; count and header size as stated, or the real ones.
Bytes asf(const std::vector<AsfObject>& objects, int64_t count = -1, uint64_t header_size = 0) {
  // Each child is its 16-byte id, an 8-byte size, then payload zeros. With the default payload,
  // the real size is 24 + 8 = 32.
  Bytes children;
  for (const AsfObject& o : objects) {
    children.insert(children.end(), o.guid.begin(), o.guid.end());
    put_le(children, o.stated_size ? o.stated_size : 24 + o.payload, 8);
    children.insert(children.end(), o.payload, 0);
  }
  Bytes out = kAsfHeader;
  // 30 covers the 16-byte id, the 8-byte size, the 4-byte count and the 2 bytes after it. Two
  // default children give 30 + 64 = 94.
  put_le(out, header_size ? header_size : 30 + children.size(), 8);
  // A negative count writes the real number of objects; any other is written as stated, in 4
  // bytes.
  put_le(out, count < 0 ? objects.size() : static_cast<uint64_t>(count), 4);
  out.insert(out.end(), {1, 2});
  out.insert(out.end(), children.begin(), children.end());
  return out;
}

// "beyond the header" states a size of 30 + 32, which covers only the first child, so the
// encryption object after it must not count. "more counted than present" claims 1000 objects with
// one present. A missing file gives false as well.
TEST(AsfProtection, FindsEitherEncryptionObjectWithinTheHeaderOnly) {
  const struct {
    const char* name;
    Bytes bytes;
    bool found;
  } cases[] = {
      {"plain", asf({{kOtherObject}, {kOtherObject}}), false},
      {"encrypted", asf({{kOtherObject}, {kEncryption}}), true},
      {"extended", asf({{kExtendedEncryption}}), true},
      {"not asf", Bytes(64, 0x30), false},
      {"cut header", Bytes(kAsfHeader.begin(), kAsfHeader.end()), false},
      {"object of size 0", asf({{kOtherObject, 0x1}, {kEncryption}}), false},
      {"object past the end", asf({{kOtherObject, ~0ull}, {kEncryption}}), false},
      {"beyond the header", asf({{kOtherObject}, {kEncryption}}, 2, 30 + 32), false},
      {"more counted than present", asf({{kOtherObject}}, 1000), false},
  };
  fixtures::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fixtures::write_file(dir / "f.wma", c.bytes));
    EXPECT_EQ(asf_is_protected((dir / "f.wma").c_str()), c.found);
  }
  EXPECT_FALSE(asf_is_protected((dir / "missing.wma").c_str()));
}

// Gives -2 when the file cannot be opened; otherwise whatever flac_channels reads from at most
// kFlacHeadBytes of the file's head.
int channels_of(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return -2;
  const int channels = flac_channels(HeadReader(fd, kFlacHeadBytes));
  close(fd);
  return channels;
}

// The cases show three answers: the channel count for a FLAC stream, 0 for the marker without a
// STREAMINFO block first, and -1 for anything not FLAC (empty, WAV, a tag with nothing after it).
TEST(FlacHeader, GivesTheChannelCountOrSaysItIsNoFlac) {
  fixtures::TempDir dir;
  fixtures::AudioSpec spec;
  spec.total_samples = 100;
  for (unsigned channels : {1u, 2u, 6u, 8u}) {
    spec.channels = channels;
    // a.flac is rewritten on each pass and ends up holding the 8-channel file.
    ASSERT_TRUE(fixtures::write_flac(dir / "a.flac", spec));
    EXPECT_EQ(channels_of(dir / "a.flac"), static_cast<int>(channels));
  }
  // An ID3v2 tag before the stream is skipped, as libFLAC skips it.
  Bytes tagged = fixtures::id3v2_title("Tagged");
  const Bytes flac = fixtures::read_file(dir / "a.flac");
  // That 8-channel file, behind an ID3v2 tag, is why "tagged" expects 8.
  tagged.insert(tagged.end(), flac.begin(), flac.end());
  const struct {
    const char* name;
    Bytes bytes;
    int channels;
  } cases[] = {
      {"tagged", tagged, 8},
      {"marker only", {'f', 'L', 'a', 'C'}, 0},
      {"first block not STREAMINFO", {'f', 'L', 'a', 'C', 4, 0, 0, 34}, 0},
      {"empty", {}, -1},
      {"wav", {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'}, -1},
      {"tag then nothing", fixtures::id3v2_title("Only"), -1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fixtures::write_file(dir / "b.flac", c.bytes));
    EXPECT_EQ(channels_of(dir / "b.flac"), c.channels);
  }
}

// One real encoder output must give its 4410 samples. Every hand-built damaged or headerless file
// must give 0.
TEST(MusepackLength, ReadsTheStreamHeadersSampleCount) {
  fixtures::TempDir dir;
  fixtures::AudioSpec spec;
  spec.total_samples = 4410;
  ASSERT_TRUE(fixtures::write_wav(dir / "s.wav", spec));
  ASSERT_TRUE(fixtures::encode_with_tool(fixtures::Tool::Musepack, dir / "s.wav", dir / "s.mpc",
                                         {"T", "", "", ""}));
  EXPECT_EQ(musepack_sv8_samples((dir / "s.mpc").c_str()), 4410u);

  // "SH": key, size, CRC, version 8, count 0x82 0xd8 0x44 = 44100, silence 0.
  const Bytes header = {'S', 'H', 12, 0, 0, 0, 0, 8, 0x82, 0xd8, 0x44, 0};
  // A packet other than "SH" whose stated size matches its 4 bytes, for the reader to step over,
  // as "header second" shows.
  const Bytes other = {'E', 'I', 4, 0};
  // Builds a file from the "MPCK" magic followed by the packets back to back.
  auto file = [](std::vector<Bytes> packets) {
    Bytes out = {'M', 'P', 'C', 'K'};
    for (const Bytes& p : packets) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  const struct {
    const char* name;
    Bytes bytes;
    uint64_t samples;
  } cases[] = {
      {"header first", file({header}), 44100},
      {"header second", file({other, header}), 44100},
      {"no magic", Bytes(header.begin(), header.end()), 0},
      {"no header", file({other, other}), 0},
      {"count cut", file({Bytes(header.begin(), header.begin() + 10)}), 0},
      {"packet longer than the file", file({{'E', 'I', 0x7f}, header}), 0},
      {"packet shorter than its own head", file({{'E', 'I', 1}, header}), 0},
      {"endless length",
       file({{'E', 'I', 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}}), 0},
  };
  // In "count cut", 10 bytes of header keep 0x82 and 0xd8 but lose 0x44, so the count never
  // finishes and the answer is 0.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fixtures::write_file(dir / "x.mpc", c.bytes));
    EXPECT_EQ(musepack_sv8_samples((dir / "x.mpc").c_str()), c.samples);
  }
}

}  // namespace
