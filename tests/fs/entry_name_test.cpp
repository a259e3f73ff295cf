/*
 * Checks fit_entry_name against a table of stems and suffixes. Each result must equal the expected
 * cut, and whenever the suffix alone fits, the result must stay within kMaxEntryName bytes, which
 * the cases fix at 255 (251 stem bytes plus ".mp3").
 */
#include "fs/entry_name.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Builds a stem from many copies of one multi-byte character, so the cut point lands on a known
// character boundary.
std::string repeated(const std::string& text, size_t times) {
  std::string out;
  for (size_t i = 0; i < times; ++i) out += text;
  return out;
}

TEST(FitEntryName, CutsTheStemAtACharacterBoundary) {
  const std::string e_acute = "\xC3\xA9";
  const std::string clef = "\xF0\x9D\x84\x9E";  // four bytes
  // For each case, expected is the stem cut back to whole UTF-8 characters plus the suffix.
  // Example: 250 'a' plus "é" is 252 bytes, leaving room for 251, which falls inside "é", so both
  // of its bytes go and 250 remain.
  const struct {
    const char* what;
    std::string stem;
    std::string suffix;
    std::string expected;
  } cases[] = {
      {"short", "song", ".mp3", "song.mp3"},
      {"exactly at the limit", std::string(251, 'a'), ".mp3", std::string(251, 'a') + ".mp3"},
      {"one byte over", std::string(252, 'a'), ".mp3", std::string(251, 'a') + ".mp3"},
      {"cut inside a two-byte character", std::string(250, 'a') + e_acute, ".mp3",
       std::string(250, 'a') + ".mp3"},
      {"cut after a two-byte character", repeated(e_acute, 126), ".mp3",
       repeated(e_acute, 125) + ".mp3"},
      {"cut inside a four-byte character", std::string(249, 'a') + clef, ".mp3",
       std::string(249, 'a') + ".mp3"},
      {"a long suffix leaves less room", std::string(250, 'a'), ".longer",
       std::string(248, 'a') + ".longer"},
      // Not UTF-8: a run of continuation bytes is cut where the room ends.
      {"no character boundary near", std::string(252, '\x80'), ".mp3",
       std::string(251, '\x80') + ".mp3"},
      {"a suffix beyond the limit keeps no stem", "a", std::string(256, 's'),
       std::string(256, 's')},
  };
  for (const auto& c : cases) {
    const std::string fitted = fit_entry_name(c.stem, c.suffix);
    EXPECT_EQ(fitted, c.expected) << c.what;
    // A suffix over the limit comes back whole (256 bytes), so the size bound is only checked when
    // the suffix fits.
    if (c.suffix.size() <= kMaxEntryName) {
      EXPECT_LE(fitted.size(), kMaxEntryName) << c.what;
    }
  }
}

}  // namespace
