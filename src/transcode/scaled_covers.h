#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// Pictures scaled by scale_picture, kept by a checksum of their bytes and the size asked
// for: an album's songs mostly carry one picture, which is then scaled once for all of them,
// whether their sizes are measured or their files read. Kept in memory (bounded) and, with a
// cache directory, among its stored outputs. Safe from any thread; a picture being scaled
// for one thread is waited for by the others that want it.
//
// The JPEG for the picture in data at longest; null when it cannot be decoded, which is
// logged once, at ERROR, naming source_path.
std::shared_ptr<const std::vector<uint8_t>> scaled_cover(const uint8_t* data, size_t size,
                                                         int longest,
                                                         const std::string& source_path);

// How many pictures this process has scaled (not found kept), for tests.
uint64_t pictures_scaled();
