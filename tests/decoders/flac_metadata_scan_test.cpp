// The direct scan of FLAC metadata that the measuring path uses, held against libFLAC's
// reading of the same files: the same calls into the encoder, and the same picture bytes
// where they are asked for.
#include "decoders/flac_metadata_scan.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "decoders/flac_decoder.h"
#include "decoders/flac_header.h"
#include "handles/unique_fd.h"
#include "support/fixtures.h"
#include "support/recording_encoder.h"

namespace {

// What one reading of a file leaves behind: the value read_tags returned (or -2 when the file
// would not open), the calls the recording encoder saw, in order, and the data bytes of each
// picture it was handed.
struct Reading {
  int result = 0;
  std::vector<std::string> calls;
  std::vector<std::vector<uint8_t>> pictures;
};

// libFLAC's reading, or a measuring one.
Reading read_tags(const std::string& path, std::optional<PictureBytes> measuring) {
  FlacDecoder decoder;
  RecordingEncoder encoder;
  // -2 marks a failed open. A file that opens for one reading and not the other then shows up as a
  // result mismatch in expect_measured_as_read.
  if (decoder.open_source(path.c_str()) != 0) return {-2, {}, {}};
  // measure_only has to come after open_source and before read_tags. Without a mode, this is
  // libFLAC's full reading.
  if (measuring) decoder.measure_only(*measuring);
  const int result = decoder.read_tags(&encoder);
  // Only each picture's data bytes are kept, so picture comparisons look at bytes alone; other
  // picture fields show up only through the recorded calls.
  Reading reading{result, encoder.calls, {}};
  for (const auto& picture : encoder.pictures) reading.pictures.push_back(picture.data);
  return reading;
}

// A measuring read makes libFLAC's calls, and passes its picture bytes where asked.
void expect_measured_as_read(const std::string& path, const std::string& name) {
  const Reading full = read_tags(path, std::nullopt);
  // One full reading is the reference for both modes. With Skipped, only the result and the calls
  // must match, since no picture bytes are expected then.
  for (const PictureBytes pictures : {PictureBytes::Skipped, PictureBytes::Read}) {
    const Reading measured = read_tags(path, pictures);
    EXPECT_EQ(measured.result, full.result) << name;
    EXPECT_EQ(measured.calls, full.calls) << name;
    if (pictures == PictureBytes::Read) {
      EXPECT_EQ(measured.pictures, full.pictures) << name;
    }
  }
}

// Runs the direct scan on its own. It gives Failed when the file cannot be opened or stat'ed;
// otherwise it hands over a HeadReader capped at kFlacHeadBytes together with the whole file size.
// The encoder's record is dropped, and only the verdict counts.
ScanResult scan(const std::string& path) {
  const UniqueFd file(open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!file || fstat(file.get(), &st) != 0) return ScanResult::Failed;
  RecordingEncoder encoder;
  return scan_flac_metadata(HeadReader(file.get(), kFlacHeadBytes), st.st_size,
                            PictureBytes::Skipped, encoder);
}

// prefix is taken by value and grown in place. A 13-byte tag followed by plain gives 13 +
// plain.size() bytes.
std::vector<uint8_t> with_prefix(std::vector<uint8_t> prefix, const std::vector<uint8_t>& rest) {
  prefix.insert(prefix.end(), rest.begin(), rest.end());
  return prefix;
}

// Each case writes its own FLAC with that case's channels, rate, comments and pictures. It then
// checks the scan's verdict and that both measuring modes reproduce libFLAC's reading.
TEST(FlacMetadataScan, MakesTheCallsLibFlacReadingMakes) {
  fixtures::TempDir dir;
  fixtures::AudioSpec spec;
  spec.total_samples = 5000;
  fixtures::Picture front;
  front.data = fixtures::solid_png(10, 10, 0x112233);
  front.description = "Vorderseite";
  fixtures::Picture back;
  back.type = 4;
  back.mime_type = "image/jpeg";
  back.data = std::vector<uint8_t>(70000, 0xFF);
  fixtures::Picture empty;
  empty.mime_type = "";
  fixtures::Picture wordy = front;  // its texts do not fit the first small read
  wordy.description = std::string(6000, 'w');
  const struct {
    const char* name;
    fixtures::Comments comments;
    std::vector<fixtures::Picture> pictures;
    unsigned channels;
    unsigned rate;
    ScanResult scanned;
  } cases[] = {
      {"tags and pictures",
       {"TITLE=T", "ARTIST=A", "TRACKNUMBER=2", "REPLAYGAIN_TRACK_GAIN=-2 dB"},
       {front, back},
       2,
       44100,
       ScanResult::Done},
      {"odd comments",
       {"NOEQUALS", "=empty name", "title=lower", "DATE="},
       {},
       1,
       8000,
       ScanResult::Done},
      {"picture without data", {}, {empty}, 2, 96000, ScanResult::Done},
      {"long description", {"TITLE=x"}, {wordy, back}, 2, 48000, ScanResult::Done},
      {"three channels", {"TITLE=x"}, {}, 3, 44100, ScanResult::Done},
  };
  // The shared spec is copied per case, so one case's channels and rate never carry into the next.
  for (const auto& c : cases) {
    fixtures::AudioSpec s = spec;
    s.channels = c.channels;
    s.sample_rate = c.rate;
    const std::string path = dir / (std::string(c.name) + ".flac");
    ASSERT_TRUE(fixtures::write_flac(path, s, c.comments, c.pictures)) << c.name;
    EXPECT_EQ(scan(path), c.scanned) << c.name;
    expect_measured_as_read(path, c.name);
  }
}

// Both files must get NotHandled from the scan, not Failed, so libFLAC reads them instead.
// Measuring reads of them must still match libFLAC's.
TEST(FlacMetadataScan, LeavesUnusualLayoutsToLibFlac) {
  fixtures::TempDir dir;
  fixtures::AudioSpec spec;
  spec.total_samples = 5000;
  fixtures::Picture cover;
  cover.data = std::vector<uint8_t>(5000, 7);
  ASSERT_TRUE(fixtures::write_flac(dir / "plain.flac", spec, {"TITLE=Plain"}, {cover}));
  const std::vector<uint8_t> plain = fixtures::read_file(dir / "plain.flac");
  // An ID3v2 tag in front (libFLAC skips it), and a file cut inside its cover.
  const std::vector<uint8_t> id3 = {'I', 'D', '3', 4, 0, 0, 0, 0, 0, 3, 0, 0, 0};
  ASSERT_TRUE(fixtures::write_file(dir / "id3.flac", with_prefix(id3, plain)));
  // Keeps the first plain.size() / 2 bytes, rounded down. With a 5000-byte cover, the cut falls
  // inside it.
  ASSERT_TRUE(fixtures::write_file(
      dir / "cut.flac", std::vector<uint8_t>(plain.begin(), plain.begin() + plain.size() / 2)));
  for (const char* name : {"id3.flac", "cut.flac"}) {
    EXPECT_EQ(scan(dir / name), ScanResult::NotHandled) << name;
    expect_measured_as_read(dir / name, name);
  }
}

}  // namespace
