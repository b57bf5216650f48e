// The one failure whose message the user reads word for word (a complete English sentence).
// The server answers it with status 400.
#pragma once

#include <stdexcept>
#include <string>

namespace kelvane {

class ContentError : public std::invalid_argument {
 public:
  explicit ContentError(const std::string& message) : std::invalid_argument(message) {}
};

}  // namespace kelvane
