#pragma once

#include <string>

#include "encoders/forwarding_encoder.h"

// Hands every picture on as a baseline JPEG that fits longest x longest: one that is one
// already as it is, any other scaled (scaled_cover), one that cannot be decoded not at all.
// A picture passed without its bytes, which only measuring does, cannot be looked at and
// goes on as it is.
class CoverSizeFilter final : public ForwardingEncoder {
 public:
  CoverSizeFilter(Encoder& target, int longest, std::string source_path)
      : ForwardingEncoder(target), longest(longest), source_path(std::move(source_path)) {}

  void add_picture(const char* mime_type, int picture_type, const char* description,
                   const uint8_t* data, int data_length) override;

 private:
  const int longest;
  const std::string source_path;
};
