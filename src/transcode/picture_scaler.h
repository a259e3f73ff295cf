#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The quantiser scale the pictures are encoded at, on FFmpeg's 2 (finest) to 31 scale: steps
// about those of libjpeg at quality 92, clean for covers a few hundred pixels wide.
inline constexpr int kCoverQuantiser = 2;

// The picture in data (JPEG, PNG, WebP, GIF or BMP) decoded by FFmpeg, scaled to fit
// longest x longest with its aspect kept (never enlarged) and written as a baseline 4:2:0
// JPEG of full-range sRGB-coded YCbCr. The bytes depend only on the picture, longest and the
// FFmpeg libraries' versions: one thread, bit-exact code paths. false, with failure set to
// a short reason, when it cannot be decoded. A change to the bytes made raises the revisions
// in output_fingerprint.cpp and scaled_covers.cpp, so that nothing made before is reused.
bool scale_picture(const uint8_t* data, size_t size, int longest, std::vector<uint8_t>& jpeg,
                   std::string& failure);
