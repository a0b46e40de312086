#include "halyn/validator/json_schema.hpp"

#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/core/regex.hpp"
#include "halyn/core/text.hpp"

#include "schema_applicators.hpp"
#include "schema_assertions.hpp"
#include "schema_values.hpp"
#include "schema_walk.hpp"

namespace halyn_validator {
namespace detail {
namespace {

using halyn_core::fail;
using halyn_core::Result;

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

  // One keyword of a schema object, compiled by its family; a member that
  // is no keyword (of any draft, or of this one) adds nothing.
  Result<void, SchemaError> keyword(Node& node, const Json& schema, const std::string& key, const Json& value,
                                    const std::string& where, std::vector<std::unique_ptr<Keyword>>& last) {
    using Family = Result<void, SchemaError> (Compiler::*)(Node&, const Json&, const std::string&, const Json&,
                                                          const std::string&, std::vector<std::unique_ptr<Keyword>>&);
    static const std::unordered_map<std::string_view, Family> kFamilyOf = {
        {"$ref", &Compiler::reference_keyword},
        {"$dynamicRef", &Compiler::reference_keyword},
        {"$recursiveRef", &Compiler::reference_keyword},
        {"type", &Compiler::any_value_keyword},
        {"enum", &Compiler::any_value_keyword},
        {"const", &Compiler::any_value_keyword},
        {"minimum", &Compiler::number_keyword},
        {"maximum", &Compiler::number_keyword},
        {"exclusiveMinimum", &Compiler::number_keyword},
        {"exclusiveMaximum", &Compiler::number_keyword},
        {"multipleOf", &Compiler::number_keyword},
        {"minLength", &Compiler::size_keyword},
        {"maxLength", &Compiler::size_keyword},
        {"minItems", &Compiler::size_keyword},
        {"maxItems", &Compiler::size_keyword},
        {"minProperties", &Compiler::size_keyword},
        {"maxProperties", &Compiler::size_keyword},
        {"uniqueItems", &Compiler::size_keyword},
        {"required", &Compiler::size_keyword},
        {"pattern", &Compiler::text_keyword},
        {"format", &Compiler::text_keyword},
        {"allOf", &Compiler::combination_keyword},
        {"anyOf", &Compiler::combination_keyword},
        {"oneOf", &Compiler::combination_keyword},
        {"not", &Compiler::combination_keyword},
        {"if", &Compiler::combination_keyword},
        {"properties", &Compiler::object_keyword},
        {"patternProperties", &Compiler::object_keyword},
        {"additionalProperties", &Compiler::object_keyword},
        {"propertyNames", &Compiler::object_keyword},
        {"dependencies", &Compiler::object_keyword},
        {"dependentRequired", &Compiler::object_keyword},
        {"dependentSchemas", &Compiler::object_keyword},
        {"prefixItems", &Compiler::array_keyword},
        {"items", &Compiler::array_keyword},
        {"additionalItems", &Compiler::array_keyword},
        {"contains", &Compiler::array_keyword},
        {"unevaluatedProperties", &Compiler::unevaluated_keyword},
        {"unevaluatedItems", &Compiler::unevaluated_keyword},
    };
    const auto family = kFamilyOf.find(key);
    if (family == kFamilyOf.end()) return {};
    return (this->*family->second)(node, schema, key, value, where, last);
  }

  // The refusal of a keyword whose value is not `what`.
  static std::unexpected<SchemaError> invalid(const std::string& key, const std::string& where, std::string_view what) {
    return fail(SchemaErrc::invalid_keyword, key, "#" + where, what);
  }

  // "$ref", and the dynamic reference of the draft that has one.
  Result<void, SchemaError> reference_keyword(Node& node, const Json&, const std::string& key, const Json& value,
                                              const std::string& where, std::vector<std::unique_ptr<Keyword>>&) {
    if (!(key == "$ref" || (key == "$dynamicRef" && at_least(Draft::draft2020_12)) ||
          (key == "$recursiveRef" && draft_ == Draft::draft2019_09))) {
      return {};
    }
    if (!value.is_string()) return invalid(key, where, "a string");
    auto ref = std::make_unique<RefKeyword>();
    pending_.push_back({ref.get(), value.get<std::string>(), where});
    node.keywords.push_back(std::move(ref));
    return {};
  }

  // "type", "enum" and "const": assertions on an instance of any type.
  Result<void, SchemaError> any_value_keyword(Node& node, const Json&, const std::string& key, const Json& value,
                                              const std::string& where, std::vector<std::unique_ptr<Keyword>>&) {
    auto& kw = node.keywords;
    auto bad = [&](std::string_view what) { return invalid(key, where, what); };
    if (key == "type") {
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
    }
    return {};
  }

  // The bounds and "multipleOf" of a number.
  Result<void, SchemaError> number_keyword(Node& node, const Json& schema, const std::string& key, const Json& value,
                                           const std::string& where, std::vector<std::unique_ptr<Keyword>>&) {
    auto& kw = node.keywords;
    if (key == "minimum" || key == "maximum") {
      HALYN_ASSIGN_OR_RETURN(const Json* limit, number(schema, key, where, false));
      bool exclusive = false;
      if (draft_ == Draft::draft4) {
        auto ex = schema.find(key == "minimum" ? "exclusiveMinimum" : "exclusiveMaximum");
        exclusive = ex != schema.end() && ex->is_boolean() && ex->get<bool>();
      }
      kw.push_back(std::make_unique<BoundKeyword>(*limit, key == "maximum", exclusive));
    } else if (key == "exclusiveMinimum" || key == "exclusiveMaximum") {
      if (draft_ == Draft::draft4) {
        if (!value.is_boolean()) return invalid(key, where, "a boolean");
      } else {
        HALYN_ASSIGN_OR_RETURN(const Json* limit, number(schema, key, where, false));
        kw.push_back(std::make_unique<BoundKeyword>(*limit, key == "exclusiveMaximum", true));
      }
    } else if (key == "multipleOf") {
      HALYN_ASSIGN_OR_RETURN(const Json* divisor, number(schema, key, where, false));
      if (compare_numbers(*divisor, Json(0)) <= 0) return invalid(key, where, "a number greater than 0");
      kw.push_back(std::make_unique<MultipleOfKeyword>(*divisor));
    }
    return {};
  }

  // The size limits of a string, an array or an object, "uniqueItems" and
  // "required".
  Result<void, SchemaError> size_keyword(Node& node, const Json& schema, const std::string& key, const Json& value,
                                         const std::string& where, std::vector<std::unique_ptr<Keyword>>&) {
    auto& kw = node.keywords;
    if (key == "minLength" || key == "maxLength" || key == "minItems" || key == "maxItems" ||
        key == "minProperties" || key == "maxProperties") {
      HALYN_ASSIGN_OR_RETURN(const Json* limit, number(schema, key, where, true));
      auto of = key.ends_with("Length") ? SizeKeyword::Of::length
                : key.ends_with("Items") ? SizeKeyword::Of::items
                                         : SizeKeyword::Of::properties;
      kw.push_back(std::make_unique<SizeKeyword>(of, *limit, key.starts_with("max")));
    } else if (key == "uniqueItems") {
      if (!value.is_boolean()) return invalid(key, where, "a boolean");
      if (value.get<bool>()) kw.push_back(std::make_unique<UniqueItemsKeyword>());
    } else if (key == "required") {
      std::vector<std::string> names;
      HALYN_TRY(string_list(value, key, where, names, false));
      kw.push_back(std::make_unique<RequiredKeyword>(std::move(names)));
    }
    return {};
  }

  // "pattern" and "format": assertions on a string's text.
  Result<void, SchemaError> text_keyword(Node& node, const Json&, const std::string& key, const Json& value,
                                         const std::string& where, std::vector<std::unique_ptr<Keyword>>&) {
    auto& kw = node.keywords;
    if (key == "pattern") {
      if (!value.is_string()) return invalid(key, where, "a string");
      HALYN_ASSIGN_OR_RETURN(Regex r, regex(value.get_ref<const std::string&>(), where + "/pattern"));
      kw.push_back(std::make_unique<PatternKeyword>(value.get<std::string>(), std::move(r)));
    } else if (key == "format") {
      if (!value.is_string()) return invalid(key, where, "a string");
      if (is_checked_format(value.get_ref<const std::string&>())) kw.push_back(std::make_unique<FormatKeyword>(value.get<std::string>()));
    }
    return {};
  }

  // The applicators to the instance itself: "allOf", "anyOf", "oneOf", "not"
  // and "if" with its branches.
  Result<void, SchemaError> combination_keyword(Node& node, const Json& schema, const std::string& key,
                                                const Json& value, const std::string& where,
                                                std::vector<std::unique_ptr<Keyword>>&) {
    auto& kw = node.keywords;
    if (key == "allOf" || key == "anyOf" || key == "oneOf") {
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
    }
    return {};
  }

  // The applicators to an object's members and names, and the dependencies
  // between its members.
  Result<void, SchemaError> object_keyword(Node& node, const Json& schema, const std::string& key, const Json& value,
                                           const std::string& where, std::vector<std::unique_ptr<Keyword>>&) {
    auto& kw = node.keywords;
    auto bad = [&](std::string_view what) { return invalid(key, where, what); };
    if (key == "properties" || key == "patternProperties" || key == "additionalProperties") {
      HALYN_TRY(properties(node, schema, key, where));
    } else if (key == "propertyNames" && at_least(Draft::draft6)) {
      auto k = std::make_unique<PropertyNamesKeyword>();
      HALYN_ASSIGN_OR_RETURN(k->sub, sub(value, where, key));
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
    }
    return {};
  }

  // The applicators to an array's elements.
  Result<void, SchemaError> array_keyword(Node& node, const Json& schema, const std::string& key, const Json& value,
                                          const std::string& where, std::vector<std::unique_ptr<Keyword>>&) {
    auto& kw = node.keywords;
    if (key == "prefixItems" && at_least(Draft::draft2020_12)) {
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
    }
    return {};
  }

  // "unevaluatedProperties" and "unevaluatedItems", which go to `last`: they
  // read what the schema object's other keywords evaluated.
  Result<void, SchemaError> unevaluated_keyword(Node&, const Json&, const std::string& key, const Json& value,
                                                const std::string& where,
                                                std::vector<std::unique_ptr<Keyword>>& last) {
    if (!((key == "unevaluatedProperties" || key == "unevaluatedItems") && at_least(Draft::draft2019_09))) return {};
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
