// Builds of the website inside the running tool: the preview tree the editor's frame shows and the
// production tree that publishing uploads, rendered by the same generator so that the preview is
// byte for byte what is published.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "website/build/site_errors.h"

namespace kelvane::preview {

// The two output trees, directly in the project root.
inline constexpr std::string_view PREVIEW_DIR = ".preview";
inline constexpr std::string_view DIST_DIR = "dist";

// The generator's fatal stop (a missing theme or template). It passes through the builds below
// as this type, so that the server can tell it from other failures.
using FatalStop = site::FatalStop;

// Renders the whole site of `root` into root/.preview and returns the build text. Builds in one
// process never overlap: a second call waits for the first. Nothing is caught: the generator's
// failures (FatalStop, site::BuildError, ContentError, file-system errors) reach the caller
// unchanged, and what the build wrote before it failed stays in the tree.
std::string build_preview(const std::filesystem::path& root);

// The same into root/dist, the tree that publishing uploads.
std::string build_production(const std::filesystem::path& root);

// The build text of a build whose notes were `notes` (each note followed by a line feed) and
// which wrote `pages` pages: the notes with surrounding white space removed, a line feed if any
// are left, then "wrote <pages> pages"; the whole trimmed once more.
std::string build_text(std::string_view notes, int pages);

}  // namespace kelvane::preview
