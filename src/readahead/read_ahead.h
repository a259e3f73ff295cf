#pragma once

#include <fuse.h>
#include <sys/stat.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "cache/source_identity.h"
#include "decoders/flac_header.h"
#include "handles/directory_entries.h"

// The mount's read-ahead, the one place the handlers ask it: a reader's listing is answered
// from a listing made ahead (answer_from_listing_ahead) or feeds it (read_ahead_after_listing),
// and getattr asks it for sizes (read_ahead_size). Behind it: directories_ahead chooses the
// directories a walk lists next, listings_ahead keeps their listings until the walker arrives,
// and sizes_ahead measures the sizes of a listing's files.

// Whether listings are worth collecting: sizes are remembered at all.
bool read_ahead_wanted();

// What measures, for the listing made ahead on this thread, a plain FLAC file (path, a source
// path) its sheet lookup found to hold no sheet, still open: each file is opened and read
// once. None outside such a listing; the sink may be called on any thread the lookup uses.
std::function<void(const std::string& path, OpenedFlac file)> sizes_sink();

// A reader lists path (a mirrored path) whose source directory had directory_record when
// opened: the entries of the listing made ahead of it, while the directory is unchanged, go
// to filler, and the read-ahead moves on as after read_ahead_after_listing. Waits for such a
// listing under way; false when there is none (the reader lists it itself).
bool answer_from_listing_ahead(const std::string& path, const struct stat& directory_record,
                               void* buffer, fuse_fill_dir_t filler);

// A reader listed path (a mirrored path): directory_record, the directory's lstat from before
// its entries were read; listed, the source entries shown. Starts working out the sizes of its
// files that no cache knows, and listing ahead the directories a walk goes to next.
void read_ahead_after_listing(const std::string& path, const struct stat& directory_record,
                              const std::vector<ListedEntry>& listed);

// The size read ahead for key while its source keeps identity; waits while it is being
// worked out, calling before_wait first. false: work it out as without read-ahead.
bool read_ahead_size(const std::string& key, const SourceIdentity& identity, uint64_t& size,
                     void (*before_wait)() = nullptr);

// Forgets all; called at unmount once the pool has stopped.
void stop_read_ahead();
