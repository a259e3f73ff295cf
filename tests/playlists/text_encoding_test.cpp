/*
 * Checks the playlist text helpers: guessing UTF-8 against Windows-1252, converting between the
 * two, and percent and XML escaping of URI text. A std::nullopt or false result marks input that a
 * helper refuses.
 */
#include "playlists/text_encoding.h"

#include <gtest/gtest.h>

#include "playlists/uri_text.h"

namespace {

TEST(TextEncoding, Windows1252RoundTripsEveryByte) {
  std::string all;
  // Byte 0 is left out. Every byte from 1 to 255 must decode to valid UTF-8 and encode back to
  // itself, so the conversion loses nothing over that range.
  for (int b = 1; b < 256; ++b) all += static_cast<char>(b);
  const std::string utf8 = decode_text(all, TextEncoding::windows1252);
  EXPECT_EQ(guess_encoding(utf8), TextEncoding::utf8);
  EXPECT_EQ(encode_text(utf8, TextEncoding::windows1252), all);
}

TEST(TextEncoding, Cases) {
  struct Case {
    std::string text;
    bool utf8;
  };
  // Only valid UTF-8 is guessed as UTF-8; each of the invalid sequences here, truncated ones
  // included, falls back to Windows-1252.
  const Case cases[] = {
      {"plain", true},     {"caf\xC3\xA9", true},      {"caf\xE9", false},
      {"\xC0\x80", false}, {"\xED\xA0\x80", false},    {"\xF4\x90\x80\x80", false},
      {"\xE2\x82", false}, {"\xF0\x9F\x8E\xB5", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(guess_encoding(c.text), c.utf8 ? TextEncoding::utf8 : TextEncoding::windows1252)
        << c.text;
  }
  EXPECT_EQ(decode_text("\x80\x93", TextEncoding::windows1252), "\xE2\x82\xAC\xE2\x80\x9C");
  // encode_text refuses a character with no Windows-1252 byte, while encode_text_lossy writes '?'
  // for it and converts the rest.
  EXPECT_FALSE(encode_text("\xE2\x99\xAA", TextEncoding::windows1252));  // a note sign
  EXPECT_EQ(encode_text_lossy("a\xE2\x99\xAA\xC3\xA9", TextEncoding::windows1252), "a?\xE9");
}

TEST(UriText, PercentAndXmlCases) {
  struct Case {
    std::string text;
    std::optional<std::string> percent;
    std::optional<std::string> xml;
  };
  // percent_decode refuses a % that is not followed by two hex digits but leaves & references
  // alone. xml_unescape does the reverse: it refuses an unknown name, &#0;, &#xD800; and an
  // unterminated reference, and keeps % escapes as they are.
  const Case cases[] = {
      {"a%20b", "a b", "a%20b"},
      {"%C3%a9", "\xC3\xA9", "%C3%a9"},
      {"%", std::nullopt, "%"},
      {"%4", std::nullopt, "%4"},
      {"%G0", std::nullopt, "%G0"},
      {"a&amp;b&lt;&#233;&#x41;", "a&amp;b&lt;&#233;&#x41;",
       "a&b<\xC3\xA9"
       "A"},
      {"&nope;", "&nope;", std::nullopt},
      {"&#0;", "&#0;", std::nullopt},
      {"&#xD800;", "&#xD800;", std::nullopt},
      {"&amp", "&amp", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(percent_decode(c.text), c.percent) << c.text;
    EXPECT_EQ(xml_unescape(c.text), c.xml) << c.text;
  }
  // With both flags false, '/' and '&' are escaped as well; with both true, "/" is kept while the
  // space is still escaped.
  EXPECT_EQ(percent_encode("a b&c/\xC3\xA9~", false, false), "a%20b%26c%2F%C3%A9~");
  EXPECT_EQ(percent_encode("/x y", true, true), "/x%20y");
  EXPECT_TRUE(uses_lower_hex("a%c3%a9"));
  EXPECT_FALSE(uses_lower_hex("a%C3%A9 %20"));
  EXPECT_EQ(xml_escape("a&b<c>"), "a&amp;b&lt;c&gt;");
}

}  // namespace
