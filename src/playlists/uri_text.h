#pragma once

#include <optional>
#include <string>
#include <string_view>

// The bytes of a URI's percent-encoded text; none where a "%" is not followed by two hex
// digits.
std::optional<std::string> percent_decode(std::string_view text);

// bytes percent-encoded for a URI path, "/" kept where keep_slash; lower-case hex digits where
// lower_hex. What XML would have to escape is always encoded.
std::string percent_encode(std::string_view bytes, bool keep_slash, bool lower_hex);

// Whether text's percent escapes use lower-case hex digits.
bool uses_lower_hex(std::string_view text);

// XML character data with its entities and character references replaced; none for an
// entity that is not one of XML's five or a reference that is not a character.
std::optional<std::string> xml_unescape(std::string_view text);

// text as XML character data.
std::string xml_escape(std::string_view text);
