// A small fixed pool for the build's two long loops: reading the posts and writing their pages.
#pragma once

#include <cstddef>
#include <functional>

namespace kelvane::site {

// The number of threads a build uses when it is not told: one per core, at least 1, at most 4.
unsigned default_threads();

// Calls fn(i, worker) for every i in [0, n) on up to `threads` threads, the calling thread being
// worker 0 and the others 1 .. threads-1. Threads take the next index in turn, so indices start in
// ascending order whatever the timing. When a call throws, no further index starts; once the
// running calls have returned, the failure of the lowest index is rethrown, which is the failure
// a one-thread run would have met first. With threads <= 1 or n <= 1 no thread is started.
void parallel_for(size_t n, unsigned threads,
                  const std::function<void(size_t i, unsigned worker)>& fn);

}  // namespace kelvane::site
