// A JSON Schema checker: compiles a schema once, then validates instances
// against it and reports every violation.
//
// `JsonSchema::compile` reads the draft from the schema's "$schema" member
// (2020-12, 2019-09, 7, 6 or 4; 2020-12 when absent or not recognised),
// checks the keywords it knows, compiles every "pattern" and
// "patternProperties" expression and resolves every "$ref" inside the
// schema; any problem is a compile error and nothing is validated.
// References resolve inside the one schema only: "#", "#/json/pointer" and
// "#name" anchors ("$anchor", or a fragment "$id" before 2019-09), optionally
// prefixed by the root's "$id". "$dynamicRef" and "$recursiveRef" resolve
// like "$ref". "format" asserts for "date", "email", "ipv4", "regex" and
// "uuid" only; content keywords assert nothing.
//
// `validate` walks the whole instance and returns all errors: per schema
// object in the byte order of its keywords, the unevaluated keywords last,
// errors of subschemas where their keyword stands. Each error carries its
// text and the JSON Pointer of the failing value inside the instance ("" for
// the instance itself). Texts embed values as compact JSON; they are stable
// and callers may show them but do not parse them.
//
// Thread-safety: a compiled schema is immutable; any number of threads may
// validate against one at once.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/core/json.hpp"

namespace halyn_validator {

using halyn_core::json::Json;

enum class SchemaErrc {
  not_a_schema,
  invalid_keyword,
  invalid_pattern,
  unresolved_reference,
  remote_reference,
};

constexpr std::string_view error_format(SchemaErrc e) {
  switch (e) {
    case SchemaErrc::not_a_schema: return "{} at '{}' is not a schema (an object or a boolean)";
    case SchemaErrc::invalid_keyword: return "\"{}\" at '{}' must be {}";
    case SchemaErrc::invalid_pattern: return "{} at '{}' is not a valid regular expression: {}";
    case SchemaErrc::unresolved_reference: return "reference \"{}\" at '{}' does not resolve";
    case SchemaErrc::remote_reference: return "reference \"{}\" at '{}' leaves the schema; only local references resolve";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(SchemaErrc) { return halyn_core::FailureClass::invalid_input; }

using SchemaError = halyn_core::Error<SchemaErrc>;

enum class Draft { draft4, draft6, draft7, draft2019_09, draft2020_12 };

struct SchemaViolation {
  std::string message;
  // JSON Pointer into the instance: "", "/count", "/items/0", "/a~1b".
  std::string path;
  friend bool operator==(const SchemaViolation&, const SchemaViolation&) = default;
};

namespace detail {
struct CompiledSchema;
}

class JsonSchema {
 public:
  // `schema` is copied; the compiled form owns everything it needs.
  static halyn_core::Result<JsonSchema, SchemaError> compile(const Json& schema);

  std::vector<SchemaViolation> validate(const Json& instance) const;
  // Stops at the first violation.
  bool is_valid(const Json& instance) const;

  Draft draft() const;

 private:
  explicit JsonSchema(std::shared_ptr<const detail::CompiledSchema> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<const detail::CompiledSchema> compiled_;
};

}  // namespace halyn_validator
