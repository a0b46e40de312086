// The assertion keywords: each checks the instance itself and applies no
// subschema.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "schema_values.hpp"
#include "schema_walk.hpp"

namespace halyn_validator::detail {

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

}  // namespace halyn_validator::detail
