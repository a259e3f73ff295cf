#pragma once

#include <fuse.h>

#include <string>

// The entries of the source directory behind path (a mirrored path) as the mirror shows them,
// passed to filler; 0 or -errno. A reader's listing also moves the directory read-ahead on,
// and is answered from the listing made ahead of it while the directory is unchanged. A
// listing ahead (by_reader false; buffer and filler unused) keeps what it shows for that
// reader.
int list_directory(const std::string& path, void* buffer, fuse_fill_dir_t filler, bool by_reader);
