#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Strict base64 (standard alphabet, padding required, no white space).
// None for any invalid input.
std::optional<std::vector<uint8_t>> decode_base64(const char* text, size_t length);

// Standard base64 with padding, 4 * ceil(length / 3) characters.
std::string encode_base64(const uint8_t* data, size_t length);
