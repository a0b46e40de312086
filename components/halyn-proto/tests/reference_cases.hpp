// The references the fast JSON paths are checked against: cases committed
// under data/ (texts with the `rfc8785` package's canonical form and, for
// generated documents, the value model's compact form), and the careful
// reader's value of a text.
#pragma once

#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/record.hpp"

namespace halyn_proto::testing {

namespace json = halyn_core::json;
using json::Json;

// The canonical form's fault for an integer JSON numbers cannot carry exactly.
constexpr const char* kUnsafeIntegerFault =
    "RFC 8785 canonicalization failed: integer outside the interoperable safe integer range "
    "-9007199254740991..=9007199254740991";

struct ReferenceCase {
  std::string input;
  std::optional<std::string> canonical;  // none: the value is refused
  std::optional<std::string> compact;
};

inline const auto& json_record(std::type_identity<ReferenceCase>) {
  static const json::Record<ReferenceCase> r(
      "ReferenceCase", {json::field("input", &ReferenceCase::input), json::field("canonical", &ReferenceCase::canonical),
                        json::field("compact", &ReferenceCase::compact)});
  return r;
}

// The cases of data/`file`, one JSON object a line.
inline std::vector<ReferenceCase> load_cases(std::string_view file) {
  std::string path = HALYN_SOURCE_DIR;
  path += "/components/halyn-proto/tests/data/";
  path += file;
  std::ifstream in(path);
  std::vector<ReferenceCase> cases;
  for (std::string line; std::getline(in, line);) {
    if (auto c = json::read<ReferenceCase>(line)) cases.push_back(std::move(*c));
  }
  return cases;
}

inline json::Status careful_value(json::TextReader& r, Json& out) {
  auto kind = r.peek();
  if (!kind) return std::unexpected(kind.error());
  switch (*kind) {
    case json::Kind::null: out = nullptr; return r.read_null("");
    case json::Kind::boolean: {
      auto b = r.read_bool("");
      if (!b) return std::unexpected(b.error());
      out = *b;
      return {};
    }
    case json::Kind::number: {
      auto n = r.read_number("");
      if (!n) return std::unexpected(n.error());
      if (n->type == json::Number::Type::unsigned_integer) out = n->u;
      if (n->type == json::Number::Type::signed_integer) out = n->i;
      if (n->type == json::Number::Type::floating) out = n->f;
      return {};
    }
    case json::Kind::string: {
      auto s = r.read_string("");
      if (!s) return std::unexpected(s.error());
      out = std::string(*s);
      return {};
    }
    case json::Kind::array: {
      if (auto s = r.begin_array(""); !s) return s;
      out = Json::array();
      while (true) {
        auto more = r.next_element();
        if (!more) return (void)r.end_array(true), std::unexpected(more.error());
        if (!*more) break;
        Json element;
        if (auto s = careful_value(r, element); !s) return (void)r.end_array(true), s;
        out.push_back(std::move(element));
      }
      return r.end_array(false);
    }
    case json::Kind::object: {
      if (auto s = r.begin_object(""); !s) return s;
      out = Json::object();
      while (true) {
        auto key = r.next_key();
        if (!key) return (void)r.end_object(true), std::unexpected(key.error());
        if (!*key) break;
        std::string name(**key);
        if (auto s = r.begin_member(); !s) return (void)r.end_object(true), s;
        Json member;
        if (auto s = careful_value(r, member); !s) return (void)r.end_object(true), s;
        out[name] = std::move(member);
      }
      return r.end_object(false);
    }
  }
  return {};
}

inline halyn_core::Result<Json, json::JsonError> careful_parse(std::string_view text) {
  json::TextReader reader(text);
  Json out;
  if (auto s = careful_value(reader, out); !s) return std::unexpected(s.error().error());
  if (auto s = reader.finish(); !s) return std::unexpected(s.error().error());
  return out;
}

}  // namespace halyn_proto::testing
