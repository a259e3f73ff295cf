#pragma once

#include <cstddef>
#include <functional>

#include "pool/encode_pool.h"

// Calls each(i) for every i below count, on the calling thread and on as many of the pool's
// workers as are free, as work a reader waits for, and returns once every call has returned.
// The caller takes items too, so this never waits for a job that has not started: it is safe
// on a pool that is stopping (the caller then does all of it). On one of the pool's own
// workers every call is made on the caller.
void parallel_each(EncodePool& pool, size_t count, const std::function<void(size_t)>& each);
