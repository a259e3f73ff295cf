#include "fs/entry_name.h"

namespace {

bool continues_character(char c) {
  return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

}  // namespace

std::string fit_entry_name(const std::string& stem, const std::string& suffix) {
  const size_t room = kMaxEntryName > suffix.size() ? kMaxEntryName - suffix.size() : 0;
  if (stem.size() <= room) return stem + suffix;
  // A character has at most three continuation bytes; a longer run is not UTF-8, and is cut
  // where the room ends rather than lose the whole stem.
  size_t cut = room;
  while (cut > 0 && room - cut < 3 && continues_character(stem[cut])) --cut;
  if (continues_character(stem[cut])) cut = room;
  return stem.substr(0, cut) + suffix;
}
