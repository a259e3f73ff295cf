/*
 * Reads and writes the binary picture block: big-endian 32-bit fields and length-prefixed strings,
 * walked with a cursor into raw that each reader advances only after checking that the bytes fit.
 * parse_picture_head stops where the data begins, so a caller holding only the head can learn the
 * data length, while parse_picture_block reads on through the data. make_picture_block writes the
 * same layout with the four image-property fields zeroed, reserving its size in advance from
 * picture_block_size. add_embedded_picture decodes base64 into raw, parses it, and hands the
 * picture to the encoder only when parsing succeeded.
 */
#include "decoders/picture_block.h"

#include <climits>

#include "decoders/base64.h"
#include "encoders/encoder.h"
#include "logging/logger.h"

namespace {

// 64-bit arithmetic throughout, so that no 32-bit length can wrap the cursor.
bool fits(const PictureBlock& block, uint64_t count) {
  return block.cursor + count <= block.raw.size();
}

bool read_u32(PictureBlock& block, uint32_t& value) {
  if (!fits(block, 4)) return false;
  const uint8_t* at = block.raw.data() + block.cursor;
  // Big-endian: the bytes 00 00 01 02 give 258.
  value = (uint32_t{at[0]} << 24) | (uint32_t{at[1]} << 16) | (uint32_t{at[2]} << 8) | at[3];
  block.cursor += 4;
  return true;
}

template <typename Bytes>
bool read_exactly(PictureBlock& block, uint64_t length, Bytes& out) {
  if (!fits(block, length)) return false;
  const uint8_t* at = block.raw.data() + block.cursor;
  out.assign(at, at + length);
  block.cursor += length;
  return true;
}

template <typename Bytes>
bool read_bytes(PictureBlock& block, Bytes& out) {
  uint32_t length;
  // A 32-bit length prefix, then that many bytes; a length beyond what remains fails without
  // copying anything.
  return read_u32(block, length) && read_exactly(block, length, out);
}

void put_u32(std::vector<uint8_t>& out, uint32_t value) {
  out.push_back(static_cast<uint8_t>(value >> 24));
  out.push_back(static_cast<uint8_t>(value >> 16));
  out.push_back(static_cast<uint8_t>(value >> 8));
  out.push_back(static_cast<uint8_t>(value));
}

void put_bytes(std::vector<uint8_t>& out, std::string_view text) {
  put_u32(out, static_cast<uint32_t>(text.size()));
  out.insert(out.end(), text.begin(), text.end());
}

// Type, two lengths, width, height, depth, colours and the data length.
constexpr uint64_t kFixedFieldBytes = 8 * 4;

}  // namespace

std::vector<uint8_t> make_picture_block(uint32_t picture_type, std::string_view mime_type,
                                        std::string_view description, const uint8_t* data,
                                        uint32_t data_length) {
  std::vector<uint8_t> out;
  out.reserve(picture_block_size(mime_type.size(), description.size(), data_length));
  put_u32(out, picture_type);
  put_bytes(out, mime_type);
  put_bytes(out, description);
  // Width, height, depth and colour count, all zero.
  for (int unknown = 0; unknown < 4; ++unknown) put_u32(out, 0);
  put_u32(out, data_length);
  if (data_length > 0) out.insert(out.end(), data, data + data_length);
  return out;
}

uint64_t picture_block_size(uint64_t mime_type_length, uint64_t description_length,
                            uint64_t data_length) {
  // Example: "image/png" (9 bytes), no description and 1000 bytes of data give 32 + 9 + 0 + 1000 =
  // 1041.
  return kFixedFieldBytes + mime_type_length + description_length + data_length;
}

bool parse_picture_head(PictureBlock& block, uint32_t& data_length) {
  if (!read_u32(block, block.picture_type)) return false;
  if (!read_bytes(block, block.mime_type) || !read_bytes(block, block.description)) return false;
  // Width, height, colour depth and colour count are not needed.
  if (!fits(block, 16)) return false;
  block.cursor += 16;
  return read_u32(block, data_length);
}

bool parse_picture_block(PictureBlock& block) {
  // A data_length above INT_MAX, which a uint32_t allows up to 4,294,967,295, fails even when raw
  // holds that many bytes, because the size check comes after the read.
  uint32_t data_length = 0;
  // The encoder takes the data length as an int.
  if (parse_picture_head(block, data_length) && read_exactly(block, data_length, block.data) &&
      block.data.size() <= INT_MAX) {
    return true;
  }
  Logging::Logger(Logging::ERROR) << "Couldn't decode picture data as valid data.";
  return false;
}

void add_embedded_picture(std::string_view value, Encoder* encoder) {
  auto decoded = decode_base64(value.data(), value.size());
  if (!decoded) {
    Logging::Logger(Logging::ERROR)
        << "Failed to decode METADATA_BLOCK_PICTURE; invalid base64 or could not allocate memory.";
    return;
  }
  PictureBlock block;
  block.raw = std::move(*decoded);
  if (parse_picture_block(block)) {
    encoder->add_picture(block.mime_type.c_str(), static_cast<int>(block.picture_type),
                         block.description.c_str(), block.data.data(),
                         static_cast<int>(block.data.size()));
  }
}
