// Paths and slugs from outside never lead out of the project's content/ and data/ trees. A
// scratch project holds symbolic links that point out of the tree and back into it. The first
// byte picks the check: safe_path on the rest as a project-relative path, or slugify on the rest
// with the post path that the slug makes.
#include <limits.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "platform/text.h"
#include "tests/fuzz/fuzz_support.h"
#include "website/kelvane/content_error.h"
#include "website/kelvane/contentio.h"

namespace {

namespace stdfs = std::filesystem;
using kelvane::fuzz::check;
using kelvane::fuzz::fail;

stdfs::path g_root;
stdfs::path g_content;
stdfs::path g_data;

bool strictly_below(const stdfs::path& path, const stdfs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (p == path.end() || *p != *r) return false;
  }
  return p != path.end();
}

// Whether a component of the text is longer than a file name may be. Resolving such a path fails
// in the file system (a std::runtime_error, reported as an unexpected error), which refuses it too.
bool has_overlong_name(std::string_view rel) {
  size_t run = 0;
  for (char c : rel) {
    run = c == '/' ? 0 : run + 1;
    if (run > NAME_MAX) return true;
  }
  return false;
}

void check_path(std::string_view rel) {
  stdfs::path p;
  try {
    p = kelvane::contentio::safe_path(g_root, rel);
  } catch (const kelvane::ContentError&) {
    return;
  } catch (const std::runtime_error& e) {
    check(has_overlong_name(rel), "a path refused by an unexpected error", e.what());
    return;
  }
  std::string shown = kelvane::path_to_utf8(p);
  check(strictly_below(p, g_content) || strictly_below(p, g_data),
        "a path outside content/ and data/", std::string(rel) + " -> " + shown);
  for (const stdfs::path& part : p) {
    check(part != ".." && part != ".", "a dot component in a confined path", shown);
  }
  check(kelvane::resolve_path(p) == p, "a confined path that still holds a link", shown);
}

void check_slug(std::string_view text) {
  std::string slug = kelvane::contentio::slugify(text);
  check(!slug.empty(), "an empty slug", text);
  check(slug.front() != '-' && slug.back() != '-' && slug.find("--") == std::string::npos,
        "a slug with outer or doubled hyphens", slug);
  check(kelvane::is_valid_utf8(slug), "a slug that is not UTF-8", slug);
  for (size_t i = 0; i < slug.size();) {
    char32_t c = kelvane::next_code_point(slug, i);
    check(c == '-' || kelvane::is_letter(c) || kelvane::is_number(c),
          "a slug character other than a letter, a number or a hyphen", slug);
  }
  check(kelvane::contentio::slugify(slug) == slug, "a slug that changes when slugified again",
        slug);
  try {
    stdfs::path p = kelvane::contentio::safe_path(g_root, "content/blog/" + slug + ".md");
    check(p.parent_path() == g_content / "blog", "a post path outside the blog folder",
          kelvane::path_to_utf8(p));
  } catch (const kelvane::ContentError& e) {
    fail("a slug whose post path is refused", slug + ": " + e.what());
  } catch (const std::runtime_error& e) {
    // A slug too long for a file name fails in the file system: an unexpected error, by design.
    check(slug.size() + 3 > NAME_MAX, "a slug whose post path fails", e.what());
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char tmpl[] = "/tmp/kelvane-fuzz-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) std::abort();
  g_root = kelvane::resolve_path(tmpl);
  g_content = g_root / "content";
  g_data = g_root / "data";
  stdfs::create_directories(g_content / "blog");
  stdfs::create_directories(g_data);
  stdfs::create_directories(g_root / "themes");
  // Links out of the tree (absolute and relative) and one that stays inside it.
  stdfs::create_directory_symlink("/", g_content / "rootlink");
  stdfs::create_directory_symlink("../themes", g_content / "up");
  stdfs::create_directory_symlink("../content", g_data / "back");
  stdfs::create_symlink("../../themes/x.md", g_content / "blog" / "out.md");
  std::atexit([] {
    std::error_code ec;
    stdfs::remove_all(g_root, ec);
  });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  if (data[0] & 1) {
    check_slug(rest);
  } else {
    check_path(rest);
  }
  return 0;
}
