// What the content store writes reads back equal. A front-matter table and a body are built from
// the input, rendered with render_front_matter and parsed again with the generator's reader; one
// top-level value is then replaced in place with set_toml_key and read back too. Values read back
// as the writer's rules say: booleans, integers and floats as they are, strings without CR, every
// other scalar as the string of its text form, absent values left out. The one allowed failure
// is a string holding a control character that TOML forbids, which the editing surfaces refuse
// when they parse the rendered text again.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/text.h"
#include "platform/toml.h"
#include "tests/fuzz/fuzz_support.h"
#include "website/kelvane/content_error.h"
#include "website/kelvane/contentio.h"

namespace {

using kelvane::Value;
using kelvane::fuzz::check;
using kelvane::fuzz::fail;

// Valid UTF-8: invalid sequences become U+FFFD, as text from a JSON body would be.
std::string utf8(std::string_view bytes) {
  std::string out;
  for (size_t i = 0; i < bytes.size();) kelvane::append_utf8(out, kelvane::next_code_point(bytes, i));
  return out;
}

std::string make_key(FuzzedDataProvider& in) {
  static constexpr const char* NAMES[] = {"title", "description", "slug", "date", "draft",
                                          "summary", "category", "template", "a", "b-c", "d_e",
                                          "42"};
  if (in.ConsumeIntegralInRange(0, 7) != 0) {
    return NAMES[in.ConsumeIntegralInRange<size_t>(0, std::size(NAMES) - 1)];
  }
  std::string key = utf8(in.ConsumeRandomLengthString(16));
  return key.empty() ? "k" : key;
}

Value make_scalar(FuzzedDataProvider& in) {
  switch (in.ConsumeIntegralInRange(0, 7)) {
    case 0:
      return Value(nullptr);
    case 1:
      return Value(in.ConsumeBool());
    case 2:
      return Value(in.ConsumeIntegral<int64_t>());
    case 3: {
      double d = in.ConsumeFloatingPoint<double>();
      return Value(std::isnan(d) ? 0.5 : d);
    }
    case 4:
      return Value(kelvane::Date{in.ConsumeIntegralInRange(1, 9999), in.ConsumeIntegralInRange(1, 12),
                                 in.ConsumeIntegralInRange(1, 28)});
    case 5: {
      Value::Array items;
      int n = in.ConsumeIntegralInRange(0, 3);
      for (int i = 0; i < n; ++i) items.emplace_back(utf8(in.ConsumeRandomLengthString(12)));
      return Value(std::move(items));
    }
    default:
      return Value(utf8(in.ConsumeRandomLengthString(64)));
  }
}

Value make_flat_table(FuzzedDataProvider& in) {
  Value t = Value::table();
  int n = in.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < n; ++i) t.set(make_key(in), make_scalar(in));
  return t;
}

// How a scalar line's value reads back.
Value expected_scalar(const Value& v) {
  if (v.is_bool() || v.is_int() || v.is_float()) return v;
  std::string text = v.text();
  std::string out;
  for (char c : text) {
    if (c != '\r') out += c;
  }
  return Value(out);
}

Value expected_flat(const Value& table) {
  Value out = Value::table();
  for (const auto& [k, v] : table.as_table()) {
    if (!v.is_null()) out.set(k, expected_scalar(v));
  }
  return out;
}

bool is_table_array(const Value& v) {
  if (!v.is_array() || v.as_array().empty()) return false;
  for (const Value& row : v.as_array()) {
    if (!row.is_table()) return false;
  }
  return true;
}

Value expected_document(const Value& fm) {
  Value out = Value::table();
  for (const auto& [k, v] : fm.as_table()) {
    if (v.is_null()) continue;
    if (is_table_array(v)) {
      Value::Array rows;
      for (const Value& row : v.as_array()) rows.push_back(expected_flat(row));
      out.set(k, Value(std::move(rows)));
    } else if (v.is_table()) {
      out.set(k, expected_flat(v));
    } else {
      out.set(k, expected_scalar(v));
    }
  }
  return out;
}

// A character TOML does not allow in a basic string, which the writer passes through.
bool has_forbidden_control(const Value& v) {
  if (v.is_array()) {
    for (const Value& e : v.as_array()) {
      if (has_forbidden_control(e)) return true;
    }
    return false;
  }
  if (v.is_table()) {
    for (const auto& [k, e] : v.as_table()) {
      if (has_forbidden_control(e) || has_forbidden_control(Value(k))) return true;
    }
    return false;
  }
  if (v.is_bool() || v.is_int() || v.is_float() || v.is_null()) return false;
  for (char c : v.text()) {
    unsigned char u = static_cast<unsigned char>(c);
    if ((u < 0x20 && c != '\t' && c != '\n' && c != '\r') || u == 0x7f) return true;
  }
  return false;
}

kelvane::site::FrontMatterDocument read_back(const std::string& text, const Value& written) {
  try {
    return kelvane::site::parse_front_matter(text, "page.md");
  } catch (const kelvane::TomlError& e) {
    if (has_forbidden_control(written)) throw;
    fail("written front matter that does not read back", std::string(e.what()) + "\n" + text);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Value fm = Value::table();
  int keys = in.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < keys; ++i) {
    std::string key = make_key(in);
    switch (in.ConsumeIntegralInRange(0, 5)) {
      case 0:
        fm.set(key, make_flat_table(in));
        break;
      case 1: {
        Value::Array rows;
        int n = in.ConsumeIntegralInRange(1, 3);
        for (int r = 0; r < n; ++r) rows.push_back(make_flat_table(in));
        fm.set(key, Value(std::move(rows)));
        break;
      }
      default:
        fm.set(key, make_scalar(in));
    }
  }
  std::vector<std::string> order;
  int ordered = in.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < ordered; ++i) order.push_back(make_key(in));
  Value replacement = make_scalar(in);
  std::string body = utf8(in.ConsumeRemainingBytesAsString());

  std::string text = kelvane::contentio::render_front_matter(fm, body, order);
  kelvane::site::FrontMatterDocument doc;
  try {
    doc = read_back(text, fm);
  } catch (const kelvane::TomlError&) {
    return 0;  // refused as the editing surfaces refuse it
  }
  Value want = expected_document(fm);
  check(kelvane::fuzz::sorted_tables(doc.fm) == kelvane::fuzz::sorted_tables(want),
        "front matter that reads back different", text);

  // A body whose only line breaks are LFs reads back without its outer LFs.
  if (kelvane::boundaries_to_lf(body) == body) {
    size_t first = body.find_first_not_of('\n');
    size_t last = body.find_last_not_of('\n');
    std::string want_body = first == std::string::npos ? "" : body.substr(first, last - first + 1);
    check(doc.body == want_body, "a body that reads back different", text);
  }

  // Replace one top-level scalar in place. The in-place edit is for the settings' own keys, which
  // are bare, and it matches the key as written.
  auto bare = [](const std::string& key) {
    return !key.empty() && key.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuv"
                                                 "wxyz0123456789_-") == std::string::npos;
  };
  for (const auto& [key, v] : want.as_table()) {
    if (v.is_table() || v.is_array() || !bare(key)) continue;
    if (replacement.is_null()) break;
    std::string edited;
    try {
      edited = kelvane::contentio::set_toml_key(text, key, replacement);
    } catch (const kelvane::ContentError&) {
      fail("a top-level key the in-place edit does not find", key + "\n" + text);
    }
    kelvane::site::FrontMatterDocument again;
    try {
      again = read_back(edited, replacement);
    } catch (const kelvane::TomlError&) {
      return 0;
    }
    Value want_edit = want;
    want_edit.set(key, expected_scalar(replacement));
    check(kelvane::fuzz::sorted_tables(again.fm) == kelvane::fuzz::sorted_tables(want_edit),
          "an in-place edit that reads back different", edited);
    break;
  }
  return 0;
}
