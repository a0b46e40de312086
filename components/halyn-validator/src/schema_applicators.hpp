// The applicator keywords: each applies subschemas to the instance or to its
// members or elements, and the "unevaluated" ones read what the others
// evaluated.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "schema_values.hpp"
#include "schema_walk.hpp"

namespace halyn_validator::detail {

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

}  // namespace halyn_validator::detail
