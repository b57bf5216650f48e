#include "website/kelvane/version.h"

#include <cstdlib>

#include "platform/text.h"

#ifndef KELVANE_UPDATE_MANIFEST_URL
#error "KELVANE_UPDATE_MANIFEST_URL must be defined by the build"
#endif

namespace kelvane {

const std::string_view UPDATE_MANIFEST_URL = KELVANE_UPDATE_MANIFEST_URL;

std::string update_manifest_url() {
  const char* value = std::getenv("KELVANE_UPDATE_URL");
  if (value && *value) return value;
  return std::string(UPDATE_MANIFEST_URL);
}

namespace {

// Unicode keeps every decimal digit in a run of consecutive code points that counts 0 to 9
// (some runs hold several such sets back to back), so a digit's value is its distance from the
// start of its run, modulo ten.
int digit_value(char32_t c) {
  if (c < 0x80) return static_cast<int>(c - '0');
  char32_t start = c;
  while (start > 0 && is_decimal_digit(start - 1)) --start;
  return static_cast<int>((c - start) % 10);
}

// Compares two numbers written without leading zeros: -1, 0 or 1.
int compare_number(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

VersionValue parse_version(std::string_view text) {
  VersionValue out;
  std::string number;
  bool in_run = false;
  auto finish = [&] {
    if (!in_run) return;
    out.push_back(number.empty() ? "0" : number);
    number.clear();
    in_run = false;
  };
  size_t i = 0;
  while (i < text.size()) {
    char32_t c = next_code_point(text, i);
    if (!is_decimal_digit(c)) {
      finish();
      continue;
    }
    in_run = true;
    int value = digit_value(c);
    if (value != 0 || !number.empty()) number += static_cast<char>('0' + value);
  }
  finish();
  if (out.empty()) out.push_back("0");
  return out;
}

bool is_newer(std::string_view latest, std::string_view current) {
  VersionValue a = parse_version(latest);
  VersionValue b = parse_version(current);
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    int c = compare_number(a[i], b[i]);
    if (c != 0) return c > 0;
  }
  return a.size() > b.size();
}

}  // namespace kelvane
