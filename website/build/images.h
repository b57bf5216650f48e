// Resized copies of the attorney's photograph: JPEG files at the ladder's widths, WebP copies when
// an encoder is present, and the 1200-pixel Open Graph image. Best effort: a missing or failing
// image tool is reported in a note and never fails the build.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvane::images {

inline constexpr int LADDER[] = {480, 768, 1024, 1536, 1929};

struct Manifest {
  std::vector<int> jpg;   // widths with a JPEG file after the call, in ladder order
  std::vector<int> webp;  // widths with a WebP file after the call
};

// Receives one printed note at a time, without its line break.
using NoteSink = std::function<void(std::string_view)>;

// Builds the ladder for `source` into `out_dir`, making only files that do not exist yet. Notes
// ("  images: ...") go to `note`. File-system failures (creating the directory, copying the
// source) throw std::runtime_error; tool failures do not.
Manifest build_ladder(const std::filesystem::path& source, const std::filesystem::path& out_dir,
                      const NoteSink& note);

}  // namespace kelvane::images
