/*
 * Makes resized copies of a photograph in an output directory. It first makes sure the directory
 * exists and holds a copy of the source. Then, only when sips is found, it resamples the source to
 * each ladder width and passes each JPEG to cwebp when that is found. Last, it writes a 1200-pixel
 * og-default.jpg. Every output that already exists is reused rather than remade, and a failing
 * tool only leaves its width out of the returned manifest.
 */
#include "website/build/images.h"

#include <system_error>

#include "platform/fs.h"
#include "platform/process.h"

namespace kelvane::images {

namespace {

// True when find_program locates the tool; sips and cwebp are each looked up once per call.
bool have(const std::string& program) { return find_program(program).has_value(); }

// Runs a tool with its output captured and dropped; true when it exits with status 0.
bool run(const std::vector<std::string>& argv) { return run_process(argv).ok(); }

}  // namespace

Manifest build_ladder(const std::filesystem::path& source, const std::filesystem::path& out_dir,
                      const NoteSink& note) {
  Manifest manifest;
  std::error_code ec;
  // The directory is made before the source check, so a missing source still leaves an empty
  // output directory.
  std::filesystem::create_directories(out_dir, ec);
  if (ec) {
    throw std::runtime_error("cannot create directory " + path_to_utf8(out_dir) + ": " +
                             ec.message());
  }
  if (!path_exists(source)) {
    note("  images: source missing (" + path_to_utf8(source.filename()) + "); skipping ladder");
    return manifest;
  }
  std::filesystem::path fallback = out_dir / source.filename();
  if (!path_exists(fallback)) copy_file_keep(source, fallback);

  bool sips = have("sips");
  bool cwebp = have("cwebp");
  if (!sips) {
    note("  images: sips not found; using original only (graceful fallback)");
    return manifest;
  }

  std::string stem = path_to_utf8(source.stem());
  for (int width : LADDER) {
    std::string w = std::to_string(width);
    std::filesystem::path jpg = out_dir / path_from_utf8(stem + "-" + w + ".jpg");
    if (!path_exists(jpg) &&
        !run({"sips", "--resampleWidth", w, path_to_utf8(source), "--out", path_to_utf8(jpg)})) {
      // A width whose JPEG is neither present nor made is left out of both lists, and no WebP is
      // tried for it.
      continue;
    }
    manifest.jpg.push_back(width);
    if (!cwebp) continue;
    std::filesystem::path webp = out_dir / path_from_utf8(stem + "-" + w + ".webp");
    if (path_exists(webp) ||
        run({"cwebp", "-quiet", "-q", "82", path_to_utf8(jpg), "-o", path_to_utf8(webp)})) {
      manifest.webp.push_back(width);
    }
  }

  std::filesystem::path og = out_dir / "og-default.jpg";
  // Its result is ignored: og-default.jpg never enters the manifest or the note's counts.
  if (!path_exists(og))
    run({"sips", "--resampleWidth", "1200", path_to_utf8(source), "--out", path_to_utf8(og)});

  std::string line = "  images: " + std::to_string(manifest.jpg.size()) + " jpg";
  if (cwebp) line += ", " + std::to_string(manifest.webp.size()) + " webp";
  note(line + " variants");
  return manifest;
}

}  // namespace kelvane::images
