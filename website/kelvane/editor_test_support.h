// Test fixture for the editing surfaces: a private copy of a small website project in a temporary
// directory, and helpers to read, change and compare its files.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <string_view>

#include "platform/fs.h"
#include "platform/json.h"
#include "platform/value.h"
#include "website/kelvane/content_error.h"

namespace kelvane::editor {

class EditorSiteTest : public ::testing::Test {
 protected:
  static std::filesystem::path source_root() { return KELVANE_SOURCE_ROOT; }

  void SetUp() override {
    std::random_device rd;
    for (;;) {
      tmp_ = std::filesystem::temp_directory_path() / ("kelvane-editor-" + std::to_string(rd()));
      if (std::filesystem::create_directory(tmp_)) break;
    }
    root_ = tmp_ / "website";
    copy_tree(source_root() / "website/kelvane/testdata/site", root_);
  }

  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(tmp_, ec);
  }

  // A fresh copy of the fixture, for tables whose cases each need one.
  void reset() {
    TearDown();
    SetUp();
  }

  static void copy_tree(const std::filesystem::path& from, const std::filesystem::path& to) {
    std::filesystem::create_directories(to);
    std::filesystem::copy(from, to, std::filesystem::copy_options::recursive);
  }

  std::string read(std::string_view rel) const { return read_file(root_ / rel); }
  void write(std::string_view rel, std::string_view text) const { write_file(root_ / rel, text); }
  bool exists(std::string_view rel) const { return std::filesystem::exists(root_ / rel); }

  // The text with `from` replaced once; fails the test when `from` does not occur.
  static std::string replace_once(std::string text, std::string_view from, std::string_view to) {
    size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << "missing: " << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
  }

  // Every regular file below the project root: project-relative path to bytes.
  std::map<std::string, std::string> files() const {
    std::map<std::string, std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root_)) {
      if (!entry.is_regular_file()) continue;
      out[generic_path_to_utf8(entry.path().lexically_relative(root_))] = read_file(entry.path());
    }
    return out;
  }

  std::filesystem::path tmp_;
  std::filesystem::path root_;
};

// Runs `save` and expects a ContentError with exactly `message`.
template <typename F>
void expect_refusal(F&& save, std::string_view message, std::string_view context) {
  try {
    save();
    ADD_FAILURE() << context << ": no error, wanted \"" << message << "\"";
  } catch (const ContentError& e) {
    EXPECT_EQ(e.what(), message) << context;
  }
}

// Runs `save` and expects the ValueError the editing surfaces throw for a request member of the
// wrong kind.
template <typename F>
void expect_value_error(F&& save, std::string_view context) {
  try {
    save();
    ADD_FAILURE() << context << ": no error";
  } catch (const ValueError&) {
  } catch (const ContentError& e) {
    ADD_FAILURE() << context << ": ContentError \"" << e.what() << "\"";
  } catch (const std::exception& e) {
    ADD_FAILURE() << context << ": not a ValueError: " << e.what();
  }
}

// Runs `save` and expects a failure that is not a ContentError (an unexpected error such as a
// file-system or TOML syntax failure).
template <typename F>
void expect_unexpected(F&& save, std::string_view context) {
  try {
    save();
    ADD_FAILURE() << context << ": no error";
  } catch (const ContentError& e) {
    ADD_FAILURE() << context << ": ContentError \"" << e.what() << "\"";
  } catch (const std::exception&) {
  }
}

// The request value parsed from JSON text.
inline Value json(std::string_view text) { return parse_json(text); }

// A text of `n` copies of the letter a.
inline std::string letters(size_t n) { return std::string(n, 'a'); }

}  // namespace kelvane::editor
