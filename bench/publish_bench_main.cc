// publish_bench: times one publish of a project's built site (ROOT/dist) to the Pages API that
// KELVANE_CLOUDFLARE_API names, with the credentials of ROOT/kelvane/.kelvane/deploy.env, and
// prints one line:
//   files=N checked=C uploaded=U deployed=0|1 collect_s=S publish_s=T cpu_s=P
// collect_s is the walk alone (reading, noindex, Base64, keys), timed apart before the publish;
// cpu_s the CPU seconds (user and system) this process spent in the publish.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>

#include "platform/json.h"
#include "website/kelvane/deploy.h"

namespace deploy = kelvane::deploy;
using Clock = std::chrono::steady_clock;

static double cpu_seconds() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 + ru.ru_stime.tv_sec +
         ru.ru_stime.tv_usec / 1e6;
}

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: publish_bench ROOT\n", stderr);
    return 2;
  }
  try {
    std::filesystem::path root = argv[1];
    auto start = Clock::now();
    deploy::Assets assets = deploy::collect_assets(root / "dist", true);
    double collect = std::chrono::duration<double>(Clock::now() - start).count();

    deploy::PublishProgress progress;
    progress.start("publishing");
    start = Clock::now();
    double cpu_start = cpu_seconds();
    kelvane::Value result = deploy::publish(root, true, kelvane::Value::table(), &progress);
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    double cpu = cpu_seconds() - cpu_start;
    kelvane::Value status = progress.status();
    std::printf(
        "files=%lld checked=%lld uploaded=%lld deployed=%d collect_s=%.3f publish_s=%.3f "
        "cpu_s=%.3f\n",
        static_cast<long long>(status.at("files").as_int()),
        static_cast<long long>(status.at("checked").as_int()),
        static_cast<long long>(status.at("uploaded").as_int()),
        result.at("deployed").as_bool() ? 1 : 0, collect, wall, cpu);
    if (!result.at("deployed").as_bool()) {
      std::fprintf(stderr, "publish_bench: %s\n", result.at("message").as_string().c_str());
      return 1;
    }
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "publish_bench: %s\n", e.what());
    return 1;
  }
}
