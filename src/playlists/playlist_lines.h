#pragma once

#include <string_view>
#include <vector>

// A line of a playlist's text and the line end that follows it ("\r\n", "\n", "\r", or empty
// for a last line without one), so that the text is put back together byte for byte.
struct PlaylistLine {
  std::string_view content;
  std::string_view end;
};

std::vector<PlaylistLine> split_lines(std::string_view text);

// The line end to put between lines made up in place of one: its own, else the text's first.
std::string_view line_end_for(const PlaylistLine& line, const std::vector<PlaylistLine>& lines);
