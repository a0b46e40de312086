// The TOML writer: a value (or what a codec writes) as a document laid out
// as toml.hpp says.
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include "halyn/core/text.hpp"
#include "halyn/core/toml.hpp"
#include "toml_path.hpp"

namespace halyn_core::toml {

using json::Json;
using detail::element_path;
using detail::member_path;

// ---------------------------------------------------------------------------
// JSON to TOML.

// A value as a codec wrote it: objects keep their members in that order.
struct Node {
  struct Member;  // a key and its value: complete only after Node is

  Json scalar;  // anything but an array or object
  enum class Shape : std::uint8_t { scalar, array, object } shape = Shape::scalar;
  std::vector<Node> elements;
  std::vector<Member> members;

  // `value` as a node. It recurses through `value`, which must therefore be
  // within the bound (reaches_bound below).
  static Node of(const Json& value);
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

struct Node::Member {
  std::string key;
  Node value;
};

Node Node::of(const Json& value) {
  Node node;
  if (value.is_array()) {
    node.shape = Shape::array;
    for (const Json& element : value) node.elements.push_back(of(element));
  } else if (value.is_object()) {
    node.shape = Shape::object;
    for (const auto& [key, member] : value.items()) node.members.push_back({key, of(member)});
  } else {
    node.scalar = value;
  }
  return node;
}

namespace {

// Whether `value`, at `level`, is or holds a table or array at level
// kMaxDepth; `path` (where `value` is) then says where that one is. Any value
// may be asked: the search goes no deeper than the bound.
bool reaches_bound(const Json& value, int level, std::string& path) {
  auto past_bound = [](const Json& v, int at) { return v.is_structured() && at >= kMaxDepth; };
  return detail::find_first(value, level, path, past_bound) != nullptr;
}

std::unexpected<TomlError> not_a_table(bool array) {
  return fail(TomlErrc::not_a_table, array ? "an array" : "a single value");
}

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

// `root` is within the bound, so the recursion below is too.
Result<std::string, TomlError> write_document(const Node& root) {
  if (!root.is_object()) return not_a_table(root.shape == Node::Shape::array);
  std::string out;
  std::vector<std::string> keys;
  HALYN_TRY(put_table(out, root, keys, ""));
  return out;
}

}  // namespace

Result<void, TomlError> append_string(std::string& out, std::string_view text, std::string_view path) {
  return put_string(out, text, std::string(path));
}

Result<void, TomlError> append_key(std::string& out, std::string_view key, std::string_view path) {
  return put_key(out, key, std::string(path));
}

Result<std::string, TomlError> write(const Json& document) {
  if (!document.is_object()) return not_a_table(document.is_array());
  std::string path;
  if (reaches_bound(document, 1, path)) return fail(TomlErrc::too_deep, path);
  return write_document(Node::of(document));
}

// ---------------------------------------------------------------------------
// The codec writer.

// Once a value would reach the bound, the writer refuses and ignores the
// rest of what the codec writes.
struct DocumentWriter::State {
  std::optional<Node> root;
  std::vector<Node> open;
  std::vector<std::string> keys;  // per open object: the key of the member coming next
  std::optional<TomlError> refusal;

  // Where the next value goes.
  std::string next_path() const {
    std::string path;
    std::size_t key = 0;
    for (const Node& node : open) {
      if (node.is_object()) {
        detail::append_member(path, keys[key++]);
      } else {
        detail::append_element(path, node.elements.size());
      }
    }
    return path;
  }
  int next_level() const { return static_cast<int>(open.size()) + 1; }

  void put(Node node) {
    if (refusal) return;
    if (open.empty()) {
      root = std::move(node);
    } else if (open.back().shape == Node::Shape::array) {
      open.back().elements.push_back(std::move(node));
    } else {
      open.back().members.push_back({std::move(keys.back()), std::move(node)});
    }
  }
  void put_scalar(Json value) {
    Node node;
    node.scalar = std::move(value);
    put(std::move(node));
  }
  void put_value(const Json& value) {
    if (refusal) return;
    if (value.is_structured()) {
      std::string path = next_path();
      if (reaches_bound(value, next_level(), path)) {
        refusal = make_error(TomlErrc::too_deep, path);
        return;
      }
    }
    put(Node::of(value));
  }
  void begin(Node::Shape shape) {
    if (refusal) return;
    if (next_level() >= kMaxDepth) {
      refusal = make_error(TomlErrc::too_deep, next_path());
      return;
    }
    Node node;
    node.shape = shape;
    open.push_back(std::move(node));
    if (shape == Node::Shape::object) keys.emplace_back();
  }
  void set_key(std::string_view key) {
    if (!refusal) keys.back() = std::string(key);
  }
  void end() {
    if (refusal) return;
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
void DocumentWriter::key(std::string_view key) { state_->set_key(key); }
void DocumentWriter::end_object() { state_->end(); }
void DocumentWriter::value(const Json& value) { state_->put_value(value); }

Result<std::string, TomlError> DocumentWriter::finish() {
  if (state_->refusal) return std::unexpected(*state_->refusal);
  if (!state_->root) return std::unexpected(make_error(TomlErrc::not_a_table, "nothing"));
  return write_document(*state_->root);
}

}  // namespace halyn_core::toml
