/*
 * Tests OpusCommentsBuilder, which renders an OpusTags comment packet. The packet is an 8-byte
 * magic, a vendor string with a little-endian 32-bit length, a comment count, then length-prefixed
 * "FIELD=value" comments. The local parse function splits a rendered packet and rejects truncated
 * or trailing bytes. comments_of also checks that packet_size equals the rendered length. A
 * measuring builder, constructed with true, must report the same size as a keeping builder given
 * the same calls. Pictures become METADATA_BLOCK_PICTURE comments; they are decoded back through
 * add_embedded_picture into a RecordingEncoder. The last test splices a rendered packet into an
 * opusenc file with the libogg helpers and checks the result with opusinfo and mutagen.
 */
#include "encoders/opus/opus_comments.h"

#include <gtest/gtest.h>
#include <ogg/ogg.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "decoders/picture_block.h"
#include "encoders/tag_kind.h"
#include "support/fixtures.h"
#include "support/mount.h"
#include "support/recording_encoder.h"
#include "support/tool_fixtures.h"

namespace {

// Each external command gets up to 60 seconds.
constexpr int kCommandTimeoutMs = 60000;
// Debian's interpreter, the one its python3-mutagen package installs into.
constexpr const char* kTagReaderPython = "/usr/bin/python3";
// Prefix of every picture comment; the rest of the comment is passed on to the picture reader.
constexpr const char* kPictureField = "METADATA_BLOCK_PICTURE=";

struct Packet {
  std::string magic;
  std::string vendor;
  std::vector<std::string> comments;
};

// Lengths and counts in the packet are 32-bit little-endian values read from four bytes.
uint32_t le32(const std::vector<uint8_t>& bytes, size_t at) {
  return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
         uint32_t{bytes[at + 3]} << 24;
}

// The packet's parts; none unless every length fits and nothing follows the last comment.
std::optional<Packet> parse(const std::vector<uint8_t>& bytes) {
  // Each check compares the remaining byte count (size minus at) with the need before at advances.
  // So at never passes the end, the subtraction never wraps, and a huge length is simply refused.
  size_t at = 0;
  auto text = [&](std::string& out) {
    if (bytes.size() - at < 4) return false;
    const uint32_t length = le32(bytes, at);
    at += 4;
    if (bytes.size() - at < length) return false;
    out.assign(bytes.begin() + static_cast<long>(at),
               bytes.begin() + static_cast<long>(at + length));
    at += length;
    return true;
  };
  // The magic is the first 8 bytes, so a shorter buffer cannot be a packet.
  if (bytes.size() < 8) return std::nullopt;
  Packet packet;
  packet.magic.assign(bytes.begin(), bytes.begin() + 8);
  at = 8;
  if (!text(packet.vendor) || bytes.size() - at < 4) return std::nullopt;
  uint32_t count = le32(bytes, at);
  at += 4;
  packet.comments.resize(count);
  for (std::string& comment : packet.comments) {
    if (!text(comment)) return std::nullopt;
  }
  // Bytes after the last declared comment make the packet invalid.
  if (at != bytes.size()) return std::nullopt;
  return packet;
}

std::vector<std::string> comments_of(const OpusCommentsBuilder& builder) {
  const std::vector<uint8_t> bytes = builder.render();
  EXPECT_EQ(bytes.size(), builder.packet_size());
  auto packet = parse(bytes);
  EXPECT_TRUE(packet.has_value());
  // On a parse failure the placeholder makes the comparison fail visibly.
  return packet ? packet->comments : std::vector<std::string>{"<unparsable>"};
}

TEST(OpusComments, AnEmptyBuilderGivesMagicVendorAndNoComment) {
  OpusCommentsBuilder builder;
  auto packet = parse(builder.render());
  ASSERT_TRUE(packet.has_value());
  EXPECT_EQ(packet->magic, "OpusTags");
  EXPECT_EQ(packet->vendor, "olvex");
  EXPECT_TRUE(packet->comments.empty());
  // 21 bytes: the 8-byte magic, a 4-byte vendor length, the 5 bytes of "olvex" and a 4-byte count
  // of zero.
  EXPECT_EQ(builder.packet_size(), 8u + 4 + 5 + 4);
}

struct KindCase {
  int kind;
  const char* field;  // none: the kind writes nothing
};

// Kinds with a null field write nothing: Length, and the out-of-range values -1, 19 and 1000.
// Software is written as ENCODER.
const KindCase kKinds[] = {
    {Title, "TITLE"},
    {Artist, "ARTIST"},
    {Album, "ALBUM"},
    {Genre, "GENRE"},
    {Date, "DATE"},
    {Composer, "COMPOSER"},
    {Performer, "PERFORMER"},
    {Copyright, "COPYRIGHT"},
    {EncodedBy, "ENCODED_BY"},
    {Organization, "ORGANIZATION"},
    {Conductor, "CONDUCTOR"},
    {AlbumArtist, "ALBUMARTIST"},
    {TrackNumber, "TRACKNUMBER"},
    {TrackTotal, "TRACKTOTAL"},
    {DiscNumber, "DISCNUMBER"},
    {DiscTotal, "DISCTOTAL"},
    {Software, "ENCODER"},
    {Length, nullptr},
    {CommentText, "COMMENT"},
    {-1, nullptr},
    {19, nullptr},
    {1000, nullptr},
};

TEST(OpusComments, EachKindBecomesTheFieldPlayersRead) {
  for (const KindCase& c : kKinds) {
    SCOPED_TRACE(c.kind);
    OpusCommentsBuilder builder;
    // The value holds '=' and UTF-8 bytes, both kept verbatim after "FIELD=". The null call that
    // follows must add nothing.
    builder.add_text_tag(c.kind, "v \xC3\xA9=1");
    builder.add_text_tag(c.kind, nullptr);
    const std::vector<std::string> expected =
        c.field ? std::vector<std::string>{std::string(c.field) + "=v \xC3\xA9=1"}
                : std::vector<std::string>{};
    EXPECT_EQ(comments_of(builder), expected);
  }
}

TEST(OpusComments, RepeatsStayAtTheirFirstPlaceAndOnlyTheFirstCommentIsKept) {
  OpusCommentsBuilder builder;
  builder.add_text_tag(Software, "OLVEX");
  builder.add_text_tag(Artist, "A");
  builder.add_text_tag(TrackTotal, "12");
  builder.add_text_tag(CommentText, "first");
  builder.add_text_tag(Title, "");
  builder.add_text_tag(Artist, "B");
  builder.add_text_tag(TrackNumber, "3");
  builder.add_text_tag(CommentText, "second");
  // Repeats sit next to their first use, so ARTIST=B follows ARTIST=A. An empty title is still
  // written as "TITLE=". Number and total stay separate fields, and only the first comment
  // survives.
  EXPECT_EQ(comments_of(builder),
            (std::vector<std::string>{"ENCODER=OLVEX", "ARTIST=A", "ARTIST=B", "TRACKTOTAL=12",
                                      "COMMENT=first", "TITLE=", "TRACKNUMBER=3"}));
}

struct PictureCall {
  const char* mime_type;
  int type;
  const char* description;
  std::vector<uint8_t> data;
};

// Every remainder of the data length by three, so every base64 padding.
std::vector<PictureCall> picture_calls() {
  std::vector<PictureCall> calls;
  for (size_t n : {0, 1, 2, 3, 4, 5, 1000}) {
    std::vector<uint8_t> data(n);
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<uint8_t>(i * 37 + n);
    calls.push_back({"image/png", static_cast<int>(n % 21), "Front \xC3\xBC", data});
  }
  // Null MIME type and description must read back as empty strings. The next call gives PNG bytes
  // a JPEG MIME type, which is stored as given.
  calls.push_back({nullptr, 3, nullptr, {1, 2, 3}});
  calls.push_back({"image/jpeg", 4, "", fixtures::solid_png(4, 4, 0x00ff00)});
  return calls;
}

TEST(OpusComments, AMeasuringBuilderGivesTheRenderedSize) {
  OpusCommentsBuilder keeper;
  OpusCommentsBuilder measurer(true);
  for (OpusCommentsBuilder* builder : {&keeper, &measurer}) {
    builder->add_text_tag(Title, "Song \xE2\x99\xAB");
    builder->add_text_tag(Artist, "");
  }
  EXPECT_EQ(measurer.packet_size(), keeper.render().size());
  for (const PictureCall& call : picture_calls()) {
    SCOPED_TRACE(call.data.size());
    keeper.add_picture(call.mime_type, call.type, call.description, call.data.data(),
                       static_cast<int>(call.data.size()));
    // A measuring builder is not handed the bytes it would not keep.
    measurer.add_picture(call.mime_type, call.type, call.description, nullptr,
                         static_cast<int>(call.data.size()));
    EXPECT_EQ(measurer.packet_size(), keeper.render().size());
    EXPECT_EQ(keeper.packet_size(), keeper.render().size());
  }
  // A measuring builder keeps no bytes, so it renders nothing.
  EXPECT_TRUE(measurer.render().empty());
}

TEST(OpusComments, PicturesComeLastAndDecodeThroughTheSourceSideReader) {
  OpusCommentsBuilder builder;
  const std::vector<PictureCall> calls = picture_calls();
  for (const PictureCall& call : calls) {
    builder.add_picture(call.mime_type, call.type, call.description, call.data.data(),
                        static_cast<int>(call.data.size()));
  }
  // Text added after the pictures still comes first: pictures are written after every text
  // comment.
  builder.add_text_tag(Title, "after the pictures");
  const std::vector<std::string> comments = comments_of(builder);
  ASSERT_EQ(comments.size(), calls.size() + 1);
  EXPECT_EQ(comments[0], "TITLE=after the pictures");

  RecordingEncoder recorder;
  for (size_t i = 1; i < comments.size(); ++i) {
    ASSERT_EQ(comments[i].rfind(kPictureField, 0), 0u) << i;
    add_embedded_picture(std::string_view(comments[i]).substr(strlen(kPictureField)), &recorder);
  }
  ASSERT_EQ(recorder.pictures.size(), calls.size());
  for (size_t i = 0; i < calls.size(); ++i) {
    SCOPED_TRACE(i);
    const auto& got = recorder.pictures[i];
    // A null MIME type or description is expected back as "".
    EXPECT_EQ(got.mime_type, calls[i].mime_type ? calls[i].mime_type : "");
    EXPECT_EQ(got.picture_type, calls[i].type);
    EXPECT_EQ(got.description, calls[i].description ? calls[i].description : "");
    EXPECT_EQ(got.data, calls[i].data);
  }
}

TEST(OpusComments, PicturesWithoutUsableBytesAreLeftOut) {
  const uint8_t byte = 1;
  OpusCommentsBuilder keeper;
  OpusCommentsBuilder measurer(true);
  for (OpusCommentsBuilder* builder : {&keeper, &measurer}) {
    builder->add_picture("image/png", 3, "", &byte, -5);
  }
  // Only the keeper gets null data with length 10. Equal sizes afterwards show that this picture
  // adds nothing to the packet.
  keeper.add_picture("image/png", 3, "", nullptr, 10);
  EXPECT_TRUE(comments_of(keeper).empty());
  EXPECT_EQ(measurer.packet_size(), keeper.packet_size());
}

struct OggStreamDeleter {
  // libogg keeps internal buffers, so the state is cleared before the struct itself is freed.
  void operator()(ogg_stream_state* s) const {
    ogg_stream_clear(s);
    delete s;
  }
};
struct OggSyncDeleter {
  void operator()(ogg_sync_state* s) const {
    ogg_sync_clear(s);
    delete s;
  }
};
using OggStream = std::unique_ptr<ogg_stream_state, OggStreamDeleter>;
using OggSync = std::unique_ptr<ogg_sync_state, OggSyncDeleter>;

struct OggPacket {
  std::vector<uint8_t> data;
  // Records, for each packet, the granule position that the writer will use to decide where pages
  // end.
  int64_t granule;  // -1 where the packet did not end its page
};

// The packets of a single-stream Ogg file.
std::vector<OggPacket> read_packets(const std::vector<uint8_t>& file, int& serial) {
  // The whole file is handed to the sync layer in one buffer before any page is read.
  OggSync sync(new ogg_sync_state);
  ogg_sync_init(sync.get());
  char* area = ogg_sync_buffer(sync.get(), static_cast<long>(file.size()));
  memcpy(area, file.data(), file.size());
  ogg_sync_wrote(sync.get(), static_cast<long>(file.size()));
  OggStream stream;
  std::vector<OggPacket> packets;
  ogg_page page;
  while (ogg_sync_pageout(sync.get(), &page) == 1) {
    if (!stream) {
      // The stream takes the first page's serial. libogg's pagein refuses pages of any other
      // serial, so only one stream is read.
      serial = ogg_page_serialno(&page);
      stream.reset(new ogg_stream_state);
      ogg_stream_init(stream.get(), serial);
    }
    ogg_stream_pagein(stream.get(), &page);
    ogg_packet packet;
    while (ogg_stream_packetout(stream.get(), &packet) == 1) {
      // libogg gives a packet a granule position only when the packet ends its page; other packets
      // get -1.
      packets.push_back({{packet.packet, packet.packet + packet.bytes}, packet.granulepos});
    }
  }
  return packets;
}

// The packets as pages, each page ending where the packet with a granule position ends.
std::vector<uint8_t> write_packets(const std::vector<OggPacket>& packets, int serial) {
  OggStream stream(new ogg_stream_state);
  ogg_stream_init(stream.get(), serial);
  std::vector<uint8_t> file;
  for (size_t i = 0; i < packets.size(); ++i) {
    ogg_packet packet{};
    packet.packet = const_cast<uint8_t*>(packets[i].data.data());
    packet.bytes = static_cast<long>(packets[i].data.size());
    // Only the first packet begins the stream and only the last one ends it.
    packet.b_o_s = i == 0;
    packet.e_o_s = i + 1 == packets.size();
    packet.granulepos = packets[i].granule;
    packet.packetno = static_cast<int64_t>(i);
    ogg_stream_packetin(stream.get(), &packet);
    // Packets without a granule accumulate on the current page. A packet with a granule, or the
    // last packet, flushes everything queued as one or more pages, since large packets span
    // several pages.
    if (packets[i].granule == -1 && !packet.e_o_s) continue;
    ogg_page page;
    while (ogg_stream_flush(stream.get(), &page) != 0) {
      file.insert(file.end(), page.header, page.header + page.header_len);
      file.insert(file.end(), page.body, page.body + page.body_len);
    }
  }
  return file;
}

// opusenc's file with its comment header replaced by the builder's, read back by real tools.
TEST(OpusComments, OpusToolsAndMutagenReadThePacketInARealFile) {
  fixtures::TempDir dir;
  fixtures::AudioSpec spec;
  spec.sample_rate = 48000;
  // 4800 samples at 48 kHz is a tenth of a second of audio.
  spec.total_samples = 4800;
  const std::string wav = dir / "tone.wav";
  const std::string made = dir / "made.opus";
  const std::string ours = dir / "ours.opus";
  ASSERT_TRUE(fixtures::write_wav(wav, spec));
  ASSERT_EQ(run_command({"opusenc", "--quiet", wav, made}, kCommandTimeoutMs), 0);

  const std::vector<uint8_t> cover = fixtures::solid_png(8, 8, 0x3366cc);
  OpusCommentsBuilder builder;
  builder.add_text_tag(Software, "OLVEX");
  builder.add_text_tag(Title, "Song \xC3\xA9");
  builder.add_text_tag(Artist, "A");
  builder.add_text_tag(Artist, "B");
  builder.add_text_tag(TrackNumber, "3");
  builder.add_text_tag(TrackTotal, "12");
  builder.add_picture("image/png", 3, "Front", cover.data(), static_cast<int>(cover.size()));

  int serial = 0;
  std::vector<OggPacket> packets = read_packets(fixtures::read_file(made), serial);
  // Expects at least the identification header, the comment header and some audio.
  ASSERT_GT(packets.size(), 2u);
  // The second packet is the comment header. Rewriting the pages lets libogg recompute the page
  // checksums around the new packet length.
  packets[1].data = builder.render();
  ASSERT_TRUE(fixtures::write_file(ours, write_packets(packets, serial)));

  std::string info;
  EXPECT_EQ(run_command({"opusinfo", ours}, kCommandTimeoutMs, &info), 0) << info;
  // opusinfo can exit with 0 while still printing warnings, so its output is checked too.
  EXPECT_EQ(info.find("WARNING"), std::string::npos) << info;

  const char* script =
      "import sys\n"
      "from mutagen.oggopus import OggOpus\n"
      "f = OggOpus(sys.argv[1])\n"
      "print('vendor', f.tags.vendor)\n"
      "for key in ('encoder', 'title', 'artist', 'tracknumber', 'tracktotal'):\n"
      "    print(key, '|'.join(f.tags.get(key, [])))\n"
      "from mutagen.flac import Picture\n"
      "import base64\n"
      "for value in f.tags.get('metadata_block_picture', []):\n"
      "    p = Picture(base64.b64decode(value))\n"
      "    print('picture', p.type, p.mime, p.desc, p.data.hex())\n";
  std::string out;
  ASSERT_EQ(run_command({kTagReaderPython, "-c", script, ours}, kCommandTimeoutMs, &out), 0) << out;
  std::string cover_hex;
  // Lowercase hex matches the output of Python's bytes.hex() for the cover data.
  for (uint8_t b : cover) cover_hex += {"0123456789abcdef"[b >> 4], "0123456789abcdef"[b & 15]};
  // Values of a repeated field print joined by "|", so "A|B" shows both artists kept in order.
  EXPECT_EQ(out,
            "vendor olvex\n"
            "encoder OLVEX\n"
            "title Song \xC3\xA9\n"
            "artist A|B\n"
            "tracknumber 3\n"
            "tracktotal 12\n"
            "picture 3 image/png Front " +
                cover_hex + "\n");
}

}  // namespace
