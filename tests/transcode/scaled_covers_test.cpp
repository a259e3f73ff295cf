/*
 * Tests cover scaling and JPEG frame reading. scale_picture must give the same bytes on every
 * call, as a baseline JPEG whose longer side fits the bound (1200x800 at 300 gives 300x200).
 * scaled_cover must scale a given picture once for each size and reuse that result for other
 * files. Bytes that are no image must give nullptr and only one error. read_jpeg_frame must tell a
 * baseline frame marker from others and refuse cut or non-JPEG input.
 */
#include "transcode/scaled_covers.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/log_capture.h"
#include "transcode/jpeg_frame.h"
#include "transcode/picture_scaler.h"

namespace {

TEST(ScalePicture, SameBytesEveryTimeAsABaselineJpegOfTheFittedSize) {
  const std::vector<uint8_t> png = fixtures::solid_png(1200, 800, 0x3366cc);
  std::vector<uint8_t> first, second;
  std::string failure;
  ASSERT_TRUE(scale_picture(png.data(), png.size(), 300, first, failure)) << failure;
  ASSERT_TRUE(scale_picture(png.data(), png.size(), 300, second, failure)) << failure;
  EXPECT_EQ(first, second);
  const auto frame = read_jpeg_frame(first.data(), first.size());
  ASSERT_TRUE(frame.has_value());
  EXPECT_TRUE(frame->baseline);
  EXPECT_EQ(frame->width, 300);
  EXPECT_EQ(frame->height, 200);
}

// A portrait picture, 900x1800 at a bound of 400, fits to 200x400.
TEST(ScaledCover, SecondRequestIsServedFromMemory) {
  const std::vector<uint8_t> png = fixtures::solid_png(900, 1800, 0x884422);
  const uint64_t before = pictures_scaled();
  const auto first = scaled_cover(png.data(), png.size(), 400, "/a/1.flac");
  const auto second = scaled_cover(png.data(), png.size(), 400, "/a/2.flac");
  ASSERT_TRUE(first && second);
  // pictures_scaled counts real scalings, so the second call, for another path, must have been
  // served from memory.
  EXPECT_EQ(pictures_scaled(), before + 1);
  EXPECT_EQ(*first, *second);
  const auto frame = read_jpeg_frame(first->data(), first->size());
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 200);
  EXPECT_EQ(frame->height, 400);

  // Another size is another picture.
  const auto smaller = scaled_cover(png.data(), png.size(), 100, "/a/1.flac");
  ASSERT_TRUE(smaller);
  EXPECT_EQ(pictures_scaled(), before + 2);
  EXPECT_LT(smaller->size(), first->size());
}

TEST(ScaledCover, WhatIsNoImageIsRefusedWithOneErrorOnly) {
  LogCapture log(Logging::ERROR);
  const std::string text = "not a picture at all, just words";
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  EXPECT_EQ(scaled_cover(bytes, text.size(), 500, "/a/song.flac"), nullptr);
  // The same bytes refused again for another file log nothing more.
  EXPECT_EQ(scaled_cover(bytes, text.size(), 500, "/a/other.flac"), nullptr);
  const std::vector<std::string> lines = log.lines();
  ASSERT_EQ(lines.size(), 1u) << log.text();
  // The one line names the first file only.
  EXPECT_NE(lines[0].find("ERROR: A cover picture of /a/song.flac"), std::string::npos) << lines[0];
}

TEST(ReadJpegFrame, TellsBaselineFromOtherCodings) {
  // SOI, an APP0 of four bytes, then a frame header (length 11: one component).
  auto jpeg = [](uint8_t marker) {
    // Bytes after the marker: length 11, precision 8, height 0x012c (300), width 0x0258 (600), one
    // component.
    return std::vector<uint8_t>{0xff, 0xd8, 0xff, 0xe0, 0,    4,    'J', 'F', 0xff, marker, 0,
                                11,   8,    0x01, 0x2c, 0x02, 0x58, 1,   1,   0x11, 0};
  };
  const struct {
    uint8_t marker;
    bool baseline;
  } cases[] = {{0xc0, true}, {0xc1, false}, {0xc2, false}};
  for (const auto& c : cases) {
    const std::vector<uint8_t> bytes = jpeg(c.marker);
    const auto frame = read_jpeg_frame(bytes.data(), bytes.size());
    ASSERT_TRUE(frame.has_value()) << int{c.marker};
    EXPECT_EQ(frame->baseline, c.baseline) << int{c.marker};
    EXPECT_EQ(frame->width, 600);
    EXPECT_EQ(frame->height, 300);
  }
  std::vector<uint8_t> cut = jpeg(0xc0);
  // Twelve bytes end just after the frame header's length field, before any dimensions.
  cut.resize(12);
  EXPECT_FALSE(read_jpeg_frame(cut.data(), cut.size()).has_value());
  const std::vector<uint8_t> png = fixtures::solid_png(4, 4, 0);
  EXPECT_FALSE(read_jpeg_frame(png.data(), png.size()).has_value());
}

}  // namespace
