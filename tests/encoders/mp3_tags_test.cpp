/*
 * Tests the MP3 encoder's tag output. Each test adds text tags or pictures to an Mp3Encoder that
 * writes into a Buffer, then calls begin_stream and emit_tags. It then parses the ID3v2 tag from
 * the buffer's head bytes and the 128-byte ID3v1 tag from its tail bytes. The fixture's emit and
 * strings helpers turn the rendered head into a Tag and a frame into its text strings. Tests that
 * need the older tag format set settings.id3v2_version on the global settings before emitting.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "encoder_harness.h"
#include "encoders/mp3/mp3_encoder.h"
#include "support/id3_reader.h"
#include "support/settings_guard.h"

namespace {

using id3_reader::Tag;

// One encoder over its own Buffer; tags are added, then rendered and read back.
class Mp3Tags : public ::testing::Test {
 protected:
  // Ten seconds of CD audio, so TLEN is 10000.
  void begin() { ASSERT_EQ(encoder.begin_stream(441000, 44100, 2), 0); }

  // A known_size of 0 is how the tests ask for no known file size. If the head does not parse, the
  // test records a failure and gets an empty Tag, so later expectations fail rather than crash.
  Tag emit(uint64_t known_size = 0) {
    EXPECT_EQ(encoder.emit_tags(known_size), 0);
    auto tag = id3_reader::parse_id3v2(harness::head_bytes(buffer));
    EXPECT_TRUE(tag.has_value());
    return tag.value_or(Tag{});
  }

  // Collects a text frame's strings, with a placeholder when the frame is missing or bad. The
  // placeholder keeps the failing comparison readable instead of dereferencing a null frame.
  static std::vector<std::string> strings(const Tag& tag, const std::string& id) {
    const id3_reader::Frame* frame = tag.find(id);
    if (!frame) return {"<no " + id + ">"};
    auto text = id3_reader::parse_text_frame(*frame);
    if (!text) return {"<bad " + id + ">"};
    // In ID3v2.4, text encoding byte 3 is UTF-8. Every caller of this helper expects it.
    EXPECT_EQ(text->encoding, 3) << id;
    return text->strings;
  }

  // Members are built in declaration order, so the buffer exists before the encoder that holds its
  // address. It is also destroyed after the encoder.
  SettingsGuard guard;
  Buffer buffer;
  Mp3Encoder encoder{&buffer};
};

TEST_F(Mp3Tags, AnUntaggedSourceGetsSoftwareAndLengthAndTwelveBytesOfPadding) {
  begin();
  Tag tag = emit();
  EXPECT_EQ(tag.version_major, 4);
  // With no source tags, only the software frame and the length frame are written, in that order.
  EXPECT_EQ(tag.ids(), (std::vector<std::string>{"TSSE", "TLEN"}));
  EXPECT_EQ(strings(tag, "TSSE"), std::vector<std::string>{"OLVEX"});
  EXPECT_EQ(strings(tag, "TLEN"), std::vector<std::string>{"10000"});
  EXPECT_EQ(tag.padding_size, 12u);
  EXPECT_TRUE(tag.padding_all_zero);
  // Then only the CBR information frame, before any audio.
  const size_t info = harness::info_frame_length(harness::head_bytes(buffer), tag.total_size);
  // The tag and the information frame together must fill the head exactly, leaving no audio there
  // yet.
  EXPECT_GT(info, 0u);
  EXPECT_EQ(tag.total_size + info, buffer.head_size());
}

// Frames follow the order in which kinds were first added. The encoder's TSSE comes first, and
// TLEN comes after every tag added before begin_stream.
TEST_F(Mp3Tags, EveryTextKindBecomesItsFrameInTheOrderFirstUsed) {
  const std::vector<std::pair<int, std::string>> kinds = {
      {Title, "TIT2"},     {Artist, "TPE1"},       {Album, "TALB"},     {Genre, "TCON"},
      {Date, "TDRC"},      {Composer, "TCOM"},     {Performer, "TOPE"}, {Copyright, "TCOP"},
      {EncodedBy, "TENC"}, {Organization, "TPUB"}, {Conductor, "TPE3"}, {AlbumArtist, "TPE2"},
  };
  // Tags before begin_stream, as the FLAC decoder delivers them.
  for (const auto& [kind, id] : kinds) encoder.add_text_tag(kind, ("value of " + id).c_str());
  // Tags added here, before begin_stream, land between TSSE and TLEN. Compare the next test, where
  // tags added after begin_stream follow TLEN.
  begin();
  Tag tag = emit();

  std::vector<std::string> expected_ids = {"TSSE"};
  for (const auto& [kind, id] : kinds) {
    expected_ids.push_back(id);
    EXPECT_EQ(strings(tag, id), std::vector<std::string>{"value of " + id});
  }
  expected_ids.push_back("TLEN");
  EXPECT_EQ(tag.ids(), expected_ids);
}

TEST_F(Mp3Tags, RepeatedValuesBecomeStringsOfOneFrame) {
  begin();
  encoder.add_text_tag(Artist, "A");
  encoder.add_text_tag(Title, "T");
  // A repeat of a kind already used appends a string to that frame. It does not start a new frame,
  // so TIT2 keeps its place between the two artists' frame and the end.
  encoder.add_text_tag(Artist, "B");
  Tag tag = emit();
  EXPECT_EQ(tag.count("TPE1"), 1u);
  EXPECT_EQ(strings(tag, "TPE1"), (std::vector<std::string>{"A", "B"}));
  // These tags were added after begin_stream, so they come after TLEN.
  EXPECT_EQ(tag.ids(), (std::vector<std::string>{"TSSE", "TLEN", "TPE1", "TIT2"}));
}

TEST_F(Mp3Tags, KindsWithoutAFrameAndAbsentValuesAddNothing) {
  // 19, -1 and 1000 name no kind with a frame, so they must be ignored rather than indexed.
  encoder.add_text_tag(19, "x");
  encoder.add_text_tag(-1, "x");
  encoder.add_text_tag(1000, "x");
  encoder.add_text_tag(Title, nullptr);
  // A null value adds nothing even for the number kinds, which would otherwise start a TRCK frame.
  encoder.add_text_tag(TrackNumber, nullptr);
  begin();
  EXPECT_EQ(emit().ids(), (std::vector<std::string>{"TSSE", "TLEN"}));
}

struct NumberCase {
  const char* name;
  std::vector<std::pair<int, const char*>> calls;
  // An empty expected text means the frame must be absent, not present with empty text.
  std::string trck, tpos;  // empty: no such frame
};

class Mp3NumberTags : public Mp3Tags, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(Mp3NumberTags, NumberAndTotalMeetInOneFrame) {
  for (const auto& [kind, value] : GetParam().calls) encoder.add_text_tag(kind, value);
  begin();
  Tag tag = emit();
  const std::pair<std::string, std::string> frames[] = {{"TRCK", GetParam().trck},
                                                        {"TPOS", GetParam().tpos}};
  for (const auto& [id, text] : frames) {
    // Checks each frame for absence, or for exactly one frame holding the single composed string.
    if (text.empty()) {
      EXPECT_EQ(tag.find(id), nullptr) << id;
    } else {
      EXPECT_EQ(tag.count(id), 1u) << id;
      EXPECT_EQ(strings(tag, id), std::vector<std::string>{text}) << id;
    }
  }
}

// A number and its total join as "number/total" whatever their order, and a total alone gives
// "/12". A repeated number is put in front of the whole current text: "3", then "4", gives "43". A
// repeated total is appended: "/12", then "/13", gives "/12/13".
INSTANTIATE_TEST_SUITE_P(
    Compositions, Mp3NumberTags,
    ::testing::Values(
        NumberCase{"TrackThenTotal", {{TrackNumber, "3"}, {TrackTotal, "12"}}, "3/12", ""},
        NumberCase{"TotalThenTrack", {{TrackTotal, "12"}, {TrackNumber, "3"}}, "3/12", ""},
        NumberCase{"TrackTotalAlone", {{TrackTotal, "12"}}, "/12", ""},
        NumberCase{"TrackAlone", {{TrackNumber, "3"}}, "3", ""},
        NumberCase{"DiscThenTotal", {{DiscNumber, "1"}, {DiscTotal, "2"}}, "", "1/2"},
        NumberCase{"TotalThenDisc", {{DiscTotal, "2"}, {DiscNumber, "1"}}, "", "1/2"},
        NumberCase{"DiscTotalAlone", {{DiscTotal, "2"}}, "", "/2"},
        NumberCase{"DiscAlone", {{DiscNumber, "1"}}, "", "1"},
        NumberCase{"TrackAndDiscInterleaved",
                   {{DiscTotal, "2"}, {TrackNumber, "7"}, {DiscNumber, "1"}, {TrackTotal, "9"}},
                   "7/9",
                   "1/2"},
        // A repeat works on the whole current text.
        NumberCase{
            "SecondTrackNumberGoesInFront", {{TrackNumber, "3"}, {TrackNumber, "4"}}, "43", ""},
        NumberCase{
            "SecondTotalGoesBehind", {{TrackTotal, "12"}, {TrackTotal, "13"}}, "/12/13", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Mp3Tags, NumberTextIsLatin1ByteByByteWhileTitlesAreUtf8) {
  const char* e_acute = "3\xC3\xA9";  // "3é" in UTF-8
  // The same bytes go to a number kind and a text kind. Only the number frame reads each byte as a
  // Latin-1 character, so the two-byte é becomes two characters.
  encoder.add_text_tag(TrackNumber, e_acute);
  encoder.add_text_tag(Title, e_acute);
  begin();
  Tag tag = emit();
  // Each UTF-8 byte became one Latin-1 character: U+00C3 U+00A9.
  EXPECT_EQ(strings(tag, "TRCK"), std::vector<std::string>{"3\xC3\x83\xC2\xA9"});
  EXPECT_EQ(strings(tag, "TIT2"), std::vector<std::string>{e_acute});
}

TEST_F(Mp3Tags, EachPictureIsItsOwnApicFrame) {
  const std::vector<uint8_t> png = fixtures::solid_png(4, 4, 0xff0000);
  const std::vector<uint8_t> jpeg_like = {0xFF, 0xD8, 0x00, 0x01, 0x02, 0xFF, 0xD9};
  // Each picture becomes its own APIC frame, in the order added. The frame carries a UTF-8
  // description, the MIME type, the picture type and the data unchanged.
  encoder.add_picture("image/png", 3, "Front \xC3\xBC", png.data(), static_cast<int>(png.size()));
  encoder.add_picture("image/jpeg", 3, "", jpeg_like.data(), static_cast<int>(jpeg_like.size()));
  begin();
  Tag tag = emit();
  ASSERT_EQ(tag.count("APIC"), 2u);

  struct Expected {
    std::string mime, description;
    const std::vector<uint8_t>* data;
  } expected[] = {{"image/png", "Front \xC3\xBC", &png}, {"image/jpeg", "", &jpeg_like}};
  for (size_t i = 0; i < 2; ++i) {
    auto pic = id3_reader::parse_picture(*tag.find("APIC", i));
    ASSERT_TRUE(pic.has_value()) << i;
    EXPECT_EQ(pic->encoding, 3);
    EXPECT_EQ(pic->mime_type, expected[i].mime);
    EXPECT_EQ(pic->picture_type, 3);
    EXPECT_EQ(pic->description, expected[i].description);
    EXPECT_EQ(pic->data, *expected[i].data);
  }
  // Pictures do not change the padding, which stays at 12 bytes.
  EXPECT_EQ(tag.padding_size, 12u);
}

TEST_F(Mp3Tags, PictureWithANegativeLengthIsLeftOut) {
  const uint8_t byte = 1;
  // A negative length drops the picture, and so does null data with a positive length; neither
  // produces an APIC frame.
  encoder.add_picture("image/png", 3, "", &byte, -5);
  encoder.add_picture("image/png", 3, "", nullptr, 10);
  begin();
  EXPECT_EQ(emit().count("APIC"), 0u);
}

TEST_F(Mp3Tags, Id3v1SitsAtTheEndOfAKnownSize) {
  encoder.add_text_tag(Title, "Song");
  encoder.add_text_tag(Artist, "Band");
  encoder.add_text_tag(Album, "Record");
  encoder.add_text_tag(Date, "1999");
  encoder.add_text_tag(TrackNumber, "3");
  encoder.add_text_tag(TrackTotal, "12");
  begin();
  // With a known size of 5000, the file is made exactly that long. The ID3v1 tag takes its last
  // 128 bytes, starting at 5000 - 128 = 4872.
  emit(5000);
  EXPECT_EQ(buffer.total_size(), 5000u);
  EXPECT_EQ(buffer.tail_offset(), 4872u);
  auto v1 = id3_reader::parse_id3v1(harness::tail_bytes(buffer));
  ASSERT_TRUE(v1.has_value());
  EXPECT_EQ(v1->title, "Song");
  EXPECT_EQ(v1->artist, "Band");
  EXPECT_EQ(v1->album, "Record");
  EXPECT_EQ(v1->year, "1999");
  // ID3v1 keeps only the track number, so the total of 12 does not appear.
  EXPECT_EQ(v1->track, 3);
}

TEST_F(Mp3Tags, WithoutAKnownSizeTheTailEndsAtThePredictionWhichCountsTheTag) {
  begin();
  const uint64_t before = encoder.predicted_size();
  Tag tag = emit(0);
  const uint64_t predicted = encoder.predicted_size();
  // Emitting the tag raises the predicted size by exactly the tag's total size. The buffer then
  // ends at that prediction, with ID3v1 in its last 128 bytes.
  EXPECT_EQ(predicted, before + tag.total_size);
  EXPECT_EQ(buffer.total_size(), predicted);
  EXPECT_EQ(buffer.tail_offset(), predicted - 128);
}

// Without a field ID3v1 can hold, the tail is still a tag: "TAG", empty texts, no genre (255),
// in both ID3v2 versions and whether or not the source had tags ID3v1 leaves out.
TEST_F(Mp3Tags, WithoutId3v1FieldsTheTailIsAnEmptyTag) {
  // An ID3v1 tag with no fields: zero bytes except "TAG" at the start and genre 255 in the last
  // byte.
  std::vector<uint8_t> empty(128, 0);
  empty[0] = 'T';
  empty[1] = 'A';
  empty[2] = 'G';
  empty[127] = 255;
  const struct {
    const char* name;
    int version;
    bool composer_and_picture;
  } cases[] = {
      {"no tags", 4, false},
      {"no tags, version 3", 3, false},
      {"only a composer and a picture", 4, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settings.id3v2_version = c.version;
    // Each case uses its own buffer and encoder, so the bytes of one case cannot mix with
    // another's.
    Buffer bytes;
    Mp3Encoder untagged{&bytes};
    if (c.composer_and_picture) {
      const uint8_t png[] = {0x89, 'P', 'N', 'G'};
      // ID3v1 has no field for a composer or a picture, so the tail stays empty even with these.
      untagged.add_text_tag(Composer, "Someone");
      untagged.add_picture("image/png", 3, "", png, sizeof png);
    }
    ASSERT_EQ(untagged.begin_stream(441000, 44100, 2), 0);
    ASSERT_EQ(untagged.emit_tags(0), 0);
    EXPECT_EQ(harness::tail_bytes(bytes), empty);
    EXPECT_EQ(bytes.total_size(), untagged.predicted_size());
    EXPECT_EQ(bytes.tail_offset(), bytes.total_size() - 128);
    auto v1 = id3_reader::parse_id3v1(harness::tail_bytes(bytes));
    ASSERT_TRUE(v1.has_value());
    EXPECT_EQ(v1->title, "");
    EXPECT_EQ(v1->track, 0);
    EXPECT_EQ(v1->genre, 255);
  }
}

// A known size of 100 cannot hold the tags, so the file ends at the predicted size instead.
TEST_F(Mp3Tags, AKnownSizeTooSmallForTheTagsFallsBackToThePrediction) {
  begin();
  emit(100);
  EXPECT_EQ(buffer.total_size(), encoder.predicted_size());
}

TEST_F(Mp3Tags, CompressionStaysOffForLargeFrames) {
  // Long repetitive text is what libid3tag would otherwise compress.
  const std::string long_text(4000, 'a');
  encoder.add_text_tag(Title, long_text.c_str());
  begin();
  Tag tag = emit();
  const id3_reader::Frame* frame = tag.find("TIT2");
  ASSERT_NE(frame, nullptr);
  // Bit 0x0008 of the ID3v2.4 frame flags marks compression; it must stay clear so the text is
  // stored as written.
  EXPECT_EQ(frame->flags & 0x0008, 0);
  EXPECT_EQ(strings(tag, "TIT2"), std::vector<std::string>{long_text});
}

}  // namespace

namespace {

// Version 3 changes only the ID3v2 tag: the ID3v1 tag and the size rule follow its size.
TEST_F(Mp3Tags, Version3RendersThe23TagAndKeepsTheLayout) {
  settings.id3v2_version = 3;
  encoder.add_text_tag(Title, "Song");
  // In version 3 a full date is split into TYER (year) and TDAT frames in place of TDRC. ID3v1
  // keeps only the first four characters, "1999".
  encoder.add_text_tag(Date, "1999-02-03");
  begin();
  const uint64_t before = encoder.predicted_size();
  ASSERT_EQ(encoder.emit_tags(0), 0);
  auto tag = id3_reader::parse_id3v2(harness::head_bytes(buffer));
  ASSERT_TRUE(tag.has_value());
  EXPECT_EQ(tag->version_major, 3);
  EXPECT_EQ(tag->ids(), (std::vector<std::string>{"TSSE", "TIT2", "TYER", "TDAT", "TLEN"}));
  const size_t info = harness::info_frame_length(harness::head_bytes(buffer), tag->total_size);
  EXPECT_GT(info, 0u);
  EXPECT_EQ(tag->total_size + info, buffer.head_size());
  EXPECT_EQ(tag->padding_size, 12u);
  // The size rule is the same in version 3: the prediction grows by the tag's total size.
  EXPECT_EQ(buffer.total_size(), before + tag->total_size);
  auto v1 = id3_reader::parse_id3v1(harness::tail_bytes(buffer));
  ASSERT_TRUE(v1.has_value());
  EXPECT_EQ(v1->title, "Song");
  EXPECT_EQ(v1->year, "1999");
}

}  // namespace

namespace {

// A comment is one COMM frame (language, empty description, text) in either version, and
// the ID3v1 comment; a second one is left out, as it would need a description of its own.
TEST_F(Mp3Tags, ACommentIsOneCommFrameAndTheId3v1Comment) {
  // The expected COMM bodies hold an encoding byte, language "eng", an empty description ended by
  // 0, then the text. Version 4 uses UTF-8 (encoding 3), so é is C3 A9; version 3 uses Latin-1
  // (encoding 0), so é is E9.
  const struct {
    int version;
    std::vector<uint8_t> body;
  } cases[] = {
      {4, {3, 'e', 'n', 'g', 0, 'R', 'i', 'p', 'p', 'e', 'd', ' ', 0xC3, 0xA9}},
      {3, {0, 'e', 'n', 'g', 0, 'R', 'i', 'p', 'p', 'e', 'd', ' ', 0xE9}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version);
    settings.id3v2_version = c.version;
    Buffer bytes;
    Mp3Encoder tagged{&bytes};
    tagged.add_text_tag(CommentText, "Ripped \xC3\xA9");
    // This second comment is dropped from both the COMM frame and ID3v1.
    tagged.add_text_tag(CommentText, "second");
    ASSERT_EQ(tagged.begin_stream(441000, 44100, 2), 0);
    ASSERT_EQ(tagged.emit_tags(0), 0);
    auto tag = id3_reader::parse_id3v2(harness::head_bytes(bytes));
    ASSERT_TRUE(tag.has_value());
    EXPECT_EQ(tag->count("COMM"), 1u);
    const id3_reader::Frame* frame = tag->find("COMM");
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->body, c.body);
    auto v1 = id3_reader::parse_id3v1(harness::tail_bytes(bytes));
    ASSERT_TRUE(v1.has_value());
    // ID3v1 stores the comment in Latin-1, so é becomes the single byte E9.
    EXPECT_EQ(v1->comment, "Ripped \xE9");
    EXPECT_EQ(bytes.total_size(), tagged.predicted_size());
  }
}

}  // namespace
