// The one dynamic value the system moves around: TOML files and JSON bodies are parsed into it at
// the edges, and our writers serialise it. Tables keep insertion order: a replaced key keeps its
// place and a new key goes last.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kelvane {

struct Date {
  int year = 1970;
  int month = 1;
  int day = 1;
  bool operator==(const Date&) const = default;
};

struct Time {
  int hour = 0;
  int minute = 0;
  int second = 0;
  int nanosecond = 0;
  bool operator==(const Time&) const = default;
};

// A date-time with or without a UTC offset (TOML's offset and local date-times).
struct DateTime {
  Date date;
  Time time;
  bool has_offset = false;
  int offset_minutes = 0;
  bool operator==(const DateTime&) const = default;
};

// A whole number too large for 64 bits, read from JSON: kept as its decimal text (an optional
// minus sign and digits) so that turning it into text gives back what was sent.
struct BigInteger {
  std::string digits;
  bool operator==(const BigInteger&) const = default;
};

// Raised when a value is read as a kind it does not hold, or a required key is missing.
class ValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Value {
 public:
  enum class Kind { Null, Bool, Int, Float, String, Date, DateTime, Time, Array, Table, BigInt };
  using Array = std::vector<Value>;
  using Table = std::vector<std::pair<std::string, Value>>;

  Value() = default;
  Value(std::nullptr_t) {}
  Value(bool b) : v_(b) {}
  Value(int i) : v_(static_cast<int64_t>(i)) {}
  Value(int64_t i) : v_(i) {}
  Value(double d) : v_(d) {}
  Value(const char* s) : v_(std::string(s)) {}
  Value(std::string s) : v_(std::move(s)) {}
  Value(std::string_view s) : v_(std::string(s)) {}
  Value(kelvane::Date d) : v_(d) {}
  Value(kelvane::DateTime d) : v_(d) {}
  Value(kelvane::Time t) : v_(t) {}
  Value(Array a) : v_(std::move(a)) {}
  Value(Table t) : v_(std::move(t)) {}
  Value(BigInteger b) : v_(std::move(b)) {}

  static Value array() { return Value(Array{}); }
  static Value table() { return Value(Table{}); }

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Bool; }
  bool is_int() const { return kind() == Kind::Int; }
  bool is_float() const { return kind() == Kind::Float; }
  bool is_string() const { return kind() == Kind::String; }
  bool is_date() const { return kind() == Kind::Date; }
  bool is_datetime() const { return kind() == Kind::DateTime; }
  bool is_time() const { return kind() == Kind::Time; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_table() const { return kind() == Kind::Table; }
  bool is_big_int() const { return kind() == Kind::BigInt; }

  // Typed access; each throws ValueError when the value holds another kind.
  bool as_bool() const { return get<bool>("boolean"); }
  int64_t as_int() const { return get<int64_t>("integer"); }
  double as_float() const { return get<double>("float"); }
  const std::string& as_string() const { return get<std::string>("string"); }
  const kelvane::Date& as_date() const { return get<kelvane::Date>("date"); }
  const kelvane::DateTime& as_datetime() const { return get<kelvane::DateTime>("date-time"); }
  const kelvane::Time& as_time() const { return get<kelvane::Time>("time"); }
  const Array& as_array() const { return get<Array>("array"); }
  Array& as_array() { return get<Array>("array"); }
  const Table& as_table() const { return get<Table>("table"); }
  Table& as_table() { return get<Table>("table"); }
  // The decimal text of a whole number beyond 64 bits.
  const std::string& as_big_int() const { return get<BigInteger>("large integer").digits; }

  // True when this is a boolean holding true; every other value, null included, is false.
  bool truthy() const { return is_bool() && as_bool(); }

  // Table lookup: the member's value, or nullptr when this is no table or has no such key.
  const Value* find(std::string_view key) const;
  Value* find(std::string_view key);
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // The member's value; throws ValueError naming the key when it is missing.
  const Value& at(std::string_view key) const;
  // Sets a member: a present key keeps its place, a new key goes last. Turns null into a table.
  void set(std::string_view key, Value v);
  // Removes a member if present; returns whether it was there.
  bool erase(std::string_view key);
  // Appends to an array. Turns null into an array.
  void push_back(Value v);

  // Element count of an array or table, else 0.
  size_t size() const;

  // The text form of a scalar: a string unchanged, integers (also those beyond 64 bits) in decimal, floats in the shortest
  // form that reads back, booleans as "true"/"false", dates as YYYY-MM-DD, date-times as
  // YYYY-MM-DD HH:MM:SS[.ffffff][+HH:MM], times as HH:MM:SS[.ffffff], null as "".
  // Arrays and tables give a compact JSON-like text.
  std::string text() const;

  bool operator==(const Value& other) const = default;

 private:
  template <typename T>
  const T& get(const char* what) const {
    if (const T* p = std::get_if<T>(&v_)) return *p;
    throw ValueError(std::string("expected a ") + what);
  }
  template <typename T>
  T& get(const char* what) {
    if (T* p = std::get_if<T>(&v_)) return *p;
    throw ValueError(std::string("expected a ") + what);
  }

  std::variant<std::monostate, bool, int64_t, double, std::string, kelvane::Date,
               kelvane::DateTime, kelvane::Time, Array, Table, BigInteger>
      v_;
};

// The text of `table`'s member `key`: a string as it is, any other value by its text form, and
// `fallback` when the member is missing (or `table` is no table).
std::string text_or(const Value& table, std::string_view key, std::string_view fallback = {});

// The number of days of a month (1 to 12) in the Gregorian calendar.
int days_in_month(int year, int month);

// Text forms shared by the writers.
std::string format_date(const Date& d);                // YYYY-MM-DD
std::string format_time(const Time& t);                // HH:MM:SS[.ffffff]
std::string format_offset(int minutes);                // +HH:MM / -HH:MM
std::string format_datetime(const DateTime& dt);       // YYYY-MM-DD HH:MM:SS[.ffffff][+HH:MM]
// The shortest decimal text that reads back as the same double, always recognisable as a float:
// "1.0", "0.1", "123.0"; exponent form ("1e-05", "1e+16", sign and at least two digits) when the
// magnitude is below 1e-4 or at least 1e16; "inf", "-inf", "nan"; "-0.0".
std::string format_float(double d);

}  // namespace kelvane
