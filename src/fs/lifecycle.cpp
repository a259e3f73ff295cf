#include "cache/disk_cache.h"
#include "fs/handlers.h"
#include "fs/open_readers.h"
#include "pool/encode_pool.h"
#include "readahead/read_ahead.h"

void* Handlers::init(struct fuse_conn_info*) {
  open_disk_cache();
  return nullptr;
}

void Handlers::destroy(void*) {
  // Files the kernel never released: their encodings end (and may store their outputs)
  // while the pool and the cache are still there.
  open_readers().clear();
  // Workers may be storing a finished output: they end before the cache closes.
  stop_encode_pool();
  stop_read_ahead();
  close_disk_cache();
}
