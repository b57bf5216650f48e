// The site generator's driver: renders a website project into an output directory.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value.h"
#include "website/build/images.h"
#include "website/build/site_content.h"
#include "website/build/site_errors.h"

namespace kelvane::site {

// The fixed description of the blog index and of the feed's channel.
inline constexpr std::string_view BLOG_DESCRIPTION =
    "Plain-language immigration insights from The Law Office of Irsa Vorlanek.";

// Everything one build sees: its project, its output, where its notes go and the clock. Two
// builds never share one, so nothing in the generator is global.
struct BuildContext {
  std::filesystem::path root;  // the project root (holds data/site.toml)
  std::filesystem::path out;   // the output directory, wiped and rebuilt
  images::NoteSink note = [](std::string_view) {};
  std::function<std::chrono::system_clock::time_point()> now = [] {
    return std::chrono::system_clock::now();
  };
  // Threads that read the posts and write their pages; 0 means one per core. The output is the
  // same for every count, and `note` is only ever called on the caller's thread.
  unsigned threads = 0;

  std::filesystem::path content() const { return root / "content"; }
  std::filesystem::path data() const { return root / "data"; }
  std::filesystem::path themes() const { return root / "themes"; }
  std::filesystem::path assets() const { return root / "assets"; }
};

// Renders the whole site of ctx.root into ctx.out and returns the page count. Both paths are
// made absolute with symbolic links resolved first. Failures before the output directory is
// cleared (data files, TOML, required site keys, the theme) leave an earlier output untouched;
// later failures leave what was written so far (every page before the failing one, and perhaps
// a few after it that other threads were writing). The earlier output is renamed aside and
// deleted in the background once the new one is written: the build returns without waiting for
// that, and the next build, and wait_for_cleanup (site_output.h), wait for it. Throws FatalStop
// for a missing theme or template, BuildError or std::runtime_error for everything else.
int build(BuildContext ctx);
// The same with the default clock, notes going to `note`.
int build(const std::filesystem::path& project_root, const std::filesystem::path& out_dir,
          images::NoteSink note = [](std::string_view) {});

// The post records of content/blog/*.md (drafts left out), newest first; equal dates keep the
// file-name order. Files are read on ctx.threads threads; a failure is the first file's in name
// order, as if they were read one by one.
std::vector<PostRecord> collect_posts(const BuildContext& ctx, std::string_view base_url);

}  // namespace kelvane::site

namespace kelvane::site {

// The generator's command line: renders `root` into root/dist, writing the image notes and then
// "wrote N pages -> dist/" to `out`. A failure writes its message to `err` and gives 1.
int run_command_line(const std::filesystem::path& root, std::ostream& out, std::ostream& err);

}  // namespace kelvane::site
