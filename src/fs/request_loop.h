#pragma once

struct fuse;

// Serves a mounted file system on as many threads as its requests need, as libfuse's own
// multithreaded loop does, but a request answered at once is followed by the next on the same
// thread. libfuse always leaves another thread waiting for the next request, so the stats of a
// walk alternate between threads, and each hand-over (a wake-up, often on the other core)
// costs about as much as the stat itself. Here the thread that read a request goes on reading
// until a handler is about to wait or to work for long and says so (hand_off_reading): then a
// parked thread, or a new one, takes over the reading.
//
// Returns 0 once the file system is unmounted or a signal ended the session, -1 when reading
// failed.
int serve_requests(struct fuse* fuse);

// Called by a handler before it may block or run long, so that other requests are read
// meanwhile. Does nothing where the calling thread is not the one reading requests.
void hand_off_reading();
