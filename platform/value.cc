/*
 * Implements Value's table and array access and its conversion to text. A table is a list of
 * key/value pairs searched front to back, so lookups keep insertion order and cost time in
 * proportion to the number of keys. set() and push_back() first turn a null Value into a table or
 * an array. The date, time, offset and float formatters feed text(). text() renders the top level
 * bare and nested values quoted, with arrays in brackets and tables in braces.
 */
#include "platform/value.h"

#include <charconv>
#include <cmath>
#include <cstdio>

namespace kelvane {

// Returns the first pair whose key matches. A Value that is not a table has no keys, so it gives
// nullptr.
const Value* Value::find(std::string_view key) const {
  const Table* t = std::get_if<Table>(&v_);
  if (!t) return nullptr;
  for (const auto& [k, v] : *t) {
    if (k == key) return &v;
  }
  return nullptr;
}

Value* Value::find(std::string_view key) {
  // The const overload does the search. Casting the constness away is sound here because *this is
  // non-const.
  return const_cast<Value*>(static_cast<const Value*>(this)->find(key));
}

const Value& Value::at(std::string_view key) const {
  if (const Value* v = find(key)) return *v;
  // A missing key, or a Value that is not a table, throws ValueError naming the key.
  throw ValueError("missing key '" + std::string(key) + "'");
}

// An existing key is overwritten in place and keeps its position. A new key is appended at the
// end.
void Value::set(std::string_view key, Value v) {
  if (is_null()) v_ = Table{};
  if (Value* existing = find(key)) {
    *existing = std::move(v);
    return;
  }
  as_table().emplace_back(std::string(key), std::move(v));
}

// Removes only the first matching pair. The result is false when the key is absent or the Value is
// not a table.
bool Value::erase(std::string_view key) {
  Table* t = std::get_if<Table>(&v_);
  if (!t) return false;
  for (auto it = t->begin(); it != t->end(); ++it) {
    if (it->first == key) {
      t->erase(it);
      return true;
    }
  }
  return false;
}

void Value::push_back(Value v) {
  if (is_null()) v_ = Array{};
  as_array().push_back(std::move(v));
}

// Scalars and null report size 0.
size_t Value::size() const {
  if (const Array* a = std::get_if<Array>(&v_)) return a->size();
  if (const Table* t = std::get_if<Table>(&v_)) return t->size();
  return 0;
}

// A string comes back as it is. Any other present value is rendered with text(), so an int 5 gives
// "5". A missing key, or a `table` that is not a table, gives the fallback.
std::string text_or(const Value& table, std::string_view key, std::string_view fallback) {
  const Value* v = table.find(key);
  if (!v) return std::string(fallback);
  return v->is_string() ? v->as_string() : v->text();
}

// `month` must be 1 to 12, or DAYS is indexed out of range. By the leap rule, year 100 has a
// 28-day February and year 400 a 29-day one.
int days_in_month(int year, int month) {
  static constexpr int DAYS[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : DAYS[month - 1];
}

std::string format_date(const Date& d) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", d.year, d.month, d.day);
  return buf;
}

std::string format_time(const Time& t) {
  char buf[40];
  // Only microseconds are shown. For example, 123456789 nanoseconds gives ".123456". A nonzero
  // count below 1000 gives ".000000".
  if (t.nanosecond != 0) {
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%06d", t.hour, t.minute, t.second,
                  t.nanosecond / 1000);
  } else {
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", t.hour, t.minute, t.second);
  }
  return buf;
}

// The sign and magnitude are split so that the hours and minutes print without a sign. For
// example, -330 gives "-05:30" and 0 gives "+00:00".
std::string format_offset(int minutes) {
  char sign = minutes < 0 ? '-' : '+';
  int m = minutes < 0 ? -minutes : minutes;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, m / 60, m % 60);
  return buf;
}

std::string format_datetime(const DateTime& dt) {
  // The date and time are joined by a space, and the offset, if any, is appended directly after
  // the time.
  std::string s = format_date(dt.date) + " " + format_time(dt.time);
  if (dt.has_offset) s += format_offset(dt.offset_minutes);
  return s;
}

std::string format_float(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  double mag = std::fabs(d);
  char buf[64];
  // Zero always takes the fixed branch, giving "0.0". Nonzero magnitudes below 1e-4 or at 1e16 and
  // above use scientific form. For example, 1e16 gives "1e+16".
  if (mag != 0 && (mag < 1e-4 || mag >= 1e16)) {
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string s(buf, res.ptr);
    // to_chars writes "1e-05"/"1e+16" already; make sure of the two-digit exponent anyway.
    size_t e = s.find('e');
    std::string mant = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    char sign = exp[0];
    std::string digits = exp.substr(1);
    while (digits.size() < 2) digits.insert(digits.begin(), '0');
    return mant + "e" + sign + digits;
  }
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, res.ptr);
  // Shortest fixed output has no point for whole numbers, so 3.0 prints as "3" and becomes "3.0".
  // 0.5 stays "0.5".
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

namespace {

// `quoted` is false only at the top level. Every nested element is written with quoted set to
// true, so a bare null prints nothing while a nested one prints "null".
void append_text(const Value& v, std::string& out, bool quoted) {
  switch (v.kind()) {
    case Value::Kind::Null:
      if (quoted) out += "null";
      break;
    case Value::Kind::Bool:
      out += v.as_bool() ? "true" : "false";
      break;
    case Value::Kind::Int:
      out += std::to_string(v.as_int());
      break;
    case Value::Kind::Float:
      out += format_float(v.as_float());
      break;
    case Value::Kind::BigInt:
      out += v.as_big_int();
      break;
    case Value::Kind::String:
      if (quoted) {
        out += '"';
        out += v.as_string();
        out += '"';
      } else {
        out += v.as_string();
      }
      break;
    case Value::Kind::Date:
      out += format_date(v.as_date());
      break;
    case Value::Kind::DateTime:
      out += format_datetime(v.as_datetime());
      break;
    case Value::Kind::Time:
      out += format_time(v.as_time());
      break;
    case Value::Kind::Array: {
      out += '[';
      bool first = true;
      for (const Value& e : v.as_array()) {
        if (!first) out += ", ";
        first = false;
        append_text(e, out, true);
      }
      out += ']';
      break;
    }
    case Value::Kind::Table: {
      out += '{';
      bool first = true;
      for (const auto& [k, e] : v.as_table()) {
        if (!first) out += ", ";
        first = false;
        // Table keys are always written in double quotes, followed by a colon and a space.
        out += '"' + k + "\": ";
        append_text(e, out, true);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace

std::string Value::text() const {
  std::string out;
  // Starts unquoted, so a string Value renders as its plain contents.
  append_text(*this, out, false);
  return out;
}

}  // namespace kelvane
