#include "halyn/validator/json_schema.hpp"

#include <cmath>
#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/regex.hpp"
#include "halyn/core/text.hpp"

#include "schema_values.hpp"

namespace halyn_validator {
namespace detail {
namespace {

using halyn_core::fail;
using halyn_core::Regex;
using halyn_core::Result;

// Guards against references that loop without consuming any instance.
constexpr int kMaxDepth = 256;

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
std::string escape_token(std::string_view token) {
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
void apply_sub(const Node& node, const Json& instance, Scope& s, Annotations* ann) {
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
bool holds(const Node& node, const Json& instance, const Scope& s, Annotations* ann) {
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
void descend(const Node& node, const Json& value, Scope& s, std::string_view key) {
  Scope::Step step(s, key);
  node.apply(value, s, nullptr);
}
void descend(const Node& node, const Json& value, Scope& s, std::size_t index) {
  Scope::Step step(s, index);
  node.apply(value, s, nullptr);
}

std::string plural(std::string_view word, const Json& limit, std::string_view one, std::string_view many) {
  bool is_one = is_number(limit) && compare_numbers(limit, Json(1)) == 0;
  return fmt::format("{}{}", word, is_one ? one : many);
}

std::string quoted_names(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += '\'';
    out += names[i];
    out += '\'';
  }
  return out;
}

std::string was_were(std::size_t n) { return n == 1 ? " was unexpected)" : " were unexpected)"; }

// ---------------------------------------------------------------------------
// Assertions.

class TypeKeyword final : public Keyword {
 public:
  TypeKeyword(std::vector<std::string> names, bool integer_floats)
      : names_(std::move(names)), integer_floats_(integer_floats) {}
  void check(const Json& instance, Scope& s, Annotations*) const override {
    for (const auto& n : names_) {
      if (is_type(instance, n, integer_floats_)) return;
    }
    if (names_.size() == 1) {
      s.report(fmt::format("{} is not of type \"{}\"", show(instance), names_[0]));
      return;
    }
    std::string list;
    for (std::size_t i = 0; i < names_.size(); ++i) fmt::format_to(std::back_inserter(list), "{}\"{}\"", i ? ", " : "", names_[i]);
    s.report(fmt::format("{} is not of types {}", show(instance), list));
  }

 private:
  std::vector<std::string> names_;
  bool integer_floats_;
};

class EnumKeyword final : public Keyword {
 public:
  explicit EnumKeyword(const Json& options) : options_(options) {}
  void check(const Json& instance, Scope& s, Annotations*) const override {
    for (const auto& o : options_) {
      if (schema_equal(o, instance)) return;
    }
    s.report(fmt::format("{} is not one of {}", show(instance), show(options_)));
  }

 private:
  Json options_;
};

class ConstKeyword final : public Keyword {
 public:
  explicit ConstKeyword(const Json& expected) : expected_(expected) {}
  void check(const Json& instance, Scope& s, Annotations*) const override {
    if (!schema_equal(expected_, instance)) s.report(fmt::format("{} was expected", show(expected_)));
  }

 private:
  Json expected_;
};

// minimum, maximum and their exclusive forms (draft 4's boolean ones too).
class BoundKeyword final : public Keyword {
 public:
  BoundKeyword(Json limit, bool upper, bool exclusive) : limit_(std::move(limit)), upper_(upper), exclusive_(exclusive) {}
  void check(const Json& instance, Scope& s, Annotations*) const override {
    if (!is_number(instance)) return;
    int c = compare_numbers(instance, limit_);
    bool bad = upper_ ? (exclusive_ ? c >= 0 : c > 0) : (exclusive_ ? c <= 0 : c < 0);
    if (!bad) return;
    s.report(fmt::format("{} is {} {}the {} of {}", show(instance), upper_ ? "greater than" : "less than",
                         exclusive_ ? "or equal to " : "", upper_ ? "maximum" : "minimum", show(limit_)));
  }

 private:
  Json limit_;
  bool upper_;
  bool exclusive_;
};

class MultipleOfKeyword final : public Keyword {
 public:
  explicit MultipleOfKeyword(Json divisor) : divisor_(std::move(divisor)) {}
  void check(const Json& instance, Scope& s, Annotations*) const override {
    if (!is_number(instance)) return;
    if (!is_multiple_of(instance, divisor_)) s.report(fmt::format("{} is not a multiple of {}", show(instance), show(divisor_)));
  }

 private:
  Json divisor_;
};

// minLength/maxLength, minItems/maxItems, minProperties/maxProperties.
class SizeKeyword final : public Keyword {
 public:
  enum class Of { length, items, properties };
  SizeKeyword(Of of, Json limit, bool upper) : of_(of), limit_(std::move(limit)), upper_(upper) {}
  void check(const Json& instance, Scope& s, Annotations*) const override {
    std::size_t size = 0;
    switch (of_) {
      case Of::length:
        if (!instance.is_string()) return;
        size = code_points(instance.get_ref<const std::string&>());
        break;
      case Of::items:
        if (!instance.is_array()) return;
        size = instance.size();
        break;
      case Of::properties:
        if (!instance.is_object()) return;
        size = instance.size();
        break;
    }
    int c = compare_numbers(Json(static_cast<std::uint64_t>(size)), limit_);
    if (upper_ ? c <= 0 : c >= 0) return;
    std::string relation = upper_ ? "more than" : "less than";
    switch (of_) {
      case Of::length:
        s.report(fmt::format("{} is {} than {} {}", show(instance), upper_ ? "longer" : "shorter", show(limit_),
                             plural("character", limit_, "", "s")));
        break;
      case Of::items:
        s.report(fmt::format("{} has {} {} {}", show(instance), relation, show(limit_), plural("item", limit_, "", "s")));
        break;
      case Of::properties:
        s.report(fmt::format("{} has {} {} {}", show(instance), relation, show(limit_),
                             plural("propert", limit_, "y", "ies")));
        break;
    }
  }

 private:
  Of of_;
  Json limit_;
  bool upper_;
};

class UniqueItemsKeyword final : public Keyword {
 public:
  void check(const Json& instance, Scope& s, Annotations*) const override {
    if (!instance.is_array()) return;
    for (std::size_t i = 0; i < instance.size(); ++i) {
      for (std::size_t j = i + 1; j < instance.size(); ++j) {
        if (schema_equal(instance[i], instance[j])) {
          s.report(fmt::format("{} has non-unique elements", show(instance)));
          return;
        }
      }
    }
  }
};

class PatternKeyword final : public Keyword {
 public:
  PatternKeyword(std::string pattern, Regex regex) : pattern_(std::move(pattern)), regex_(std::move(regex)) {}
  void check(const Json& instance, Scope& s, Annotations*) const override {
    if (!instance.is_string()) return;
    auto found = regex_.search(instance.get_ref<const std::string&>());
    if (!found) {
      s.report(found.error().message);
      return;
    }
    if (!*found) {
      std::string quoted;
      halyn_core::json::append_quoted(quoted, pattern_);
      s.report(fmt::format("{} does not match {}", show(instance), quoted));
    }
  }

 private:
  std::string pattern_;
  Regex regex_;
};

class FormatKeyword final : public Keyword {
 public:
  explicit FormatKeyword(std::string format) : format_(std::move(format)) {}
  void check(const Json& instance, Scope& s, Annotations*) const override {
    if (!instance.is_string()) return;
    if (!conforms_to_format(format_, instance.get_ref<const std::string&>())) {
      s.report(fmt::format("{} is not a \"{}\"", show(instance), format_));
    }
  }

 private:
  std::string format_;
};

class RequiredKeyword final : public Keyword {
 public:
  explicit RequiredKeyword(std::vector<std::string> names) : names_(std::move(names)) {}
  void check(const Json& instance, Scope& s, Annotations*) const override {
    if (!instance.is_object()) return;
    for (const auto& n : names_) {
      if (!instance.contains(n)) {
        s.report(fmt::format("{} is a required property", show(Json(n))));
        if (s.done()) return;
      }
    }
  }

 private:
  std::vector<std::string> names_;
};

// "dependentRequired", and the array form of "dependencies".
class DependentRequiredKeyword final : public Keyword {
 public:
  explicit DependentRequiredKeyword(std::vector<std::pair<std::string, std::vector<std::string>>> deps)
      : deps_(std::move(deps)) {}
  void check(const Json& instance, Scope& s, Annotations*) const override {
    if (!instance.is_object()) return;
    for (const auto& [property, needed] : deps_) {
      if (!instance.contains(property)) continue;
      for (const auto& n : needed) {
        if (instance.contains(n)) continue;
        s.report(fmt::format("{} is a dependency of {}", show(Json(n)), show(Json(property))));
        if (s.done()) return;
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::vector<std::string>>> deps_;
};

// ---------------------------------------------------------------------------
// Applicators.

class RefKeyword final : public Keyword {
 public:
  const Node* target = nullptr;
  void check(const Json& instance, Scope& s, Annotations* ann) const override {
    if (++s.depth() > kMaxDepth) {
      s.report(fmt::format("references nest deeper than {} levels", kMaxDepth));
    } else {
      apply_sub(*target, instance, s, ann);
    }
    --s.depth();
  }
};

class AllOfKeyword final : public Keyword {
 public:
  std::vector<const Node*> subs;
  void check(const Json& instance, Scope& s, Annotations* ann) const override {
    for (const Node* n : subs) {
      apply_sub(*n, instance, s, ann);
      if (s.done()) return;
    }
  }
};

class AnyOfKeyword final : public Keyword {
 public:
  std::vector<const Node*> subs;
  void check(const Json& instance, Scope& s, Annotations* ann) const override {
    bool any = false;
    for (const Node* n : subs) {
      if (holds(*n, instance, s, ann)) {
        any = true;
        // Later branches only add annotations.
        if (ann == nullptr) return;
      }
    }
    if (!any) {
      s.report(fmt::format("{} is not valid under any of the schemas listed in the 'anyOf' keyword", show(instance)));
    }
  }
};

class OneOfKeyword final : public Keyword {
 public:
  std::vector<const Node*> subs;
  void check(const Json& instance, Scope& s, Annotations* ann) const override {
    std::size_t valid = 0;
    Annotations found;
    for (const Node* n : subs) {
      if (holds(*n, instance, s, ann ? &found : nullptr)) ++valid;
      if (valid > 1) break;
    }
    if (valid == 0) {
      s.report(fmt::format("{} is not valid under any of the schemas listed in the 'oneOf' keyword", show(instance)));
    } else if (valid > 1) {
      s.report(fmt::format("{} is valid under more than one of the schemas listed in the 'oneOf' keyword", show(instance)));
    } else if (ann != nullptr) {
      ann->merge(found);
    }
  }
};

class NotKeyword final : public Keyword {
 public:
  const Node* sub = nullptr;
  void check(const Json& instance, Scope& s, Annotations*) const override {
    if (holds(*sub, instance, s, nullptr)) s.report(fmt::format("{} is not allowed for {}", sub->text, show(instance)));
  }
};

class IfKeyword final : public Keyword {
 public:
  const Node* condition = nullptr;
  const Node* then_branch = nullptr;
  const Node* else_branch = nullptr;
  void check(const Json& instance, Scope& s, Annotations* ann) const override {
    if (holds(*condition, instance, s, ann)) {
      if (then_branch != nullptr) apply_sub(*then_branch, instance, s, ann);
    } else if (else_branch != nullptr) {
      apply_sub(*else_branch, instance, s, ann);
    }
  }
};

struct PatternNode {
  Regex regex;
  const Node* node;
};

// "properties", "patternProperties" and "additionalProperties" of one schema
// object, applied together because the last depends on the first two.
class PropertiesKeyword final : public Keyword {
 public:
  enum class Part { properties, pattern_properties, additional };
  PropertiesKeyword(Part part, std::shared_ptr<const std::map<std::string, const Node*, std::less<>>> named,
                    std::shared_ptr<const std::vector<PatternNode>> patterns, const Node* additional)
      : part_(part), named_(std::move(named)), patterns_(std::move(patterns)), additional_(additional) {}

  void check(const Json& instance, Scope& s, Annotations* ann) const override {
    if (!instance.is_object()) return;
    switch (part_) {
      case Part::properties:
        for (const auto& [key, value] : instance.items()) {
          auto it = named_->find(key);
          if (it == named_->end()) continue;
          if (ann != nullptr) ann->properties.insert(key);
          descend(*it->second, value, s, key);
          if (s.done()) return;
        }
        break;
      case Part::pattern_properties:
        for (const auto& [key, value] : instance.items()) {
          for (const auto& p : *patterns_) {
            if (!matches(p.regex, key)) continue;
            if (ann != nullptr) ann->properties.insert(key);
            descend(*p.node, value, s, key);
            if (s.done()) return;
          }
        }
        break;
      case Part::additional: {
        std::vector<std::string_view> extras;
        std::vector<const Json*> values;
        for (const auto& [key, value] : instance.items()) {
          if (named_ && named_->contains(key)) continue;
          bool patterned = false;
          if (patterns_) {
            for (const auto& p : *patterns_) patterned = patterned || matches(p.regex, key);
          }
          if (patterned) continue;
          extras.push_back(key);
          values.push_back(&value);
        }
        if (extras.empty()) return;
        if (ann != nullptr) ann->properties.insert(extras.begin(), extras.end());
        if (additional_->constant == false) {
          s.report(fmt::format("Additional properties are not allowed ({}{}", quoted_names(extras), was_were(extras.size())));
          return;
        }
        for (std::size_t i = 0; i < extras.size(); ++i) {
          descend(*additional_, *values[i], s, extras[i]);
          if (s.done()) return;
        }
        break;
      }
    }
  }

 private:
  static bool matches(const Regex& regex, std::string_view key) {
    auto found = regex.search(key);
    return found && *found;
  }
  Part part_;
  std::shared_ptr<const std::map<std::string, const Node*, std::less<>>> named_;
  std::shared_ptr<const std::vector<PatternNode>> patterns_;
  const Node* additional_;
};

class PropertyNamesKeyword final : public Keyword {
 public:
  const Node* sub = nullptr;
  void check(const Json& instance, Scope& s, Annotations*) const override {
    if (!instance.is_object()) return;
    for (const auto& [key, value] : instance.items()) {
      sub->apply(Json(key), s, nullptr);
      if (s.done()) return;
    }
  }
};

// "dependentSchemas", and the schema form of "dependencies".
class DependentSchemasKeyword final : public Keyword {
 public:
  std::vector<std::pair<std::string, const Node*>> deps;
  void check(const Json& instance, Scope& s, Annotations* ann) const override {
    if (!instance.is_object()) return;
    for (const auto& [property, node] : deps) {
      if (!instance.contains(property)) continue;
      apply_sub(*node, instance, s, ann);
      if (s.done()) return;
    }
  }
};

// The array applicators: "prefixItems", "items" in either form and
// "additionalItems", each told where the positional part ends.
class ItemsKeyword final : public Keyword {
 public:
  std::vector<const Node*> positional;  // prefixItems, or items as an array
  // Applies past `skip` elements (items after prefixItems, additionalItems
  // after an items array); none for a purely positional keyword.
  const Node* rest = nullptr;
  std::size_t skip = 0;

  void check(const Json& instance, Scope& s, Annotations* ann) const override {
    if (!instance.is_array()) return;
    std::size_t n = std::min(positional.size(), instance.size());
    for (std::size_t i = 0; i < n; ++i) {
      if (ann != nullptr) ann->mark_item(i);
      descend(*positional[i], instance[i], s, i);
      if (s.done()) return;
    }
    if (rest == nullptr || instance.size() <= skip) return;
    if (ann != nullptr) ann->all_items = true;
    if (rest->constant == false) {
      std::string surplus;
      for (std::size_t i = skip; i < instance.size(); ++i) {
        if (i > skip) surplus += ", ";
        surplus += show(instance[i]);
      }
      s.report(fmt::format("Additional items are not allowed ({}{}", surplus, was_were(instance.size() - skip)));
      return;
    }
    for (std::size_t i = skip; i < instance.size(); ++i) {
      descend(*rest, instance[i], s, i);
      if (s.done()) return;
    }
  }
};

class ContainsKeyword final : public Keyword {
 public:
  const Node* sub = nullptr;
  std::optional<std::uint64_t> min_contains;
  std::optional<std::uint64_t> max_contains;
  void check(const Json& instance, Scope& s, Annotations* ann) const override {
    if (!instance.is_array()) return;
    std::uint64_t matched = 0;
    for (std::size_t i = 0; i < instance.size(); ++i) {
      if (!holds(*sub, instance[i], s, nullptr)) continue;
      ++matched;
      if (ann != nullptr) ann->mark_item(i);
    }
    std::uint64_t least = min_contains.value_or(1);
    if (matched < least) {
      if (matched == 0) {
        s.report(fmt::format("None of {} are valid under the given schema", show(instance)));
      } else {
        s.report(fmt::format("Too few items match the given schema (expected at least {} but only {} matched)", least, matched));
      }
    }
    if (max_contains && matched > *max_contains) {
      s.report(fmt::format("Too many items match the given schema (expected at most {})", *max_contains));
    }
  }
};

class UnevaluatedPropertiesKeyword final : public Keyword {
 public:
  const Node* sub = nullptr;
  void check(const Json& instance, Scope& s, Annotations* ann) const override {
    if (!instance.is_object() || ann == nullptr) return;
    std::vector<std::string_view> bad;
    for (const auto& [key, value] : instance.items()) {
      if (ann->properties.contains(key)) continue;
      if (!holds(*sub, value, s, nullptr)) bad.push_back(key);
    }
    for (const auto& [key, value] : instance.items()) ann->properties.insert(key);
    if (!bad.empty()) {
      s.report(fmt::format("Unevaluated properties are not allowed ({}{}", quoted_names(bad), was_were(bad.size())));
    }
  }
};

class UnevaluatedItemsKeyword final : public Keyword {
 public:
  const Node* sub = nullptr;
  void check(const Json& instance, Scope& s, Annotations* ann) const override {
    if (!instance.is_array() || ann == nullptr) return;
    std::vector<std::size_t> bad;
    for (std::size_t i = 0; i < instance.size(); ++i) {
      if (ann->item(i)) continue;
      if (!holds(*sub, instance[i], s, nullptr)) bad.push_back(i);
    }
    ann->all_items = true;
    if (bad.empty()) return;
    std::string surplus;
    for (std::size_t i = 0; i < bad.size(); ++i) {
      if (i > 0) surplus += ", ";
      surplus += show(instance[bad[i]]);
    }
    s.report(fmt::format("Unevaluated items are not allowed ({}{}", surplus, was_were(bad.size())));
  }
};

}  // namespace

struct CompiledSchema {
  Json root;
  Draft draft = Draft::draft2020_12;
  bool annotate = false;
  std::deque<Node> nodes;
  const Node* top = nullptr;
};

namespace {


Draft draft_named(const Json& schema) {
  if (!schema.is_object()) return Draft::draft2020_12;
  auto it = schema.find("$schema");
  if (it == schema.end() || !it->is_string()) return Draft::draft2020_12;
  std::string_view uri = it->get_ref<const std::string&>();
  if (uri.find("draft-04") != std::string_view::npos) return Draft::draft4;
  if (uri.find("draft-06") != std::string_view::npos) return Draft::draft6;
  if (uri.find("draft-07") != std::string_view::npos) return Draft::draft7;
  if (uri.find("2019-09") != std::string_view::npos) return Draft::draft2019_09;
  return Draft::draft2020_12;
}

class Compiler {
 public:
  explicit Compiler(CompiledSchema& out) : out_(out), draft_(out.draft) {
    if (out.root.is_object()) {
      auto id = out.root.find(draft_ == Draft::draft4 ? "id" : "$id");
      if (id != out.root.end() && id->is_string()) {
        std::string_view text = id->get_ref<const std::string&>();
        root_id_ = std::string(text.substr(0, text.find('#')));
      }
    }
  }

  Result<void, SchemaError> run() {
    HALYN_ASSIGN_OR_RETURN(out_.top, node_at(out_.root, ""));
    while (!pending_.empty()) {
      auto [ref, text, where] = pending_.front();
      pending_.pop_front();
      HALYN_ASSIGN_OR_RETURN(ref->target, resolve(text, where));
    }
    return {};
  }

 private:
  bool at_least(Draft d) const { return static_cast<int>(draft_) >= static_cast<int>(d); }

  Result<const Node*, SchemaError> node_at(const Json& schema, const std::string& where) {
    if (auto it = compiled_.find(&schema); it != compiled_.end()) return it->second;
    Node& node = out_.nodes.emplace_back();
    compiled_[&schema] = &node;
    if (schema.is_boolean()) {
      node.constant = schema.get<bool>();
      node.text = show(schema);
      return &node;
    }
    if (!schema.is_object()) return fail(SchemaErrc::not_a_schema, show(schema), "#" + where);
    node.text = show(schema);
    HALYN_TRY(fill(node, schema, where));
    return &node;
  }

  Result<const Node*, SchemaError> sub(const Json& schema, const std::string& where, std::string_view keyword) {
    return node_at(schema, where + "/" + escape_token(keyword));
  }

  Result<std::vector<const Node*>, SchemaError> sub_list(const Json& list, const std::string& where,
                                                         std::string_view keyword, bool may_be_empty) {
    if (!list.is_array() || (!may_be_empty && list.empty())) {
      return fail(SchemaErrc::invalid_keyword, keyword, "#" + where, "a non-empty array of schemas");
    }
    std::vector<const Node*> nodes;
    for (std::size_t i = 0; i < list.size(); ++i) {
      HALYN_ASSIGN_OR_RETURN(const Node* n, node_at(list[i], fmt::format("{}/{}/{}", where, keyword, i)));
      nodes.push_back(n);
    }
    return nodes;
  }

  Result<const Json*, SchemaError> number(const Json& schema, std::string_view keyword, const std::string& where,
                                          bool non_negative_integer) {
    auto it = schema.find(std::string(keyword));
    if (it == schema.end()) return nullptr;
    bool ok = non_negative_integer ? is_non_negative_integer(*it) : is_number(*it);
    if (!ok) {
      return fail(SchemaErrc::invalid_keyword, keyword, "#" + where,
                  non_negative_integer ? "a non-negative integer" : "a number");
    }
    return &*it;
  }

  Result<void, SchemaError> string_list(const Json& value, std::string_view keyword, const std::string& where,
                                        std::vector<std::string>& out, bool strict) {
    if (!value.is_array()) return fail(SchemaErrc::invalid_keyword, keyword, "#" + where, "an array of strings");
    for (const auto& e : value) {
      if (e.is_string()) {
        out.push_back(e.get<std::string>());
      } else if (strict) {
        return fail(SchemaErrc::invalid_keyword, keyword, "#" + where, "an array of strings");
      }
    }
    return {};
  }

  Result<Regex, SchemaError> regex(std::string_view pattern, const std::string& where) {
    auto compiled = Regex::compile(pattern);
    if (!compiled) return fail(SchemaErrc::invalid_pattern, show(Json(std::string(pattern))), "#" + where, compiled.error().message);
    return *std::move(compiled);
  }

  Result<void, SchemaError> fill(Node& node, const Json& schema, const std::string& where) {
    // Anchors first, so that references anywhere may name them.
    if (auto a = schema.find(at_least(Draft::draft2019_09) ? "$anchor" : (draft_ == Draft::draft4 ? "id" : "$id"));
        a != schema.end() && a->is_string()) {
      std::string_view text = a->get_ref<const std::string&>();
      if (at_least(Draft::draft2019_09)) {
        anchors_[std::string(text)] = &node;
      } else if (auto hash = text.find('#'); hash != std::string_view::npos && hash + 1 < text.size()) {
        anchors_[std::string(text.substr(hash + 1))] = &node;
      }
    }
    for (std::string_view defs : {"$defs", "definitions"}) {
      auto d = schema.find(std::string(defs));
      if (d == schema.end()) continue;
      if (!d->is_object()) return fail(SchemaErrc::invalid_keyword, defs, "#" + where, "an object of schemas");
      for (const auto& [name, def] : d->items()) {
        HALYN_TRY(node_at(def, fmt::format("{}/{}/{}", where, defs, escape_token(name))));
      }
    }

    bool ref_only = !at_least(Draft::draft2019_09) && schema.contains("$ref");
    std::vector<std::unique_ptr<Keyword>> last;
    for (const auto& [key, value] : schema.items()) {
      if (ref_only && key != "$ref") continue;
      HALYN_TRY(keyword(node, schema, key, value, where, last));
    }
    for (auto& k : last) node.keywords.push_back(std::move(k));
    return {};
  }

  Result<void, SchemaError> keyword(Node& node, const Json& schema, const std::string& key, const Json& value,
                                    const std::string& where, std::vector<std::unique_ptr<Keyword>>& last) {
    auto& kw = node.keywords;
    auto bad = [&](std::string_view what) { return fail(SchemaErrc::invalid_keyword, key, "#" + where, what); };

    if (key == "$ref" || (key == "$dynamicRef" && at_least(Draft::draft2020_12)) ||
        (key == "$recursiveRef" && draft_ == Draft::draft2019_09)) {
      if (!value.is_string()) return bad("a string");
      auto ref = std::make_unique<RefKeyword>();
      pending_.push_back({ref.get(), value.get<std::string>(), where});
      kw.push_back(std::move(ref));
    } else if (key == "type") {
      std::vector<std::string> names;
      if (value.is_string()) {
        names.push_back(value.get<std::string>());
      } else if (value.is_array()) {
        for (const auto& n : value) {
          if (!n.is_string()) return bad("a type name or an array of type names");
          names.push_back(n.get<std::string>());
        }
      } else {
        return bad("a type name or an array of type names");
      }
      for (const auto& n : names) {
        if (!is_type_name(n)) return bad("a type name or an array of type names");
      }
      kw.push_back(std::make_unique<TypeKeyword>(std::move(names), at_least(Draft::draft6)));
    } else if (key == "enum") {
      if (!value.is_array()) return bad("an array");
      kw.push_back(std::make_unique<EnumKeyword>(value));
    } else if (key == "const" && at_least(Draft::draft6)) {
      kw.push_back(std::make_unique<ConstKeyword>(value));
    } else if (key == "minimum" || key == "maximum") {
      HALYN_ASSIGN_OR_RETURN(const Json* limit, number(schema, key, where, false));
      bool exclusive = false;
      if (draft_ == Draft::draft4) {
        auto ex = schema.find(key == "minimum" ? "exclusiveMinimum" : "exclusiveMaximum");
        exclusive = ex != schema.end() && ex->is_boolean() && ex->get<bool>();
      }
      kw.push_back(std::make_unique<BoundKeyword>(*limit, key == "maximum", exclusive));
    } else if (key == "exclusiveMinimum" || key == "exclusiveMaximum") {
      if (draft_ == Draft::draft4) {
        if (!value.is_boolean()) return bad("a boolean");
      } else {
        HALYN_ASSIGN_OR_RETURN(const Json* limit, number(schema, key, where, false));
        kw.push_back(std::make_unique<BoundKeyword>(*limit, key == "exclusiveMaximum", true));
      }
    } else if (key == "multipleOf") {
      HALYN_ASSIGN_OR_RETURN(const Json* divisor, number(schema, key, where, false));
      if (compare_numbers(*divisor, Json(0)) <= 0) return bad("a number greater than 0");
      kw.push_back(std::make_unique<MultipleOfKeyword>(*divisor));
    } else if (key == "minLength" || key == "maxLength" || key == "minItems" || key == "maxItems" ||
               key == "minProperties" || key == "maxProperties") {
      HALYN_ASSIGN_OR_RETURN(const Json* limit, number(schema, key, where, true));
      auto of = key.ends_with("Length") ? SizeKeyword::Of::length
                : key.ends_with("Items") ? SizeKeyword::Of::items
                                         : SizeKeyword::Of::properties;
      kw.push_back(std::make_unique<SizeKeyword>(of, *limit, key.starts_with("max")));
    } else if (key == "uniqueItems") {
      if (!value.is_boolean()) return bad("a boolean");
      if (value.get<bool>()) kw.push_back(std::make_unique<UniqueItemsKeyword>());
    } else if (key == "pattern") {
      if (!value.is_string()) return bad("a string");
      HALYN_ASSIGN_OR_RETURN(Regex r, regex(value.get_ref<const std::string&>(), where + "/pattern"));
      kw.push_back(std::make_unique<PatternKeyword>(value.get<std::string>(), std::move(r)));
    } else if (key == "format") {
      if (!value.is_string()) return bad("a string");
      if (is_checked_format(value.get_ref<const std::string&>())) kw.push_back(std::make_unique<FormatKeyword>(value.get<std::string>()));
    } else if (key == "required") {
      std::vector<std::string> names;
      HALYN_TRY(string_list(value, key, where, names, false));
      kw.push_back(std::make_unique<RequiredKeyword>(std::move(names)));
    } else if (key == "properties" || key == "patternProperties" || key == "additionalProperties") {
      HALYN_TRY(properties(node, schema, key, where));
    } else if (key == "propertyNames" && at_least(Draft::draft6)) {
      auto k = std::make_unique<PropertyNamesKeyword>();
      HALYN_ASSIGN_OR_RETURN(k->sub, sub(value, where, key));
      kw.push_back(std::move(k));
    } else if (key == "allOf" || key == "anyOf" || key == "oneOf") {
      HALYN_ASSIGN_OR_RETURN(auto subs, sub_list(value, where, key, false));
      if (key == "allOf") {
        auto k = std::make_unique<AllOfKeyword>();
        k->subs = std::move(subs);
        kw.push_back(std::move(k));
      } else if (key == "anyOf") {
        auto k = std::make_unique<AnyOfKeyword>();
        k->subs = std::move(subs);
        kw.push_back(std::move(k));
      } else {
        auto k = std::make_unique<OneOfKeyword>();
        k->subs = std::move(subs);
        kw.push_back(std::move(k));
      }
    } else if (key == "not") {
      auto k = std::make_unique<NotKeyword>();
      HALYN_ASSIGN_OR_RETURN(k->sub, sub(value, where, key));
      kw.push_back(std::move(k));
    } else if (key == "if" && at_least(Draft::draft7)) {
      auto k = std::make_unique<IfKeyword>();
      HALYN_ASSIGN_OR_RETURN(k->condition, sub(value, where, key));
      for (std::string_view branch : {"then", "else"}) {
        auto b = schema.find(std::string(branch));
        if (b == schema.end()) continue;
        HALYN_ASSIGN_OR_RETURN(const Node* n, sub(*b, where, branch));
        (branch == "then" ? k->then_branch : k->else_branch) = n;
      }
      kw.push_back(std::move(k));
    } else if ((key == "dependencies" && !at_least(Draft::draft2019_09)) ||
               ((key == "dependentRequired" || key == "dependentSchemas") && at_least(Draft::draft2019_09))) {
      if (!value.is_object()) return bad("an object");
      std::vector<std::pair<std::string, std::vector<std::string>>> required;
      auto schemas = std::make_unique<DependentSchemasKeyword>();
      for (const auto& [property, dep] : value.items()) {
        if (dep.is_array() && key != "dependentSchemas") {
          std::vector<std::string> names;
          HALYN_TRY(string_list(dep, key, where, names, true));
          required.emplace_back(property, std::move(names));
        } else if (key != "dependentRequired") {
          HALYN_ASSIGN_OR_RETURN(const Node* n, node_at(dep, fmt::format("{}/{}/{}", where, key, escape_token(property))));
          schemas->deps.emplace_back(property, n);
        } else {
          return bad("an object of string arrays");
        }
      }
      if (!required.empty()) kw.push_back(std::make_unique<DependentRequiredKeyword>(std::move(required)));
      if (!schemas->deps.empty()) kw.push_back(std::move(schemas));
    } else if (key == "prefixItems" && at_least(Draft::draft2020_12)) {
      auto k = std::make_unique<ItemsKeyword>();
      HALYN_ASSIGN_OR_RETURN(k->positional, sub_list(value, where, key, false));
      kw.push_back(std::move(k));
    } else if (key == "items") {
      auto k = std::make_unique<ItemsKeyword>();
      if (value.is_array() && !at_least(Draft::draft2020_12)) {
        HALYN_ASSIGN_OR_RETURN(k->positional, sub_list(value, where, key, true));
      } else {
        HALYN_ASSIGN_OR_RETURN(k->rest, sub(value, where, key));
        if (at_least(Draft::draft2020_12)) {
          auto prefix = schema.find("prefixItems");
          if (prefix != schema.end() && prefix->is_array()) k->skip = prefix->size();
        }
      }
      kw.push_back(std::move(k));
    } else if (key == "additionalItems" && !at_least(Draft::draft2020_12)) {
      auto items = schema.find("items");
      HALYN_ASSIGN_OR_RETURN(const Node* rest, sub(value, where, key));
      if (items != schema.end() && items->is_array()) {
        auto k = std::make_unique<ItemsKeyword>();
        k->rest = rest;
        k->skip = items->size();
        kw.push_back(std::move(k));
      }
    } else if (key == "contains" && at_least(Draft::draft6)) {
      auto k = std::make_unique<ContainsKeyword>();
      HALYN_ASSIGN_OR_RETURN(k->sub, sub(value, where, key));
      if (at_least(Draft::draft2019_09)) {
        HALYN_ASSIGN_OR_RETURN(const Json* least, number(schema, "minContains", where, true));
        HALYN_ASSIGN_OR_RETURN(const Json* most, number(schema, "maxContains", where, true));
        if (least != nullptr) k->min_contains = least->get<std::uint64_t>();
        if (most != nullptr) k->max_contains = most->get<std::uint64_t>();
      }
      kw.push_back(std::move(k));
    } else if ((key == "unevaluatedProperties" || key == "unevaluatedItems") && at_least(Draft::draft2019_09)) {
      out_.annotate = true;
      if (key == "unevaluatedProperties") {
        auto k = std::make_unique<UnevaluatedPropertiesKeyword>();
        HALYN_ASSIGN_OR_RETURN(k->sub, sub(value, where, key));
        last.push_back(std::move(k));
      } else {
        auto k = std::make_unique<UnevaluatedItemsKeyword>();
        HALYN_ASSIGN_OR_RETURN(k->sub, sub(value, where, key));
        last.push_back(std::move(k));
      }
    }
    return {};
  }

  // Called once per keyword of the three; builds the shared tables on the
  // first call.
  Result<void, SchemaError> properties(Node& node, const Json& schema, const std::string& key, const std::string& where) {
    if (tables_for_ != &schema) {
      std::shared_ptr<const std::map<std::string, const Node*, std::less<>>> named_table;
      std::shared_ptr<const std::vector<PatternNode>> pattern_table;
      if (auto p = schema.find("properties"); p != schema.end()) {
        if (!p->is_object()) return fail(SchemaErrc::invalid_keyword, "properties", "#" + where, "an object of schemas");
        auto named = std::make_shared<std::map<std::string, const Node*, std::less<>>>();
        for (const auto& [name, s] : p->items()) {
          HALYN_ASSIGN_OR_RETURN((*named)[name], node_at(s, fmt::format("{}/properties/{}", where, escape_token(name))));
        }
        named_table = std::move(named);
      }
      if (auto p = schema.find("patternProperties"); p != schema.end()) {
        if (!p->is_object()) {
          return fail(SchemaErrc::invalid_keyword, "patternProperties", "#" + where, "an object of schemas");
        }
        auto patterns = std::make_shared<std::vector<PatternNode>>();
        for (const auto& [pattern, s] : p->items()) {
          std::string place = fmt::format("{}/patternProperties/{}", where, escape_token(pattern));
          HALYN_ASSIGN_OR_RETURN(Regex r, regex(pattern, place));
          HALYN_ASSIGN_OR_RETURN(const Node* n, node_at(s, place));
          patterns->push_back({std::move(r), n});
        }
        pattern_table = std::move(patterns);
      }
      // Nested schemas compiled above may have replaced the tables meanwhile.
      tables_for_ = &schema;
      named_ = std::move(named_table);
      patterns_ = std::move(pattern_table);
    }
    using Part = PropertiesKeyword::Part;
    auto named = named_;
    auto patterns = patterns_;
    if (key == "properties") {
      node.keywords.push_back(std::make_unique<PropertiesKeyword>(Part::properties, named, patterns, nullptr));
    } else if (key == "patternProperties") {
      node.keywords.push_back(std::make_unique<PropertiesKeyword>(Part::pattern_properties, named, patterns, nullptr));
    } else {
      HALYN_ASSIGN_OR_RETURN(const Node* extra, sub(schema.at(key), where, key));
      node.keywords.push_back(std::make_unique<PropertiesKeyword>(Part::additional, named, patterns, extra));
    }
    return {};
  }

  Result<const Node*, SchemaError> resolve(const std::string& ref, const std::string& where) {
    std::string_view rest = ref;
    if (!root_id_.empty() && rest.starts_with(root_id_)) rest.remove_prefix(root_id_.size());
    if (!rest.starts_with("#")) return fail(SchemaErrc::remote_reference, ref, "#" + where);
    std::string fragment = percent_decode(rest.substr(1));
    if (!fragment.empty() && fragment[0] != '/') {
      auto it = anchors_.find(fragment);
      if (it == anchors_.end()) return fail(SchemaErrc::unresolved_reference, ref, "#" + where);
      return it->second;
    }
    const Json* at = &out_.root;
    std::size_t i = 0;
    std::string pointer;
    while (i < fragment.size()) {
      std::size_t next = fragment.find('/', i + 1);
      if (next == std::string::npos) next = fragment.size();
      std::string token = unescape_token(std::string_view(fragment).substr(i + 1, next - i - 1));
      pointer.push_back('/');
      pointer += escape_token(token);
      if (at->is_object()) {
        auto it = at->find(token);
        if (it == at->end()) return fail(SchemaErrc::unresolved_reference, ref, "#" + where);
        at = &*it;
      } else if (at->is_array() && !token.empty() &&
                 token.find_first_not_of("0123456789") == std::string::npos && token.size() < 10 &&
                 std::stoul(token) < at->size()) {
        at = &(*at)[std::stoul(token)];
      } else {
        return fail(SchemaErrc::unresolved_reference, ref, "#" + where);
      }
      i = next;
    }
    return node_at(*at, pointer);
  }

  static std::string unescape_token(std::string_view token) {
    std::string out;
    for (std::size_t i = 0; i < token.size(); ++i) {
      if (token[i] == '~' && i + 1 < token.size() && (token[i + 1] == '0' || token[i + 1] == '1')) {
        out.push_back(token[i + 1] == '0' ? '~' : '/');
        ++i;
      } else {
        out.push_back(token[i]);
      }
    }
    return out;
  }

  static std::string percent_decode(std::string_view text) {
    std::string out;
    auto hex = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '%' && i + 2 < text.size() + 0 && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
        out.push_back(static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2])));
        i += 2;
      } else {
        out.push_back(text[i]);
      }
    }
    return out;
  }

  struct Pending {
    RefKeyword* ref;
    std::string text;
    std::string where;
  };

  CompiledSchema& out_;
  Draft draft_;
  std::string root_id_;
  std::map<const Json*, const Node*> compiled_;
  std::map<std::string, const Node*, std::less<>> anchors_;
  std::deque<Pending> pending_;
  const Json* tables_for_ = nullptr;
  std::shared_ptr<const std::map<std::string, const Node*, std::less<>>> named_;
  std::shared_ptr<const std::vector<PatternNode>> patterns_;
};

}  // namespace
}  // namespace detail

halyn_core::Result<JsonSchema, SchemaError> JsonSchema::compile(const Json& schema) {
  auto compiled = std::make_shared<detail::CompiledSchema>();
  compiled->root = schema;
  compiled->draft = detail::draft_named(schema);
  detail::Compiler compiler(*compiled);
  HALYN_TRY(compiler.run());
  return JsonSchema(std::move(compiled));
}

std::vector<SchemaViolation> JsonSchema::validate(const Json& instance) const {
  std::vector<SchemaViolation> out;
  detail::Scope s(&out, compiled_->annotate);
  detail::Annotations ann;
  compiled_->top->apply(instance, s, compiled_->annotate ? &ann : nullptr);
  return out;
}

bool JsonSchema::is_valid(const Json& instance) const {
  detail::Scope s(nullptr, compiled_->annotate);
  detail::Annotations ann;
  compiled_->top->apply(instance, s, compiled_->annotate ? &ann : nullptr);
  return !s.failed();
}

Draft JsonSchema::draft() const { return compiled_->draft; }

}  // namespace halyn_validator
