// The parameter check of a tool_call against its tool's JSON Schema: only
// "required" and the "type" of each declared property are examined.
#pragma once

#include <string>
#include <vector>

#include "halyn/core/json_codec.hpp"

namespace halyn_verify::detail {

// Missing required parameters first (in "required" order), then type
// mismatches. A schema that is not an object, or members of the wrong JSON
// type inside it, give no errors.
std::vector<std::string> parameter_schema_errors(const halyn_core::json::JsonMap& parameters,
                                                 const halyn_core::json::Json& schema);

}  // namespace halyn_verify::detail
