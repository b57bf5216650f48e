// replace_bench: what a durable replace (write_file_atomic: temporary sibling, flush, rename,
// flush of the directory) costs on one save, against the same replace without the two flushes.
//
//   replace_bench DIR [SAVES] [BYTES]    SAVES saves (default 200) of a BYTES-byte file (default
//                                        4096, about one post) into DIR, which must exist:
//   durable  saves=N bytes=B median_ms=M mean_ms=A max_ms=X
//   no-flush saves=N bytes=B median_ms=M mean_ms=A max_ms=X
//
// Run it on the disk the website lives on: a tmpfs (/dev/shm, often /tmp) makes flushes free.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numeric>
#include <string>
#include <vector>

#include "platform/fs.h"
#include "platform/process.h"

namespace {

using Clock = std::chrono::steady_clock;

void report(const char* label, std::vector<double> ms, size_t bytes) {
  std::sort(ms.begin(), ms.end());
  double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
  std::printf("%-8s saves=%zu bytes=%zu median_ms=%.3f mean_ms=%.3f max_ms=%.3f\n", label,
              ms.size(), bytes, ms[ms.size() / 2], mean, ms.back());
}

std::vector<double> time_saves(int saves, const std::function<void(int)>& save) {
  std::vector<double> ms;
  for (int i = 0; i < saves; ++i) {
    auto start = Clock::now();
    save(i);
    ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  kelvane::ignore_sigpipe();
  if (argc < 2 || argc > 4) {
    std::fprintf(stderr, "usage: replace_bench DIR [SAVES] [BYTES]\n");
    return 2;
  }
  try {
    std::filesystem::path dir = kelvane::path_from_utf8(argv[1]);
    int saves = argc > 2 ? std::atoi(argv[2]) : 200;
    size_t bytes = argc > 3 ? static_cast<size_t>(std::atoll(argv[3])) : 4096;
    if (saves <= 0) saves = 1;
    std::string data(bytes, 'x');
    std::filesystem::path target = dir / "replace-bench.md";
    kelvane::write_file(target, data);

    // Alternating the two ways spreads the machine's background noise over both alike.
    std::vector<double> durable, plain;
    for (int i = 0; i < saves; ++i) {
      data[0] = static_cast<char>('a' + i % 26);
      auto d = time_saves(1, [&](int) { kelvane::write_file_atomic(target, data); });
      durable.push_back(d[0]);
      auto p = time_saves(1, [&](int) {
        std::filesystem::path tmp = target;
        tmp += ".kelvane-tmp";
        std::ofstream(tmp, std::ios::binary | std::ios::trunc).write(data.data(), data.size());
        std::filesystem::rename(tmp, target);
      });
      plain.push_back(p[0]);
    }
    std::filesystem::remove(target);
    report("durable", durable, bytes);
    report("no-flush", plain, bytes);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "replace_bench: %s\n", e.what());
    return 1;
  }
}
