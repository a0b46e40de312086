#include "halyn/core/toml.hpp"

// The parser is compiled here, header-only and without exceptions, so the
// module needs no TOML library at run time and no other file pays for it.
#define TOML_HEADER_ONLY 1
#define TOML_EXCEPTIONS 0
#include <toml++/toml.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "halyn/core/text.hpp"

namespace halyn_core::toml {

using json::Json;

namespace {

// Where a value sits, for the errors: "servers[1].port".
std::string member_path(std::string_view parent, std::string_view key) {
  if (parent.empty()) return std::string(key);
  return fmt::format("{}.{}", parent, key);
}

std::string element_path(std::string_view parent, std::size_t index) { return fmt::format("{}[{}]", parent, index); }

// ---------------------------------------------------------------------------
// TOML to JSON.

template <class T>
std::string toml_text(const T& value) {
  std::ostringstream out;
  out << value;
  return std::move(out).str();
}

Result<Json, TomlError> json_of(const ::toml::node& node, const std::string& path) {
  switch (node.type()) {
    case ::toml::node_type::table: {
      Json object = Json::object();
      for (const auto& [key, member] : *node.as_table()) {
        HALYN_ASSIGN_OR_RETURN(Json value, json_of(member, member_path(path, key.str())));
        object.emplace(std::string(key.str()), std::move(value));
      }
      return object;
    }
    case ::toml::node_type::array: {
      Json array = Json::array();
      const auto& elements = *node.as_array();
      for (std::size_t i = 0; i < elements.size(); ++i) {
        HALYN_ASSIGN_OR_RETURN(Json value, json_of(elements[i], element_path(path, i)));
        array.push_back(std::move(value));
      }
      return array;
    }
    case ::toml::node_type::string: return Json(node.as_string()->get());
    case ::toml::node_type::integer: {
      const std::int64_t value = node.as_integer()->get();
      if (value >= 0) return Json(static_cast<std::uint64_t>(value));
      return Json(value);
    }
    case ::toml::node_type::floating_point: {
      const double value = node.as_floating_point()->get();
      if (!std::isfinite(value)) return std::unexpected(make_error(TomlErrc::no_json_form, toml_text(value), path));
      return Json(value);
    }
    case ::toml::node_type::boolean: return Json(node.as_boolean()->get());
    case ::toml::node_type::date: return Json(toml_text(node.as_date()->get()));
    case ::toml::node_type::time: return Json(toml_text(node.as_time()->get()));
    case ::toml::node_type::date_time: return Json(toml_text(node.as_date_time()->get()));
    case ::toml::node_type::none: break;
  }
  return Json();
}

}  // namespace

Result<Json, TomlError> read(std::string_view text) {
  ::toml::parse_result parsed = ::toml::parse(text);
  if (!parsed) {
    const ::toml::parse_error& error = parsed.error();
    return fail(TomlErrc::syntax, error.description(), error.source().begin.line, error.source().begin.column);
  }
  return json_of(parsed.table(), "");
}

// ---------------------------------------------------------------------------
// JSON to TOML.

// A value as a codec wrote it: objects keep their members in that order.
struct Node {
  Json scalar;  // anything but an array or object
  enum class Shape : std::uint8_t { scalar, array, object } shape = Shape::scalar;
  std::vector<Node> elements;
  std::vector<std::pair<std::string, Node>> members;

  static Node of(const Json& value) {
    Node node;
    if (value.is_array()) {
      node.shape = Shape::array;
      for (const Json& element : value) node.elements.push_back(of(element));
    } else if (value.is_object()) {
      node.shape = Shape::object;
      for (const auto& [key, member] : value.items()) node.members.emplace_back(key, of(member));
    } else {
      node.scalar = value;
    }
    return node;
  }
  bool is_object() const { return shape == Shape::object; }
  // An array written as `[[a.b]]` sections: a non-empty array of tables.
  bool is_table_array() const {
    if (shape != Shape::array || elements.empty()) return false;
    for (const Node& element : elements) {
      if (!element.is_object()) return false;
    }
    return true;
  }
  bool is_section() const { return is_object() || is_table_array(); }
};

namespace {

bool is_bare_key(std::string_view key) {
  if (key.empty()) return false;
  for (const char c : key) {
    const bool bare = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!bare) return false;
  }
  return true;
}

// A TOML basic string: the escapes TOML names, \uXXXX for other controls.
Result<void, TomlError> put_string(std::string& out, std::string_view text, const std::string& path) {
  if (!is_utf8(text)) return std::unexpected(make_error(TomlErrc::no_toml_form, "text that is not UTF-8", path));
  out.push_back('"');
  for (const char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{:04X}", static_cast<unsigned>(static_cast<unsigned char>(c)));
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
  return {};
}

Result<void, TomlError> put_key(std::string& out, std::string_view key, const std::string& path) {
  if (is_bare_key(key)) {
    out += key;
    return {};
  }
  return put_string(out, key, path);
}

Result<void, TomlError> put_inline(std::string& out, const Node& node, const std::string& path) {
  if (node.shape == Node::Shape::array) {
    out.push_back('[');
    for (std::size_t i = 0; i < node.elements.size(); ++i) {
      if (i > 0) out += ", ";
      HALYN_TRY(put_inline(out, node.elements[i], element_path(path, i)));
    }
    out.push_back(']');
    return {};
  }
  if (node.shape == Node::Shape::object) {
    if (node.members.empty()) {
      out += "{}";
      return {};
    }
    out += "{ ";
    bool first = true;
    for (const auto& [key, member] : node.members) {
      if (!first) out += ", ";
      first = false;
      const std::string where = member_path(path, key);
      HALYN_TRY(put_key(out, key, where));
      out += " = ";
      HALYN_TRY(put_inline(out, member, where));
    }
    out += " }";
    return {};
  }
  const Json& value = node.scalar;
  switch (value.type()) {
    case Json::value_t::boolean: out += value.get<bool>() ? "true" : "false"; return {};
    case Json::value_t::number_integer: out += fmt::format("{}", value.get<std::int64_t>()); return {};
    case Json::value_t::number_unsigned: {
      const auto number = value.get<std::uint64_t>();
      if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
        return std::unexpected(make_error(TomlErrc::no_toml_form, fmt::format("integer {}", number), path));
      }
      out += fmt::format("{}", number);
      return {};
    }
    case Json::value_t::number_float: {
      const double number = value.get<double>();
      if (std::isnan(number)) {
        out += "nan";
      } else if (std::isinf(number)) {
        out += number > 0 ? "inf" : "-inf";
      } else {
        json::append_float(out, number);
      }
      return {};
    }
    case Json::value_t::string: return put_string(out, value.get_ref<const std::string&>(), path);
    default: return std::unexpected(make_error(TomlErrc::no_toml_form, "null", path));
  }
}

// The header of a section: each key of its path, dotted.
Result<void, TomlError> put_header(std::string& out, const std::vector<std::string>& keys, std::string_view brackets_open,
                                   std::string_view brackets_close, const std::string& path) {
  if (!out.empty()) out.push_back('\n');
  out += brackets_open;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i > 0) out.push_back('.');
    HALYN_TRY(put_key(out, keys[i], path));
  }
  out += brackets_close;
  out.push_back('\n');
  return {};
}

Result<void, TomlError> put_table(std::string& out, const Node& table, std::vector<std::string>& keys,
                                  const std::string& path) {
  for (const auto& [key, member] : table.members) {
    if (member.is_section()) continue;
    const std::string where = member_path(path, key);
    HALYN_TRY(put_key(out, key, where));
    out += " = ";
    HALYN_TRY(put_inline(out, member, where));
    out.push_back('\n');
  }
  for (const auto& [key, member] : table.members) {
    if (!member.is_section()) continue;
    const std::string where = member_path(path, key);
    keys.push_back(key);
    if (member.is_object()) {
      HALYN_TRY(put_header(out, keys, "[", "]", where));
      HALYN_TRY(put_table(out, member, keys, where));
    } else {
      for (std::size_t i = 0; i < member.elements.size(); ++i) {
        HALYN_TRY(put_header(out, keys, "[[", "]]", where));
        HALYN_TRY(put_table(out, member.elements[i], keys, element_path(where, i)));
      }
    }
    keys.pop_back();
  }
  return {};
}

Result<std::string, TomlError> write_document(const Node& root) {
  if (!root.is_object()) {
    const char* what = root.shape == Node::Shape::array ? "an array" : "a single value";
    return std::unexpected(make_error(TomlErrc::not_a_table, what));
  }
  std::string out;
  std::vector<std::string> keys;
  HALYN_TRY(put_table(out, root, keys, ""));
  return out;
}

}  // namespace

Result<std::string, TomlError> write(const Json& document) { return write_document(Node::of(document)); }

// ---------------------------------------------------------------------------
// The codec writer.

struct DocumentWriter::State {
  std::optional<Node> root;
  std::vector<Node> open;
  std::vector<std::string> keys;  // per open object: the key of the member coming next

  void put(Node node) {
    if (open.empty()) {
      root = std::move(node);
    } else if (open.back().shape == Node::Shape::array) {
      open.back().elements.push_back(std::move(node));
    } else {
      open.back().members.emplace_back(std::move(keys.back()), std::move(node));
    }
  }
  void put_scalar(Json value) {
    Node node;
    node.scalar = std::move(value);
    put(std::move(node));
  }
  void begin(Node::Shape shape) {
    Node node;
    node.shape = shape;
    open.push_back(std::move(node));
    if (shape == Node::Shape::object) keys.emplace_back();
  }
  void end() {
    Node node = std::move(open.back());
    open.pop_back();
    if (node.is_object()) keys.pop_back();
    put(std::move(node));
  }
};

DocumentWriter::DocumentWriter() : state_(std::make_unique<State>()) {}
DocumentWriter::~DocumentWriter() = default;

void DocumentWriter::null() { state_->put_scalar(Json()); }
void DocumentWriter::boolean(bool value) { state_->put_scalar(Json(value)); }
void DocumentWriter::unsigned_integer(std::uint64_t value) { state_->put_scalar(Json(value)); }
void DocumentWriter::signed_integer(std::int64_t value) { state_->put_scalar(Json(value)); }
void DocumentWriter::floating(double value) { state_->put_scalar(Json(value)); }
void DocumentWriter::string(std::string_view value) { state_->put_scalar(Json(std::string(value))); }
void DocumentWriter::begin_array() { state_->begin(Node::Shape::array); }
void DocumentWriter::end_array() { state_->end(); }
void DocumentWriter::begin_object() { state_->begin(Node::Shape::object); }
void DocumentWriter::key(std::string_view key) { state_->keys.back() = std::string(key); }
void DocumentWriter::end_object() { state_->end(); }
void DocumentWriter::value(const Json& value) { state_->put(Node::of(value)); }

Result<std::string, TomlError> DocumentWriter::finish() {
  if (!state_->root) return std::unexpected(make_error(TomlErrc::not_a_table, "nothing"));
  return write_document(*state_->root);
}

}  // namespace halyn_core::toml
