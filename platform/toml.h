// TOML 1.0 reader. Parses into a Value whose tables keep the keys in the order they stand in the
// text (toml++ itself iterates alphabetically).
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include "platform/value.h"

namespace kelvane {

// A TOML syntax error. what() is "<source>:<line>:<column>: <description>" (without the source
// part when none was given); description() is the reader's own text alone.
class TomlError : public std::runtime_error {
 public:
  TomlError(std::string source, int line, int column, std::string description);
  const std::string& source() const { return source_; }
  int line() const { return line_; }
  int column() const { return column_; }
  const std::string& description() const { return description_; }

 private:
  std::string source_;
  int line_;
  int column_;
  std::string description_;
};

// Parses TOML text into a table Value; throws TomlError.
Value parse_toml(std::string_view text, std::string_view source_name = {});

// Reads a file (UTF-8, CR LF and CR taken as LF) and parses it; the error names the file.
// A missing or unreadable file throws std::runtime_error naming the path.
Value load_toml_file(const std::filesystem::path& path);

}  // namespace kelvane
