#include "encoders/opus/opus_comments.h"

#include <map>
#include <string_view>

#include "decoders/base64.h"
#include "decoders/picture_block.h"
#include "encoders/opus/little_endian.h"
#include "encoders/tag_kind.h"

namespace {

constexpr std::string_view kMagic = "OpusTags";
// Fixed rather than libopus's version string: an upgrade of the library must not change
// the size of outputs whose sizes are already cached.
constexpr std::string_view kVendor = "olvex";
constexpr std::string_view kPictureField = "METADATA_BLOCK_PICTURE=";

// The names players read; for the encoding person, whose name players disagree on, the one
// the decoders here read, so that an output read back keeps it. Length has none: players take the
// duration from the granule positions, and no common one reads a length comment.
const std::map<int, const char*> kFieldNames = {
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
    {CommentText, "COMMENT"},
};

uint64_t base64_length(uint64_t bytes) {
  return (bytes + 2) / 3 * 4;
}

void put_string(std::vector<uint8_t>& out, std::string_view text) {
  append_le(out, text.size(), 4);
  out.insert(out.end(), text.begin(), text.end());
}

}  // namespace

OpusCommentsBuilder::OpusCommentsBuilder(bool measure_only) : measure_only(measure_only) {}

void OpusCommentsBuilder::add_text_tag(int kind, const char* value) {
  if (!value) return;
  auto it = kFieldNames.find(kind);
  if (it == kFieldNames.end()) return;
  add_value(it->second, value);
}

// Repeated values of one kind stay together at the place of the first, as the strings of
// one ID3 frame do. The MP3 output keeps one comment only, and so does this one.
void OpusCommentsBuilder::add_value(const char* name, const char* value) {
  for (Field& field : fields) {
    if (field.name != name) continue;
    if (field.name != kFieldNames.at(CommentText)) field.values.emplace_back(value);
    return;
  }
  fields.push_back(Field{name, {value}});
}

void OpusCommentsBuilder::add_picture(const char* mime_type, int picture_type,
                                      const char* description, const uint8_t* data,
                                      int data_length) {
  if (data_length < 0 || (data_length > 0 && !data && !measure_only)) return;
  const std::string_view mime = mime_type ? mime_type : "";
  const std::string_view text = description ? description : "";
  Picture picture;
  if (measure_only) {
    picture.length = kPictureField.size() +
                     base64_length(picture_block_size(mime.size(), text.size(), data_length));
  } else {
    const std::vector<uint8_t> block = make_picture_block(
        static_cast<uint32_t>(picture_type), mime, text, data, static_cast<uint32_t>(data_length));
    picture.text = std::string(kPictureField) + encode_base64(block.data(), block.size());
    picture.length = picture.text.size();
  }
  pictures.push_back(std::move(picture));
}

uint64_t OpusCommentsBuilder::packet_size() const {
  uint64_t size = kMagic.size() + 4 + kVendor.size() + 4;
  for (const Field& field : fields) {
    for (const std::string& value : field.values) size += 4 + field.name.size() + 1 + value.size();
  }
  for (const Picture& picture : pictures) size += 4 + picture.length;
  return size;
}

std::vector<uint8_t> OpusCommentsBuilder::render() const {
  if (measure_only) return {};
  std::vector<uint8_t> out;
  out.reserve(packet_size());
  out.insert(out.end(), kMagic.begin(), kMagic.end());
  put_string(out, kVendor);
  uint64_t count = pictures.size();
  for (const Field& field : fields) count += field.values.size();
  append_le(out, count, 4);
  for (const Field& field : fields) {
    for (const std::string& value : field.values) put_string(out, field.name + "=" + value);
  }
  for (const Picture& picture : pictures) put_string(out, picture.text);
  return out;
}
