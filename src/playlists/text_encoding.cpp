/*
 * Converts playlist text between UTF-8 and Windows-1252. decode_text maps each byte to a code
 * point, through kHighControls for 0x80 to 0x9F and unchanged elsewhere. The encoders walk the
 * UTF-8 with next_code_point and map each code point back through windows1252_byte.
 * next_code_point is a strict UTF-8 reader: a malformed byte comes out as -1 one byte at a time,
 * which the encoders turn into "?".
 */
#include "playlists/text_encoding.h"

#include <cstdint>

#include "sheets/sheet_text.h"

namespace {

// Windows-1252's bytes 0x80 to 0x9F; the rest are Latin-1.
constexpr uint16_t kHighControls[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

// 0x00 to 0x7F and 0xA0 to 0xFF map to themselves; other code points are searched in the table,
// e.g. 0x20AC gives 0x80; -1 for any code point not found.
int windows1252_byte(int code) {
  if (code < 0x80 || (code >= 0xA0 && code <= 0xFF)) return code;
  for (int i = 0; i < 32; ++i) {
    if (kHighControls[i] == code) return 0x80 + i;
  }
  return -1;
}

// "?" stands for each character without a byte, and complete says whether there was none.
std::string to_windows1252(std::string_view utf8, bool& complete) {
  std::string out;
  for (size_t at = 0; at < utf8.size();) {
    const int code = next_code_point(utf8, at);
    const int byte = code < 0 ? -1 : windows1252_byte(code);
    // complete must come in true; it turns false at the first character without a byte and stays
    // false.
    complete = complete && byte >= 0;
    out += byte < 0 ? '?' : static_cast<char>(byte);
  }
  return out;
}

}  // namespace

void append_utf8(std::string& out, uint32_t code) {
  if (code < 0x80) {
    out += static_cast<char>(code);
  } else if (code < 0x800) {
    out += static_cast<char>(0xC0 | (code >> 6));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else if (code < 0x10000) {
    out += static_cast<char>(0xE0 | (code >> 12));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (code >> 18));
    out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (code & 0x3F));
  }
}

int next_code_point(std::string_view text, size_t& at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  // at must be below text.size(): the lead byte is read without a check.
  const unsigned char lead = byte(at);
  size_t length = 0;
  int code = 0;
  int least = 0;
  if (lead < 0x80) {
    ++at;
    return lead;
  } else if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2, code = lead & 0x1F, least = 0x80;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3, code = lead & 0x0F, least = 0x800;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4, code = lead & 0x07, least = 0x10000;
  } else {
    ++at;
    return -1;
  }
  // A sequence cut off by the end of the text gives -1.
  if (text.size() - at < length) {
    ++at;
    return -1;
  }
  for (size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) {
      ++at;
      return -1;
    }
    code = (code << 6) | (byte(at + i) & 0x3F);
  }
  // least rejects overlong forms, e.g. E0 80 80 decodes to 0, below 0x800; F4 90 80 80 gives
  // 0x110000 and fails the upper bound. Each failure moves at by one byte only, so the caller goes
  // on with the next byte.
  if (code < least || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
    ++at;
    return -1;
  }
  at += length;
  return code;
}

TextEncoding guess_encoding(std::string_view text) {
  return is_valid_utf8(text) ? TextEncoding::utf8 : TextEncoding::windows1252;
}

std::string decode_text(std::string_view text, TextEncoding encoding) {
  if (encoding == TextEncoding::utf8) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const unsigned char b = static_cast<unsigned char>(c);
    // Every byte gets a code point; the five unassigned ones map to the C1 control of the same
    // value through the table.
    append_utf8(out, b >= 0x80 && b < 0xA0 ? kHighControls[b - 0x80] : b);
  }
  return out;
}

std::optional<std::string> encode_text(std::string_view utf8, TextEncoding encoding) {
  if (encoding == TextEncoding::utf8) return std::string(utf8);
  bool complete = true;
  std::string out = to_windows1252(utf8, complete);
  // encode_text gives no result rather than a text with "?"; encode_text_lossy keeps the "?".
  if (!complete) return std::nullopt;
  return out;
}

std::string encode_text_lossy(std::string_view utf8, TextEncoding encoding) {
  if (encoding == TextEncoding::utf8) return std::string(utf8);
  bool complete = true;
  return to_windows1252(utf8, complete);
}
