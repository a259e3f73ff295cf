/*
 * Checks the usage text: the fixed size, newline count and edges of option_help, and the exact
 * layout print_usage writes to std::cout.
 */
#include "app/usage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <sstream>

namespace {

// Size and newline count pin the text exactly, so any edit to the help must update both; tabs and
// trailing spaces are refused.
TEST(OptionHelp, HasItsExactShape) {
  EXPECT_EQ(option_help.size(), 2784u);
  EXPECT_EQ(std::count(option_help.begin(), option_help.end(), '\n'), 52);
  EXPECT_TRUE(option_help.starts_with("\nMount IN_DIR on OUT_DIR, converting"));
  EXPECT_TRUE(option_help.ends_with("output version information and exit\n"));
  EXPECT_EQ(option_help.find('\t'), std::string_view::npos);
  EXPECT_EQ(option_help.find(" \n"), std::string_view::npos);
}

TEST(PrintUsage, UsageLineBlankLineHelpAndOneMoreNewline) {
  std::ostringstream captured;
  // cout is pointed at a string stream and restored before any assertion, so failure output still
  // reaches the real stdout.
  std::streambuf* old = std::cout.rdbuf(captured.rdbuf());
  print_usage("prog");
  std::cout.rdbuf(old);
  const std::string text = captured.str();
  const std::string classic =
      "Usage: prog [OPTION]... IN_DIR OUT_DIR\n" + std::string(option_help) + "\n";
  EXPECT_EQ(text, classic + std::string(extended_option_help) + "\n" +
                      std::string(picture_option_help) + "\n" + std::string(playlist_option_help) +
                      "\n" + std::string(format_option_help) + "\n");
  // Each join between blocks has exactly one blank line, and the text ends with one.
  EXPECT_NE(text.find("OUT_DIR\n\nMount"), std::string::npos);
  EXPECT_NE(text.find("and exit\n\nCache options:\n"), std::string::npos);
  EXPECT_NE(text.find("is the default\n\nPicture options:\n"), std::string::npos);
  EXPECT_NE(text.find("\n\nPlaylist options:\n    --playlists=on|off"), std::string::npos);
  EXPECT_NE(text.find("\n\nOutput format options:\n    --desttype=mp3|opus"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\n\n"));
}

}  // namespace
