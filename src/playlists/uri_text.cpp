/*
 * Text helpers for playlist locations. percent_decode and percent_encode convert between URI
 * escapes and raw bytes. uses_lower_hex reads which hex case a text's escapes use, so a rewritten
 * location can match it. xml_unescape and xml_escape convert XSPF character data. The decoders
 * give no result at all for a malformed escape, entity or reference, never a partial text.
 */
#include "playlists/uri_text.h"

#include <cctype>
#include <cstdint>
#include <cstring>

#include "playlists/text_encoding.h"

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A character reference's code point ("#233", "#xE9"); -1 where it names no character.
int64_t character_reference(std::string_view name) {
  // At most eight characters: "#" and up to seven decimal digits, or "#x" and up to six hex
  // digits, so int64_t cannot overflow; e.g. "#xE9" gives 233. Only a lower-case "x" marks hex, so
  // "#X41" fails on "X".
  if (name.size() < 2 || name.size() > 8 || name[0] != '#') return -1;
  const bool hex = name[1] == 'x';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty()) return -1;
  int64_t code = 0;
  for (const char c : digits) {
    const int value =
        hex ? hex_value(c) : (std::isdigit(static_cast<unsigned char>(c)) ? c - '0' : -1);
    if (value < 0) return -1;
    code = code * (hex ? 16 : 10) + value;
  }
  // Zero, surrogates and values past 0x10FFFF name no character.
  if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return -1;
  return code;
}

}  // namespace

std::optional<std::string> percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    // A "%" with fewer than two characters after it, e.g. a text ending in "%4", fails the whole
    // decode.
    if (text.size() - i < 3) return std::nullopt;
    const int high = hex_value(text[i + 1]);
    const int low = hex_value(text[i + 2]);
    if (high < 0 || low < 0) return std::nullopt;
    // The decoded byte may be anything, e.g. "%25" gives "%" and "%E9" a byte that is not UTF-8
    // alone.
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::string percent_encode(std::string_view bytes, bool keep_slash, bool lower_hex) {
  // Unreserved characters and the sub-delimiters a path may hold, less "&", which XML escapes.
  static constexpr const char* kKept = "-._~!$'()*+,;=:@";
  const char* digits = lower_hex ? "0123456789abcdef" : "0123456789ABCDEF";
  std::string out;
  for (const char c : bytes) {
    const unsigned char b = static_cast<unsigned char>(c);
    // The b != 0 test is needed because strchr finds the terminating NUL for a zero byte; without
    // it the byte would be kept instead of becoming "%00".
    if (std::isalnum(b) || (b != 0 && std::strchr(kKept, c) != nullptr) ||
        (keep_slash && c == '/')) {
      out += c;
    } else {
      out += '%';
      // High nibble then low; e.g. a space gives "%20", byte 0xE9 gives "%E9" or "%e9".
      out += digits[b >> 4];
      out += digits[b & 0x0F];
    }
  }
  return out;
}

bool uses_lower_hex(std::string_view text) {
  // The first escape that holds a hex letter decides; e.g. "%20%c3" gives true, since "20" has
  // none. A text whose escapes hold only decimal digits gives false.
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] != '%') continue;
    for (const char c : text.substr(i + 1, 2)) {
      if (c >= 'a' && c <= 'f') return true;
      if (c >= 'A' && c <= 'F') return false;
    }
  }
  return false;
}

std::optional<std::string> xml_unescape(std::string_view text) {
  struct Entity {
    std::string_view name;
    char value;
  };
  static constexpr Entity kEntities[] = {
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '&') {
      out += text[i];
      continue;
    }
    // The name runs to the next ";", e.g. "&amp;" gives "amp"; an "&" with no ";" after it fails
    // the whole text.
    const size_t end = text.find(';', i + 1);
    if (end == std::string_view::npos) return std::nullopt;
    const std::string_view name = text.substr(i + 1, end - i - 1);
    bool known = false;
    for (const Entity& entity : kEntities) {
      if (entity.name == name) {
        out += entity.value;
        known = true;
      }
    }
    if (!known) {
      const int64_t code = character_reference(name);
      if (code < 0) return std::nullopt;
      append_utf8(out, static_cast<uint32_t>(code));
    }
    // Set to the ";" so that the loop's ++i resumes after it.
    i = end;
  }
  return out;
}

// Escapes only what element content needs, "&", "<" and ">"; quotes pass through unchanged.
std::string xml_escape(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      default:
        out += c;
    }
  }
  return out;
}
