// blake3_bench: the hash speed of blake3_pure on one core.
//
//   blake3_bench [MIB] [RUNS]   hashes MIB mebibytes (default 256) of irregular bytes RUNS times
//                               (default 5) with one update, then the same bytes in 64 KiB pieces
//                               and a site's worth of small files; prints one line per mode:
//                               mode=… bytes=N best_wall_s=S mib_per_s=M best_cpu_s=C
//                               cpu_mib_per_s=P (CPU time of the hashing thread: one core's
//                               speed even while other processes share the machine)
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>

#include "website/kelvane/blake3_pure.h"

namespace {

using Clock = std::chrono::steady_clock;

double thread_cpu_seconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

struct Best {
  double wall = 1e300;  // best wall time of the runs
  double cpu = 1e300;   // best CPU time of this thread: the speed of one core, whatever the load
};

template <typename F>
Best best_seconds(int runs, F&& f) {
  Best best;
  for (int i = 0; i < runs; ++i) {
    auto start = Clock::now();
    double cpu_start = thread_cpu_seconds();
    f();
    double cpu = thread_cpu_seconds() - cpu_start;
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    if (wall < best.wall) best.wall = wall;
    if (cpu < best.cpu) best.cpu = cpu;
  }
  return best;
}

void print(const char* mode, size_t bytes, Best best) {
  const double mib = 1024.0 * 1024.0;
  std::printf(
      "mode=%s bytes=%zu best_wall_s=%.4f mib_per_s=%.0f best_cpu_s=%.4f cpu_mib_per_s=%.0f\n",
      mode, bytes, best.wall, bytes / best.wall / mib, best.cpu, bytes / best.cpu / mib);
}

}  // namespace

int main(int argc, char** argv) {
  size_t mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  std::string data(mib * 1024 * 1024, '\0');
  std::mt19937_64 rng(1);
  for (size_t i = 0; i + 8 <= data.size(); i += 8) {
    uint64_t v = rng();
    for (int b = 0; b < 8; ++b) data[i + b] = static_cast<char>(v >> (8 * b));
  }
  volatile char sink = 0;

  print("one-update", data.size(),
        best_seconds(runs, [&] { sink = sink + kelvane::Hasher().update(data).finalize()[0]; }));
  print("64k-pieces", data.size(), best_seconds(runs, [&] {
          kelvane::Hasher h;
          for (size_t at = 0; at < data.size(); at += 65536)
            h.update(std::string_view(data).substr(at, 65536));
          sink = sink + h.finalize()[0];
        }));
  // Files of a static site: many pages of a few to a few tens of KiB, hashed one by one.
  size_t small_total = 0;
  Best small = best_seconds(runs, [&] {
    small_total = 0;
    for (size_t at = 0, n = 1; at + 40000 < data.size(); at += n, n = 3000 + (n * 7919) % 37000) {
      sink = sink + kelvane::blake3_hex(std::string_view(data).substr(at, n))[0];
      small_total += n;
    }
  });
  print("site-files", small_total, small);
  return 0;
}
