// The whole output, byte for byte, of two real projects: the sample website and a synthetic blog
// of 200 posts made by bench/make_site from it. Each file's SHA-256 is compared with the digests
// recorded in testdata/golden/ by an earlier generator, so a change meant to make the build faster
// or leaner cannot change a single byte unnoticed. When the output is meant to change (a template
// or renderer change, or the sample website was edited), rerun this test with
// KELVANE_UPDATE_GOLDEN=1 to record the new digests, and read the diff of the digest file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>

#include "platform/fs.h"
#include "platform/process.h"
#include "platform/sha256.h"
#include "website/build/site.h"
#include "website/build/site_output.h"

namespace kelvane::site {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

const fs::path SOURCE = KELVANE_SOURCE_ROOT;
const fs::path GOLDEN = SOURCE / "website/build/testdata/golden";
// A fixed clock: the feed's build date and an empty blog's sitemap dates come from it.
const system_clock::time_point NOW = sys_days{year{2030} / June / 1} + hours{12};

using Digests = std::map<std::string, std::string>;  // relative path -> SHA-256

Digests digests(const fs::path& dir) {
  Digests out;
  for (const auto& entry : fs::recursive_directory_iterator(dir)) {
    if (!entry.is_regular_file()) continue;
    out[generic_path_to_utf8(entry.path().lexically_relative(dir))] = sha256_file(entry.path());
  }
  return out;
}

std::string format(const Digests& d) {
  std::string text;
  for (const auto& [path, hash] : d) text += hash + "  " + path + "\n";
  return text;
}

Digests parse(const std::string& text) {
  Digests out;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > 66) out[line.substr(66)] = line.substr(0, 64);
  }
  return out;
}

class SiteGolden : public ::testing::Test {
 protected:
  void SetUp() override {
    tmp_ = fs::temp_directory_path() /
           ("kelvane-golden-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(tmp_);
    fs::create_directories(tmp_ / "empty-bin");
    fs::create_directories(tmp_ / "sample");
    // The sample's own pages, data, theme and pictures, without an earlier output.
    for (const char* part : {"content", "data", "themes", "assets"}) {
      fs::copy(SOURCE / "website" / part, tmp_ / "sample" / part, fs::copy_options::recursive);
    }
  }
  void TearDown() override {
    // A build's earlier output goes on being deleted after it returns; let that end first.
    EXPECT_NO_THROW(wait_for_cleanup());
    fs::remove_all(tmp_);
  }

  // Builds `root` twice (into an empty output, then over it) and compares both outputs with the
  // recorded digests of `name`.
  void check(const fs::path& root, const std::string& name) {
    fs::path out = tmp_ / (name + "-out");
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(name + (round == 0 ? " into an empty output" : " over its previous output"));
      BuildContext ctx;
      ctx.root = root;
      ctx.out = out;
      ctx.now = [] { return NOW; };
      {
        // No image tool may be found, so the build never depends on what this machine has.
        std::string saved = std::getenv("PATH") ? std::getenv("PATH") : "";
        ::setenv("PATH", (tmp_ / "empty-bin").c_str(), 1);
        try {
          build(std::move(ctx));
        } catch (...) {
          ::setenv("PATH", saved.c_str(), 1);
          throw;
        }
        ::setenv("PATH", saved.c_str(), 1);
      }
      Digests got = digests(out);
      fs::path file = GOLDEN / (name + ".sha256");
      if (std::getenv("KELVANE_UPDATE_GOLDEN")) {
        write_file(file, format(got));
        continue;
      }
      ASSERT_TRUE(fs::exists(file)) << file;
      Digests want = parse(read_file(file));
      ASSERT_FALSE(want.empty()) << file;
      int reported = 0;
      for (const auto& [path, hash] : want) {
        auto it = got.find(path);
        if (it == got.end()) {
          ADD_FAILURE() << "missing from the output: " << path;
        } else if (it->second != hash) {
          ADD_FAILURE() << "differs from the recorded output: " << path;
        } else {
          continue;
        }
        if (++reported == 20) return;
      }
      for (const auto& [path, hash] : got) {
        if (!want.count(path)) ADD_FAILURE() << "not in the recorded output: " << path;
      }
    }
  }

  fs::path tmp_;
};

TEST_F(SiteGolden, SampleWebsite) { check(tmp_ / "sample", "sample"); }

TEST_F(SiteGolden, TwoHundredPosts) {
  fs::path root = tmp_ / "posts-200";
  ProcessResult made = run_process({"python3", path_to_utf8(SOURCE / "bench/make_site"),
                                    path_to_utf8(root), "200", "--seed", "7", "--source",
                                    path_to_utf8(tmp_ / "sample")});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  check(root, "posts-200");
}

}  // namespace
}  // namespace kelvane::site
