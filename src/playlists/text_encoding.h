#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The two encodings playlists are found in: UTF-8, and Windows-1252 for older M3U and PLS
// files. Windows-1252's five unassigned bytes stand for the C1 controls of the same value,
// so that every byte decodes and encodes back to itself.
enum class TextEncoding { utf8, windows1252 };

// The code point at text[at] and moves at past it; -1 (at moved by one) for a byte that does
// not begin a well-formed character.
int next_code_point(std::string_view text, size_t& at);

// code (a Unicode scalar value) in UTF-8, appended to out.
void append_utf8(std::string& out, uint32_t code);

// UTF-8 where the whole text is well-formed UTF-8, else Windows-1252.
TextEncoding guess_encoding(std::string_view text);

// text in encoding, as UTF-8.
std::string decode_text(std::string_view text, TextEncoding encoding);

// UTF-8 text in encoding; none where a character has no byte in it.
std::optional<std::string> encode_text(std::string_view utf8, TextEncoding encoding);

// Like encode_text, with "?" for a character that has no byte.
std::string encode_text_lossy(std::string_view utf8, TextEncoding encoding);
