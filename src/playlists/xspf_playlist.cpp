#include <cctype>
#include <optional>

#include "playlists/playlist_formats.h"
#include "playlists/uri_text.h"

namespace {

constexpr std::string_view kOpen = "<location>";
constexpr std::string_view kClose = "</location>";

// The encoding an XML declaration names; the bytes of a location are seldom anything but
// ASCII, but Windows-1252 and Latin-1 documents are read as such.
TextEncoding declared_encoding(std::string_view text) {
  if (text.substr(0, 5) != "<?xml") return TextEncoding::utf8;
  std::string declaration(text.substr(0, text.find("?>")));
  for (char& c : declaration) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const char* name : {"windows-1252", "iso-8859-1", "latin1", "cp1252"}) {
    for (const char quote : {'"', '\''}) {
      if (declaration.find(std::string("encoding=") + quote + name + quote) != std::string::npos)
        return TextEncoding::windows1252;
    }
  }
  return TextEncoding::utf8;
}

// [begin, end) of the <track> element around position, which begins at or after floor; none
// where there is none.
std::optional<std::pair<size_t, size_t>> track_around(std::string_view text, size_t position,
                                                      size_t floor) {
  size_t begin = std::string_view::npos;
  for (size_t at = text.rfind("<track", position); at != std::string_view::npos && at >= floor;
       at = at == 0 ? std::string_view::npos : text.rfind("<track", at - 1)) {
    const char next = at + 6 < text.size() ? text[at + 6] : '\0';
    if (next == '>' || next == ' ' || next == '\t' || next == '\r' || next == '\n') {
      begin = at;
      break;
    }
  }
  if (begin == std::string_view::npos) return std::nullopt;
  const size_t closed = text.find("</track>", begin);
  if (closed == std::string_view::npos || closed < position) return std::nullopt;
  const size_t end = closed + 8;
  return std::make_pair(begin, end);
}

// element's text content in copy replaced by value, where copy has that element.
void replace_element(std::string& copy, std::string_view element, const std::string& value) {
  // Appended piece by piece: GCC's -Wrestrict misreads "<" + std::string(...) at -O3.
  std::string open = "<";
  open.append(element).append(">");
  std::string close = "</";
  close.append(element).append(">");
  const size_t start = copy.find(open);
  if (start == std::string::npos) return;
  const size_t inner = start + open.size();
  const size_t stop = copy.find(close, inner);
  if (stop == std::string::npos) return;
  copy.replace(inner, stop - inner, value);
}

// The indentation of the line position is on, to put before each copied element.
std::string_view indentation(std::string_view text, size_t position) {
  const size_t line = text.rfind('\n', position);
  const size_t start = line == std::string_view::npos ? 0 : line + 1;
  const size_t stop = text.find_first_not_of(" \t", start);
  return text.substr(start, (stop > position ? position : stop) - start);
}

std::string_view line_end_before(std::string_view text, size_t position) {
  const size_t line = text.rfind('\n', position);
  if (line == std::string_view::npos) return "\n";
  return line > 0 && text[line - 1] == '\r' ? "\r\n" : "\n";
}

}  // namespace

std::string rewrite_xspf(std::string_view text, const PlaylistPlace& place) {
  const EntryStyle style{declared_encoding(text), true, true};
  std::string result;
  result.reserve(text.size() + text.size() / 4);
  size_t copied = 0;  // text before this is in result
  for (size_t open = text.find(kOpen); open != std::string_view::npos;
       open = text.find(kOpen, open + 1)) {
    if (open < copied) continue;
    const size_t inner = open + kOpen.size();
    const size_t close = text.find(kClose, inner);
    if (close == std::string_view::npos) break;
    const std::string_view location = text.substr(inner, close - inner);
    // Markup inside (a comment, CDATA) is not a location this reads.
    if (location.find('<') != std::string_view::npos) continue;
    const std::optional<RewrittenEntry> rewritten = rewrite_entry(location, style, place);
    if (!rewritten) continue;
    if (!rewritten->tracks) {
      result.append(text.substr(copied, inner - copied));
      result += rewritten->texts[0];
      copied = close;
      continue;
    }
    // An image becomes one <track> element per track, the location's and every copy alike.
    const auto track = track_around(text, open, copied);
    if (!track) continue;
    const auto [begin, end] = *track;
    result.append(text.substr(copied, begin - copied));
    const std::string between =
        std::string(line_end_before(text, begin)) + std::string(indentation(text, begin));
    for (size_t i = 0; i < rewritten->texts.size(); ++i) {
      const ShownName& name = rewritten->names[i];
      std::string copy(text.substr(begin, open - begin));
      copy += kOpen;
      copy += rewritten->texts[i];
      std::string after(text.substr(close, end - close));
      replace_element(copy, "title", xml_escape(encode_text_lossy(name.title, style.encoding)));
      replace_element(after, "title", xml_escape(encode_text_lossy(name.title, style.encoding)));
      replace_element(copy, "duration", std::to_string(name.milliseconds));
      replace_element(after, "duration", std::to_string(name.milliseconds));
      if (i > 0) result += between;
      result += copy + after;
    }
    copied = end;
  }
  result.append(text.substr(copied));
  return result;
}
