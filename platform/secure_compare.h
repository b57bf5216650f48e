// Comparison of secrets in constant time.
#pragma once

#include <string_view>

namespace kelvane {

// Whether `a` and `b` are the same bytes. The time taken depends only on the lengths, never on
// where the two first differ, so a caller cannot learn a secret byte by byte.
bool constant_time_equal(std::string_view a, std::string_view b);

}  // namespace kelvane
