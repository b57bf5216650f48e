/*
 * Parses TOML with toml++ and converts the resulting tree into Value, with each table's keys put
 * back in the order they appear in the text. Nesting is capped at MAX_DEPTH. Both a too-deep
 * structure, reported inside the recursion as TooDeep, and a toml++ parse error become a TomlError
 * in parse_toml, carrying the source name, line and column.
 */
#include "platform/toml.h"

#include <algorithm>
#include <toml++/toml.h>

#include "platform/fs.h"

namespace kelvane {

// An empty source drops the "source:" prefix. For example, ("", 3, 7, "bad") gives "3:7: bad".
TomlError::TomlError(std::string source, int line, int column, std::string description)
    : std::runtime_error((source.empty() ? std::string() : source + ":") + std::to_string(line) +
                         ":" + std::to_string(column) + ": " + description),
      source_(std::move(source)),
      line_(line),
      column_(column),
      description_(std::move(description)) {}

namespace {

// Tables and arrays nest at most this deep. toml++ takes a dotted key of any length, and the
// conversion below recurses once per level: a key of 20,000 components would use up the stack.
constexpr int MAX_DEPTH = 128;

// This is thrown from inside the recursion with the offending position. Only parse_toml catches it
// and turns it into a TomlError.
struct TooDeep {
  toml::source_position pos;
};

Value convert(const toml::node& node, int depth);

Value convert_table(const toml::table& table, int depth) {
  // Collect the members with their source positions, then order them as the file has them.
  struct Member {
    toml::source_position pos;
    const toml::key* key;
    const toml::node* node;
  };
  std::vector<Member> members;
  members.reserve(table.size());
  for (const auto& [key, node] : table) {
    // Members are ordered by where their key begins in the text, not where their value does.
    members.push_back({key.source().begin, &key, &node});
  }
  // stable_sort keeps members with equal positions in toml++'s own order.
  std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) {
    if (a.pos.line != b.pos.line) return a.pos.line < b.pos.line;
    return a.pos.column < b.pos.column;
  });
  Value::Table out;
  out.reserve(members.size());
  for (const Member& m : members) {
    // The check runs before descending. The root table is depth 1, so a table or array found as a
    // member at depth 128 would be level 129 and throws. Scalars never recurse, so they never
    // throw.
    if (depth >= MAX_DEPTH && (m.node->is_table() || m.node->is_array())) throw TooDeep{m.pos};
    out.emplace_back(std::string(m.key->str()), convert(*m.node, depth + 1));
  }
  return Value(std::move(out));
}

Date convert_date(const toml::date& d) { return Date{d.year, d.month, d.day}; }

Time convert_time(const toml::time& t) {
  // toml++ keeps nanoseconds in its own integer type. Value's Time holds them as an int.
  return Time{t.hour, t.minute, t.second, static_cast<int>(t.nanosecond)};
}

Value convert(const toml::node& node, int depth) {
  switch (node.type()) {
    case toml::node_type::table:
      return convert_table(*node.as_table(), depth);
    case toml::node_type::array: {
      Value::Array out;
      for (const auto& e : *node.as_array()) {
        // This is the same depth rule as for table members, reported at the element's own
        // position.
        if (depth >= MAX_DEPTH && (e.is_table() || e.is_array())) throw TooDeep{e.source().begin};
        out.push_back(convert(e, depth + 1));
      }
      return Value(std::move(out));
    }
    case toml::node_type::string:
      return Value(node.as_string()->get());
    case toml::node_type::integer:
      return Value(static_cast<int64_t>(node.as_integer()->get()));
    case toml::node_type::floating_point:
      return Value(node.as_floating_point()->get());
    case toml::node_type::boolean:
      return Value(node.as_boolean()->get());
    case toml::node_type::date:
      return Value(convert_date(node.as_date()->get()));
    case toml::node_type::time:
      return Value(convert_time(node.as_time()->get()));
    case toml::node_type::date_time: {
      const toml::date_time& dt = node.as_date_time()->get();
      // When there is no offset, the minutes are 0 and has_offset is false. That is how a local
      // date-time differs from one at +00:00.
      DateTime out{convert_date(dt.date), convert_time(dt.time), dt.offset.has_value(),
                   dt.offset ? dt.offset->minutes : 0};
      return Value(out);
    }
    default:
      // Node types not listed above become a null Value.
      return Value();
  }
}

}  // namespace

Value parse_toml(std::string_view text, std::string_view source_name) {
  try {
    toml::table table = toml::parse(text, source_name);
    // The root table counts as depth 1 for MAX_DEPTH.
    return convert_table(table, 1);
  } catch (const TooDeep& e) {
    throw TomlError(
        std::string(source_name), static_cast<int>(e.pos.line), static_cast<int>(e.pos.column),
        "tables and arrays nested more than " + std::to_string(MAX_DEPTH) + " levels deep");
  } catch (const toml::parse_error& e) {
    // The error is reported at the start of the span toml++ marks.
    const auto& begin = e.source().begin;
    throw TomlError(std::string(source_name), static_cast<int>(begin.line),
                    static_cast<int>(begin.column), std::string(e.description()));
  }
}

// Errors from read_text_file pass through unchanged. The UTF-8 form of the path becomes the source
// name in any TomlError.
Value load_toml_file(const std::filesystem::path& path) {
  std::string text = read_text_file(path);
  return parse_toml(text, path_to_utf8(path));
}

}  // namespace kelvane
