#include "website/build/site_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace kelvane::site {
namespace {

TEST(ParallelFor, CallsEveryIndexOnceOnItsWorkers) {
  struct {
    size_t n;
    unsigned threads;
  } cases[] = {{0, 4}, {1, 4}, {2, 1}, {3, 8}, {1000, 2}, {1000, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE("n=" + std::to_string(c.n) + " threads=" + std::to_string(c.threads));
    std::vector<std::atomic<int>> calls(c.n);
    std::atomic<bool> bad_worker{false};
    parallel_for(c.n, c.threads, [&](size_t i, unsigned worker) {
      calls[i].fetch_add(1);
      if (worker >= c.threads) bad_worker = true;
    });
    for (size_t i = 0; i < c.n; ++i) EXPECT_EQ(calls[i].load(), 1) << "index " << i;
    EXPECT_FALSE(bad_worker);
  }
}

TEST(ParallelFor, RethrowsTheLowestFailingIndex) {
  // On several threads index 7 fails only after index 40 has failed on another thread; the
  // failure a one-thread run meets first must still be the one reported.
  for (unsigned threads : {1u, 2u, 4u}) {
    std::atomic<bool> later_failed{false};
    try {
      parallel_for(100, threads, [&](size_t i, unsigned) {
        if (i == 7) {
          auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
          while (threads > 1 && !later_failed && std::chrono::steady_clock::now() < give_up) {
            std::this_thread::yield();
          }
          throw std::runtime_error("seven");
        }
        if (i == 40 || i == 90) {
          later_failed = true;
          throw std::runtime_error("later");
        }
      });
      ADD_FAILURE() << "no failure with " << threads << " threads";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "seven") << threads << " threads";
    }
    EXPECT_EQ(later_failed.load(), threads > 1) << threads << " threads";
  }
}

TEST(ParallelFor, StartsNoIndexAfterAFailure) {
  std::atomic<size_t> highest{0};
  EXPECT_THROW(parallel_for(100000, 4,
                            [&](size_t i, unsigned) {
                              size_t seen = highest.load();
                              while (i > seen && !highest.compare_exchange_weak(seen, i)) {
                              }
                              if (i == 10) throw std::runtime_error("stop");
                              // Each other index takes a moment, so that a failing thread that
                              // the scheduler holds back briefly cannot let the rest run far.
                              std::this_thread::sleep_for(std::chrono::microseconds(100));
                            }),
               std::runtime_error);
  // Threads already past index 10 may finish the index they hold, never run to the end.
  EXPECT_LT(highest.load(), 10000u);
}

}  // namespace
}  // namespace kelvane::site
