/*
 * Strict decoding and padded encoding of standard base64. Each group of four characters stands for
 * three bytes, and '=' padding may shorten only the last group, to two bytes or one.
 */
#include "decoders/base64.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps an alphabet character to its 6-bit value. Anything else, '=' included, gives -1.
int value_of(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::optional<std::vector<uint8_t>> decode_base64(const char* text, size_t length) {
  // Empty input passes and decodes to an empty vector.
  if (length % 4 != 0) return std::nullopt;
  std::vector<uint8_t> out;
  out.reserve(3 * (length / 4) + 3);
  for (size_t at = 0; at < length; at += 4) {
    const auto* group = reinterpret_cast<const unsigned char*>(text + at);
    bool last = at + 4 == length;
    int p = value_of(group[0]);
    int q = value_of(group[1]);
    if (p < 0 || q < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>((p << 2) | (q >> 4)));
    // Padding in the third place must be followed by a second '=', and only in the last group.
    if (group[2] == '=') {
      if (!last || group[3] != '=') return std::nullopt;
      break;
    }
    int r = value_of(group[2]);
    if (r < 0) return std::nullopt;
    // Tracing "TWE=": T=19, W=22, E=4 give bytes 77 and 97, which is "Ma".
    out.push_back(static_cast<uint8_t>(((q << 4) & 0xF0) | (r >> 2)));
    if (group[3] == '=') {
      if (!last) return std::nullopt;
      break;
    }
    int s = value_of(group[3]);
    if (s < 0) return std::nullopt;
    out.push_back(static_cast<uint8_t>(((r << 6) & 0xC0) | s));
  }
  return out;
}

std::string encode_base64(const uint8_t* data, size_t length) {
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  for (size_t at = 0; at < length; at += 3) {
    // Bytes past the end count as zero, and the characters that only they fill become '='.
    const size_t left = length - at;
    const uint32_t group = (uint32_t{data[at]} << 16) |
                           (left > 1 ? uint32_t{data[at + 1]} << 8 : 0) |
                           (left > 2 ? uint32_t{data[at + 2]} : 0);
    out.push_back(kAlphabet[(group >> 18) & 63]);
    out.push_back(kAlphabet[(group >> 12) & 63]);
    // With one byte left, the output is two characters and then "==".
    out.push_back(left > 1 ? kAlphabet[(group >> 6) & 63] : '=');
    out.push_back(left > 2 ? kAlphabet[group & 63] : '=');
  }
  return out;
}
