// The generator's two kinds of failure.
#pragma once

#include <stdexcept>
#include <string>

namespace kelvane::site {

// A missing theme or template: the command line prints the message and exits 1; inside the tool
// it fails the build and nothing else.
class FatalStop : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Any other reason a build cannot go on: a missing data file or key, bad TOML, a bad post date.
class BuildError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace kelvane::site
