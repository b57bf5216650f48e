/*
 * The pool's helper threads and the caller share one atomic counter, from which each claims the
 * next index. A stop flag and a mutex-guarded slot record the failure with the lowest index. The
 * caller always runs as worker 0, so the loop finishes even when no helper thread could be
 * started.
 */
#include "website/build/site_pool.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

namespace kelvane::site {

unsigned default_threads() {
  unsigned cores = std::thread::hardware_concurrency();
  // When the core count is unknown, hardware_concurrency returns 0, which the clamp turns into 1.
  return std::clamp(cores, 1u, 4u);
}

void parallel_for(size_t n, unsigned threads,
                  const std::function<void(size_t i, unsigned worker)>& fn) {
  if (threads <= 1 || n <= 1) {
    for (size_t i = 0; i < n; ++i) fn(i, 0);
    return;
  }
  // Never starts more threads than there are indices, so n = 3 with 8 threads uses 3.
  threads = static_cast<unsigned>(std::min<size_t>(threads, n));
  std::atomic<size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex failure_mu;
  size_t failed_at = n;
  std::exception_ptr failure;

  auto work = [&](unsigned worker) {
    while (!stop.load(std::memory_order_relaxed)) {
      size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= n) return;
      try {
        fn(i, worker);
      } catch (...) {
        stop.store(true, std::memory_order_relaxed);
        std::lock_guard<std::mutex> lock(failure_mu);
        // Only a lower index replaces the stored failure, so the error reported does not depend on
        // timing.
        if (i < failed_at) {
          failed_at = i;
          failure = std::current_exception();
        }
        return;
      }
    }
  };

  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  try {
    for (unsigned w = 1; w < threads; ++w) helpers.emplace_back(work, w);
  } catch (...) {
    // A thread that cannot be started is no failure: those that did, and the caller, still take
    // every index between them.
  }
  work(0);
  for (std::thread& t : helpers) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace kelvane::site
