// Small helpers the update's translation units share.
#pragma once

#include <string_view>

#include "platform/value.h"

namespace kelvane::update {

// Whether the address begins with "https://" (the scheme compared without regard to case).
bool is_https_url(std::string_view url);

}  // namespace kelvane::update
