// Helpers shared by the fuzz targets: a property check that aborts with its message (libFuzzer
// then keeps the input as a crash), and a canonical form of values for order-free comparison.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/value.h"

namespace kelvane::fuzz {

[[noreturn]] inline void fail(std::string_view what, std::string_view detail = {}) {
  std::fprintf(stderr, "property violated: %.*s\n", static_cast<int>(what.size()), what.data());
  if (!detail.empty()) {
    std::fprintf(stderr, "  %.*s\n", static_cast<int>(detail.size()), detail.data());
  }
  std::abort();
}

inline void check(bool ok, std::string_view what, std::string_view detail = {}) {
  if (!ok) fail(what, detail);
}

// The value with every table's members sorted by key, recursively.
inline Value sorted_tables(const Value& v) {
  if (v.is_array()) {
    Value::Array out;
    for (const Value& e : v.as_array()) out.push_back(sorted_tables(e));
    return Value(std::move(out));
  }
  if (v.is_table()) {
    Value::Table out;
    for (const auto& [k, e] : v.as_table()) out.emplace_back(k, sorted_tables(e));
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    return Value(std::move(out));
  }
  return v;
}

}  // namespace kelvane::fuzz
