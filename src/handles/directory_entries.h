#pragma once

#include <sys/stat.h>

#include <string>

// A directory's entries as the listing handlers and the read-ahead pass them to each other.

// A source entry, as read from the source directory.
struct ListedEntry {
  std::string name;
  struct stat record;
};

// An entry as a listing shows it.
struct ShownEntry {
  std::string name;
  struct stat record;
};
