/*
 * Rewrites a PLS playlist line by line so that every FileN entry names what rewrite_entry makes of
 * it. An entry that becomes several (an image's tracks) turns into consecutive numbered File,
 * Title and Length lines. A first pass rewrites each File number once and tallies how many extra
 * entries each adds. A second pass shifts every later numbered line by that tally and raises
 * NumberOfEntries to match. Lines with nothing to change keep their own bytes and line ends.
 */
#include <strings.h>

#include <cctype>
#include <cstring>
#include <iterator>
#include <map>
#include <optional>

#include "playlists/playlist_formats.h"
#include "playlists/playlist_lines.h"

namespace {

enum class Key { other, file, title, length, count };

// A "KeyN=value" line taken apart; number is 0 where the key has none.
struct Field {
  Key key = Key::other;
  std::string_view name;  // the key's letters as written, without its number
  long number = 0;
  std::string_view value;
};

// Key names match in any letter case; e.g. "file12=x" gives name "file", number 12, key file,
// while "Foo3=x" keeps key other but still gets name "Foo" and number 3.
Field field_of(std::string_view line) {
  Field field;
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return field;
  const std::string_view key = line.substr(0, equals);
  field.value = line.substr(equals + 1);
  if (key.size() == 15 && strncasecmp(key.data(), "NumberOfEntries", 15) == 0) {
    field.key = Key::count;
    return field;
  }
  size_t digits = key.size();
  while (digits > 0 && std::isdigit(static_cast<unsigned char>(key[digits - 1]))) --digits;
  // Nine digits at most: a number that long already names no real entry.
  if (digits == key.size() || key.size() - digits > 9) return field;
  field.name = key.substr(0, digits);
  field.number = std::stol(std::string(key.substr(digits)));
  static constexpr std::pair<const char*, Key> kKeys[] = {
      {"File", Key::file}, {"Title", Key::title}, {"Length", Key::length}};
  for (const auto& [name, kind] : kKeys) {
    if (field.name.size() == std::strlen(name) &&
        strncasecmp(field.name.data(), name, field.name.size()) == 0)
      field.key = kind;
  }
  return field;
}

// The key's letters are kept as written, so "file3" renumbered to 5 becomes "file5=...".
std::string numbered(const Field& field, long number, const std::string& value) {
  return std::string(field.name) + std::to_string(number) + "=" + value;
}

}  // namespace

std::string rewrite_pls(std::string_view text, TextEncoding encoding, const PlaylistPlace& place) {
  const std::vector<PlaylistLine> lines = split_lines(text);
  const EntryStyle style{encoding, false, false};
  // Each entry's rewriting, by its number; an image's tracks push the later numbers on.
  std::map<long, std::optional<RewrittenEntry>> entries;
  for (const PlaylistLine& line : lines) {
    const Field field = field_of(line.content);
    // Only the first File line of a number is rewritten; a later File line with the same number
    // reuses that rewriting in the second pass.
    if (field.key == Key::file && entries.count(field.number) == 0)
      entries.emplace(field.number, rewrite_entry(field.value, style, place));
  }
  // Entry number to the count of entries added by it and by those before it.
  std::map<long, long> added_through;
  long added = 0;
  for (const auto& [number, entry] : entries) {
    // An entry rewritten to k texts adds k-1; e.g. entry 1 with three tracks and entry 2 with one
    // text give added_through {1: 2, 2: 2}.
    if (entry) added += static_cast<long>(entry->texts.size()) - 1;
    added_through[number] = added;
  }
  // A number shifts by what the entries numbered below it added. With {1: 2, 2: 2}: 1 stays 1
  // (lower_bound is begin), 2 becomes 4, and 5 becomes 7, even though 5 is no File entry.
  const auto renumbered = [&](long number) {
    const auto later = added_through.lower_bound(number);
    return later == added_through.begin() ? number : number + std::prev(later)->second;
  };

  std::string result;
  result.reserve(text.size() + text.size() / 4);
  for (const PlaylistLine& line : lines) {
    const Field field = field_of(line.content);
    std::vector<std::string> made;
    const auto entry = entries.find(field.number);
    const RewrittenEntry* rewritten =
        entry != entries.end() && entry->second ? &*entry->second : nullptr;
    const long number = renumbered(field.number);
    switch (field.key) {
      case Key::file:
        if (rewritten) {
          for (size_t i = 0; i < rewritten->texts.size(); ++i)
            made.push_back(numbered(field, number + static_cast<long>(i), rewritten->texts[i]));
        }
        break;
      case Key::title:
      case Key::length:
        // Title and Length lines multiply only for an image's tracks, one per name; otherwise they
        // fall through to plain renumbering below.
        if (rewritten && rewritten->tracks) {
          for (size_t i = 0; i < rewritten->names.size(); ++i) {
            const ShownName& track = rewritten->names[i];
            made.push_back(numbered(field, number + static_cast<long>(i),
                                    field.key == Key::title
                                        ? encode_text_lossy(track.title, encoding)
                                        : length_in_seconds(track)));
          }
        }
        break;
      case Key::count:
        // The total is added only to a plain decimal of at most nine digits, which keeps stol in
        // range; any other value leaves the line as written.
        if (added > 0 && !field.value.empty() && field.value.size() < 10 &&
            field.value.find_first_not_of("0123456789") == std::string_view::npos) {
          // The key is taken from the line so that its written letter case is kept.
          const std::string key(line.content.substr(0, line.content.find('=')));
          made.push_back(key + "=" + std::to_string(std::stol(std::string(field.value)) + added));
        }
        break;
      case Key::other:
        break;
    }
    const bool has_number =
        field.key == Key::file || field.key == Key::title || field.key == Key::length;
    // Covers a numbered line with nothing made, such as a File entry that needs no rewriting,
    // whose number has shifted: its old value under its new number.
    if (made.empty() && has_number && number != field.number)
      made.push_back(numbered(field, number, std::string(field.value)));
    if (made.empty()) {
      result += line.content;
    } else {
      // Lines made from one are joined by that line's own end, or by the text's first end where it
      // had none.
      const std::string_view between = line_end_for(line, lines);
      for (size_t i = 0; i < made.size(); ++i) {
        if (i > 0) result += between;
        result += made[i];
      }
    }
    // The original end follows the last made line, so a final line without an end stays without
    // one.
    result += line.end;
  }
  return result;
}
