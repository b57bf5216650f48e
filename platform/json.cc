#include "platform/json.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "platform/text.h"

namespace kelvane {

namespace {

using ojson = nlohmann::ordered_json;

Value convert(const ojson& j) {
  switch (j.type()) {
    case ojson::value_t::null:
      return Value();
    case ojson::value_t::boolean:
      return Value(j.get<bool>());
    case ojson::value_t::number_integer:
      return Value(j.get<int64_t>());
    case ojson::value_t::number_unsigned: {
      auto u = j.get<uint64_t>();
      if (u > static_cast<uint64_t>(INT64_MAX)) return Value(static_cast<double>(u));
      return Value(static_cast<int64_t>(u));
    }
    case ojson::value_t::number_float:
      return Value(j.get<double>());
    case ojson::value_t::string:
      return Value(j.get_ref<const std::string&>());
    case ojson::value_t::array: {
      Value::Array out;
      out.reserve(j.size());
      for (const auto& e : j) out.push_back(convert(e));
      return Value(std::move(out));
    }
    case ojson::value_t::object: {
      Value out = Value::table();
      // A repeated name keeps its first place and the last value, like a dictionary would.
      for (auto it = j.begin(); it != j.end(); ++it) out.set(it.key(), convert(it.value()));
      return out;
    }
    default:
      return Value();
  }
}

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
    case Value::Kind::Float: {
      double d = v.as_float();
      if (std::isnan(d)) out += "NaN";
      else if (std::isinf(d)) out += d < 0 ? "-Infinity" : "Infinity";
      else out += format_float(d);
      break;
    }
    default: write_string(out, v.is_string() ? v.as_string() : v.text(), ascii_only); break;
  }
}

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
  if (text.substr(0, 3) == "\xEF\xBB\xBF") throw JsonError("JSON text begins with a byte-order mark");
  int depth = 0;
  bool too_deep = false;
  ojson::parser_callback_t guard = [&](int d, ojson::parse_event_t event, ojson&) {
    if (event == ojson::parse_event_t::object_start || event == ojson::parse_event_t::array_start) {
      depth = d;
      if (d >= MAX_JSON_DEPTH) too_deep = true;
    }
    return !too_deep;
  };
  try {
    ojson j = ojson::parse(text.begin(), text.end(), guard);
    if (too_deep) throw JsonError("JSON nested too deeply");
    return convert(j);
  } catch (const ojson::exception& e) {
    throw JsonError(e.what());
  }
}

void append_json_string(std::string& out, std::string_view text) {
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
