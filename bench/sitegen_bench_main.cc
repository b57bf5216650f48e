// sitegen_bench: times one in-process render of a website project and prints one line.
//
//   sitegen_bench PROJECT OUT       renders PROJECT into OUT (wiped first) with site::build:
//                                   pages=N wall_s=S pages_per_s=P peak_rss_kib=K
//                                   user_s=U sys_s=Y (CPU seconds of the build)
//                                   cleanup_s=C (how much longer the earlier output's
//                                   deletion, which goes on after the build returns, took)
//   sitegen_bench --collect PROJECT reads and renders the blog posts only (site::collect_posts):
//                                   posts=N wall_s=S posts_per_s=P peak_rss_kib=K
//   sitegen_bench --md PROJECT      the Markdown renderer alone over every body in content/blog/,
//                                   the files read and split before the clock starts:
//                                   bodies=N md_bytes=B html_bytes=H wall_s=S mib_per_s=M
//                                   peak_rss_kib=K
//
// Peak RSS is the process's own high-water mark (VmHWM), start-up included.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/fs.h"
#include "platform/process.h"
#include "website/build/md.h"
#include "website/build/site.h"
#include "website/build/site_content.h"
#include "website/build/site_output.h"

namespace {

namespace site = kelvane::site;
using Clock = std::chrono::steady_clock;

// The peak resident set of this process image in KiB: VmHWM of /proc/self/status. getrusage's
// ru_maxrss is only the fallback, because Linux carries it over an exec: started by a fork of a
// large parent (a Python driver), it reports the parent's size.
long peak_rss_kib() {
  if (std::FILE* f = std::fopen("/proc/self/status", "r")) {
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, f)) {
      if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
    }
    std::fclose(f);
    if (kib >= 0) return kib;
  }
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

struct Cpu {
  double user_s;
  double sys_s;
};

Cpu cpu_now() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  auto secs = [](const timeval& tv) { return tv.tv_sec + tv.tv_usec / 1e6; };
  return {secs(ru.ru_utime), secs(ru.ru_stime)};
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

int run_build(const std::filesystem::path& project, const std::filesystem::path& out) {
  size_t notes = 0;
  Cpu before = cpu_now();
  Clock::time_point start = Clock::now();
  int pages = site::build(project, out, [&](std::string_view) { ++notes; });
  double wall = seconds_since(start);
  Cpu after = cpu_now();
  Clock::time_point built = Clock::now();
  site::wait_for_cleanup();
  double cleanup = seconds_since(built);
  std::printf("pages=%d wall_s=%.4f pages_per_s=%.0f peak_rss_kib=%ld user_s=%.4f sys_s=%.4f "
              "cleanup_s=%.4f\n",
              pages, wall, pages / wall, peak_rss_kib(), after.user_s - before.user_s,
              after.sys_s - before.sys_s, cleanup);
  return 0;
}

int run_collect(const std::filesystem::path& project) {
  site::BuildContext ctx;
  ctx.root = kelvane::resolve_path(project);
  Clock::time_point start = Clock::now();
  std::vector<site::PostRecord> posts = site::collect_posts(ctx, "https://example.com");
  double wall = seconds_since(start);
  std::printf("posts=%zu wall_s=%.4f posts_per_s=%.0f peak_rss_kib=%ld\n", posts.size(), wall,
              posts.size() / wall, peak_rss_kib());
  return 0;
}

int run_md(const std::filesystem::path& project) {
  std::vector<std::string> bodies;
  size_t bytes = 0;
  for (const auto& file : kelvane::list_files(project / "content" / "blog", ".md")) {
    bodies.push_back(site::parse_front_matter(kelvane::read_text_file(file)).body);
    bytes += bodies.back().size();
  }
  size_t out_bytes = 0;
  Clock::time_point start = Clock::now();
  for (const std::string& body : bodies) out_bytes += kelvane::md::render(body).size();
  double wall = seconds_since(start);
  std::printf(
      "bodies=%zu md_bytes=%zu html_bytes=%zu wall_s=%.4f mib_per_s=%.1f peak_rss_kib=%ld\n",
      bodies.size(), bytes, out_bytes, wall, bytes / wall / (1 << 20), peak_rss_kib());
  return 0;
}

int usage() {
  std::fputs(
      "usage: sitegen_bench PROJECT OUT\n"
      "       sitegen_bench --collect PROJECT\n"
      "       sitegen_bench --md PROJECT\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  kelvane::ignore_sigpipe();
  if (argc != 3) return usage();
  std::string_view first = argv[1];
  try {
    if (first == "--collect") return run_collect(argv[2]);
    if (first == "--md") return run_md(argv[2]);
    if (first.starts_with("-")) return usage();
    return run_build(argv[1], argv[2]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sitegen_bench: %s\n", e.what());
    return 1;
  }
}
