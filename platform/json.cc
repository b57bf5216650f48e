/*
 * Reads JSON into Value through the JSON library's event interface instead of its own tree, and
 * writes Value back out as compact or indented JSON. ValueBuilder keeps a stack of open arrays and
 * objects. Each finished value goes into the innermost open one, and a closed container is passed
 * up to its parent the same way. parse_json turns any refusal, from the library or from the
 * builder, into JsonError. Both writers recurse over arrays and tables and share write_scalar and
 * write_string; the compact one escapes every non-ASCII character and the indented one keeps it.
 */
#include "platform/json.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/text.h"

namespace kelvane {

namespace {

using json = nlohmann::json;

// Builds a Value straight from the parser's events. Whole numbers keep their exact value: up to
// 64 bits as integers, beyond that as their decimal text (the library would hand them over as
// doubles, and "12345678901234567890" would come back as "1.2345678901234567e+19").
class ValueBuilder : public nlohmann::json_sax<json> {
 public:
  // Set only by an add made with no container open, that is, by the top-level value.
  Value result;
  // Filled by parse_error or by the depth check. When it is empty after a failed parse, the
  // message "Invalid JSON" is used instead.
  std::string error;

  bool null() override { return add(Value()); }
  bool boolean(bool b) override { return add(Value(b)); }
  // Negative whole numbers arrive here, down to -9223372036854775808, which still fits int64_t.
  bool number_integer(number_integer_t i) override { return add(Value(static_cast<int64_t>(i))); }
  bool number_unsigned(number_unsigned_t u) override {
    // For example, 9223372036854775808 is one more than INT64_MAX, so it is kept as the text
    // "9223372036854775808".
    if (u > static_cast<uint64_t>(INT64_MAX)) return add(Value(BigInteger{std::to_string(u)}));
    return add(Value(static_cast<int64_t>(u)));
  }
  bool number_float(number_float_t d, const string_t& text) override {
    // The library reads a whole number that does not fit 64 bits as a float; its text tells.
    bool whole = text.find_first_of(".eE") == std::string::npos;
    if (whole) return add(Value(BigInteger{text}));
    return add(Value(static_cast<double>(d)));
  }
  bool string(string_t& s) override { return add(Value(std::move(s))); }
  // Returning false ends the parse, as every handler here does to refuse.
  bool binary(binary_t&) override { return false; }  // never produced by the text parser

  bool start_object(std::size_t) override { return open(Value::table()); }
  // The name waits here until its value is added, or until open moves it into the new container's
  // Open.
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Value::array()); }
  bool end_array() override { return close(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error = e.what();
    return false;
  }

 private:
  // One open container, together with the name it will take in its parent. The parent's name must
  // be kept here because key_ is overwritten by names inside this container.
  struct Open {
    Value value;
    std::string key;  // the member name this container goes under in its parent object
  };
  std::vector<Open> stack_;
  std::string key_;

  // Places a finished value into the innerest open container, or makes it the result.
  bool add(Value v) {
    // Nothing is open, so this value is the whole document.
    if (stack_.empty()) {
      result = std::move(v);
    } else if (stack_.back().value.is_array()) {
      stack_.back().value.push_back(std::move(v));
    } else {
      // A repeated name keeps its first place and the last value, like a dictionary would.
      stack_.back().value.set(key_, std::move(v));
    }
    return true;
  }
  bool open(Value container) {
    // The stack holds every open container. With MAX_JSON_DEPTH 64, the 64th nested container
    // opens from a stack of 63, and the 65th is refused.
    if (stack_.size() >= static_cast<size_t>(MAX_JSON_DEPTH)) {
      error = "JSON nested too deeply";
      return false;
    }
    stack_.push_back({std::move(container), std::move(key_)});
    return true;
  }
  bool close() {
    // The container's saved name goes back into key_ so that add files it under the right member
    // of its parent. For an array parent the name is not used.
    Open done = std::move(stack_.back());
    stack_.pop_back();
    key_ = std::move(done.key);
    return add(std::move(done.value));
  }
};

// Copies runs of unescaped bytes with one append each. Bytes from 0x80 up pass through unless
// ascii_only is set; control bytes, '"' and '\\' are always escaped.
void write_string(std::string& out, std::string_view s, bool ascii_only) {
  out += '"';
  size_t run = 0;  // start of the text not copied yet
  size_t i = 0;
  while (i < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i]);
    bool plain = b >= 0x80 ? !ascii_only : (b >= 0x20 && b != '"' && b != '\\');
    if (plain) {
      ++i;
      continue;
    }
    out.append(s, run, i - run);
    if (b >= 0x80) {
      // This branch does not advance i, so it relies on next_code_point to move i past the whole
      // UTF-8 sequence.
      char32_t cp = next_code_point(s, i);
      char buf[16];
      if (cp >= 0x10000) {
        char32_t v = cp - 0x10000;
        std::snprintf(buf, sizeof buf, "\\u%04x\\u%04x", 0xD800 + static_cast<unsigned>(v >> 10),
                      0xDC00 + static_cast<unsigned>(v & 0x3FF));
      } else {
        std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      }
      out += buf;
    } else {
      ++i;
      switch (b) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default: {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\u%04x", b);
          out += buf;
        }
      }
    }
    // The next copy starts just after the escape that was written.
    run = i;
  }
  out.append(s, run);
  out += '"';
}

void write_scalar(std::string& out, const Value& v, bool ascii_only) {
  switch (v.kind()) {
    case Value::Kind::Null: out += "null"; break;
    case Value::Kind::Bool: out += v.as_bool() ? "true" : "false"; break;
    case Value::Kind::Int: out += std::to_string(v.as_int()); break;
    // Written as its stored digits, unquoted, so a number like 12345678901234567890 comes back
    // exactly as it was read.
    case Value::Kind::BigInt: out += v.as_big_int(); break;
    case Value::Kind::Float: {
      double d = v.as_float();
      if (std::isnan(d)) out += "NaN";
      else if (std::isinf(d)) out += d < 0 ? "-Infinity" : "Infinity";
      else out += format_float(d);
      break;
    }
    // Strings, and any kind not listed above (written as its text()), go out quoted.
    default: write_string(out, v.is_string() ? v.as_string() : v.text(), ascii_only); break;
  }
}

// Member names are escaped to ASCII too. An empty container gives "[]" or "{}" because the loop
// adds nothing.
void write_compact(std::string& out, const Value& v) {
  if (v.is_array()) {
    out += '[';
    bool first = true;
    for (const Value& e : v.as_array()) {
      if (!first) out += ", ";
      first = false;
      write_compact(out, e);
    }
    out += ']';
  } else if (v.is_table()) {
    out += '{';
    bool first = true;
    for (const auto& [k, e] : v.as_table()) {
      if (!first) out += ", ";
      first = false;
      write_string(out, k, true);
      out += ": ";
      write_compact(out, e);
    }
    out += '}';
  } else {
    write_scalar(out, v, true);
  }
}

// indent is the column of the line holding the value. The caller has already written the line's
// leading spaces, so only the closing bracket uses outer. For example {"a": []} gives "{\n  \"a\":
// []\n}".
void write_pretty(std::string& out, const Value& v, int indent) {
  std::string inner(indent + 2, ' ');
  std::string outer(indent, ' ');
  if (v.is_array()) {
    if (v.as_array().empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    bool first = true;
    for (const Value& e : v.as_array()) {
      if (!first) out += ",\n";
      first = false;
      out += inner;
      write_pretty(out, e, indent + 2);
    }
    out += "\n" + outer + "]";
  } else if (v.is_table()) {
    if (v.as_table().empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    bool first = true;
    for (const auto& [k, e] : v.as_table()) {
      if (!first) out += ",\n";
      first = false;
      out += inner;
      write_string(out, k, false);
      out += ": ";
      write_pretty(out, e, indent + 2);
    }
    out += "\n" + outer + "}";
  } else {
    write_scalar(out, v, false);
  }
}

}  // namespace

Value parse_json(std::string_view text) {
  // The JSON library skips a leading byte-order mark; strict JSON does not allow one.
  if (text.substr(0, 3) == "\xEF\xBB\xBF")
    throw JsonError("JSON text begins with a byte-order mark");
  ValueBuilder builder;
  // False when the library meets a syntax error, and also when any handler of the builder returns
  // false.
  bool ok = json::sax_parse(text.begin(), text.end(), &builder);
  if (!ok) throw JsonError(builder.error.empty() ? "Invalid JSON" : builder.error);
  return std::move(builder.result);
}

void append_json_string(std::string& out, std::string_view text) {
  // Non-ASCII text is kept as is, matching the indented writer.
  write_string(out, text, /*ascii_only=*/false);
}

std::string to_json(const Value& v) {
  std::string out;
  write_compact(out, v);
  return out;
}

std::string to_json_pretty(const Value& v) {
  std::string out;
  write_pretty(out, v, 0);
  return out;
}

}  // namespace kelvane
