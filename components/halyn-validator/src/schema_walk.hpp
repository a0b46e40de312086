// The walk of an instance through a compiled schema: the schema objects
// (`Node`) with their compiled keywords, the walk's place and errors
// (`Scope`), what the walk evaluated for the "unevaluated" keywords
// (`Annotations`), and the ways a keyword applies a subschema.
#pragma once

#include <cstddef>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "halyn/core/regex.hpp"
#include "halyn/validator/json_schema.hpp"
#include "schema_values.hpp"

namespace halyn_validator::detail {

using halyn_core::Regex;

// Guards against references that loop without consuming any instance.
inline constexpr int kMaxDepth = 256;

// What a schema object evaluated of the instance it was applied to, kept
// only while some "unevaluated" keyword may ask.
struct Annotations {
  std::set<std::string_view> properties;
  std::vector<bool> items;
  bool all_items = false;

  void mark_item(std::size_t i) {
    if (items.size() <= i) items.resize(i + 1, false);
    items[i] = true;
  }
  bool item(std::size_t i) const { return all_items || (i < items.size() && items[i]); }
  void merge(const Annotations& other) {
    properties.insert(other.properties.begin(), other.properties.end());
    all_items = all_items || other.all_items;
    if (items.size() < other.items.size()) items.resize(other.items.size(), false);
    for (std::size_t i = 0; i < other.items.size(); ++i) items[i] = items[i] || other.items[i];
  }
};

// A JSON Pointer reference token: "~" as "~0", "/" as "~1".
inline std::string escape_token(std::string_view token) {
  std::string out;
  for (char c : token) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// One walk of one instance: where errors go and where in the instance it is.
class Scope {
 public:
  // `out` null: stop at the first violation and record nothing.
  Scope(std::vector<SchemaViolation>* out, bool annotate) : out_(out), annotate_(annotate) {}

  void report(std::string message) {
    failed_ = true;
    ++failures_;
    if (out_ != nullptr) out_->push_back({std::move(message), path_});
  }
  bool failed() const { return failed_; }
  std::size_t failures() const { return failures_; }
  // Whether the walk may stop now.
  bool done() const { return failed_ && out_ == nullptr; }
  bool annotate() const { return annotate_; }
  const std::string& path() const { return path_; }
  int& depth() { return depth_; }

  // A fresh walk that only asks whether a subschema holds, at the same place.
  Scope probe() const {
    Scope s(nullptr, annotate_);
    s.path_ = path_;
    s.depth_ = depth_;
    return s;
  }

  class Step {
   public:
    Step(Scope& s, std::string_view token) : s_(s), size_(s.path_.size()) {
      s.path_.push_back('/');
      s.path_ += escape_token(token);
    }
    Step(Scope& s, std::size_t index) : s_(s), size_(s.path_.size()) { fmt::format_to(std::back_inserter(s.path_), "/{}", index); }
    ~Step() { s_.path_.resize(size_); }
    Step(const Step&) = delete;
    Step& operator=(const Step&) = delete;

   private:
    Scope& s_;
    std::size_t size_;
  };

 private:
  std::vector<SchemaViolation>* out_;
  bool annotate_;
  bool failed_ = false;
  std::size_t failures_ = 0;
  std::string path_;
  int depth_ = 0;
};

struct Node;

class Keyword {
 public:
  virtual ~Keyword() = default;
  // Annotations go to `ann` when it is given.
  virtual void check(const Json& instance, Scope& s, Annotations* ann) const = 0;
};

struct Node {
  std::optional<bool> constant;  // a boolean schema
  std::vector<std::unique_ptr<Keyword>> keywords;
  std::string text;  // the schema as compact JSON, for "not"

  void apply(const Json& instance, Scope& s, Annotations* ann) const {
    if (constant) {
      if (!*constant) s.report(fmt::format("False schema does not allow {}", show(instance)));
      return;
    }
    for (const auto& k : keywords) {
      k->check(instance, s, ann);
      if (s.done()) return;
    }
  }
};

// Applies `node` as a subschema; its errors are the caller's, and its
// annotations count only when it holds.
inline void apply_sub(const Node& node, const Json& instance, Scope& s, Annotations* ann) {
  if (ann == nullptr) {
    node.apply(instance, s, nullptr);
    return;
  }
  Annotations mine;
  std::size_t before = s.failures();
  node.apply(instance, s, &mine);
  if (s.failures() == before) ann->merge(mine);
}

// Whether `node` holds for `instance`, recording nothing; its annotations go
// to `ann` when it holds.
inline bool holds(const Node& node, const Json& instance, const Scope& s, Annotations* ann) {
  Scope probe = s.probe();
  if (ann == nullptr) {
    node.apply(instance, probe, nullptr);
    return !probe.failed();
  }
  Annotations mine;
  node.apply(instance, probe, &mine);
  if (probe.failed()) return false;
  ann->merge(mine);
  return true;
}

// Applies a subschema to a member or element of the instance.
inline void descend(const Node& node, const Json& value, Scope& s, std::string_view key) {
  Scope::Step step(s, key);
  node.apply(value, s, nullptr);
}
inline void descend(const Node& node, const Json& value, Scope& s, std::size_t index) {
  Scope::Step step(s, index);
  node.apply(value, s, nullptr);
}

inline std::string plural(std::string_view word, const Json& limit, std::string_view one, std::string_view many) {
  bool is_one = is_number(limit) && compare_numbers(limit, Json(1)) == 0;
  return fmt::format("{}{}", word, is_one ? one : many);
}

inline std::string quoted_names(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

inline std::string was_were(std::size_t n) { return n == 1 ? " was unexpected)" : " were unexpected)"; }

}  // namespace halyn_validator::detail
