#include "website/kelvane/preview.h"

#include <mutex>

#include "platform/fs.h"
#include "platform/text.h"
#include "website/build/site.h"

namespace kelvane::preview {

namespace {

// Two builds must not overlap: they would clear and fill the same tree, or the preview and the
// production tree would share the image ladder's directory mid-write.
std::mutex build_mutex;

std::string run_build(const std::filesystem::path& root, std::string_view out_dir) {
  std::lock_guard<std::mutex> lock(build_mutex);
  std::string notes;
  site::BuildContext ctx;
  ctx.root = root;
  ctx.out = root / path_from_utf8(out_dir);
  ctx.note = [&notes](std::string_view note) {
    notes.append(note);
    notes.push_back('\n');
  };
  int pages = site::build(std::move(ctx));
  return build_text(notes, pages);
}

}  // namespace

std::string build_preview(const std::filesystem::path& root) {
  return run_build(root, PREVIEW_DIR);
}

std::string build_production(const std::filesystem::path& root) {
  return run_build(root, DIST_DIR);
}

std::string build_text(std::string_view notes, int pages) {
  std::string text(trim(notes));
  if (!text.empty()) text.push_back('\n');
  text += "wrote " + std::to_string(pages) + " pages";
  return std::string(trim(text));
}

}  // namespace kelvane::preview
