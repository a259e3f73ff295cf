#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The comment header of an Ogg Opus output (the OpusTags packet), built from tag kinds and
// pictures. A builder made to measure only keeps no picture bytes, only their lengths: a
// picture's field length follows from its data length, so the measured size is the size
// the rendering would have.
class OpusCommentsBuilder {
 public:
  explicit OpusCommentsBuilder(bool measure_only = false);

  // Kinds as in tag_kind.h; an unknown kind or a null value is ignored.
  void add_text_tag(int kind, const char* value);
  void add_picture(const char* mime_type, int picture_type, const char* description,
                   const uint8_t* data, int data_length);

  // The exact byte count of render()'s packet, also for a measuring builder.
  uint64_t packet_size() const;
  // The whole packet: magic, vendor string, comment count and comments, pictures last.
  // Empty for a measuring builder.
  std::vector<uint8_t> render() const;

 private:
  // One field name with its values in arrival order; fields keep the order of first arrival.
  struct Field {
    std::string name;
    std::vector<std::string> values;
  };
  // A picture's whole "METADATA_BLOCK_PICTURE=..." comment; text stays empty when measuring.
  struct Picture {
    uint64_t length = 0;
    std::string text;
  };

  void add_value(const char* name, const char* value);

  const bool measure_only;
  std::vector<Field> fields;
  std::vector<Picture> pictures;
};
