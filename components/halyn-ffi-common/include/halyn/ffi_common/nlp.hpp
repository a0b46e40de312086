// The language bridges behind nlp_tokenize, nlp_identify_language and
// nlp_extract_entities: halyn-nlp's answers as compact JSON objects with
// their keys in ascending order, each with "backend" "apple".
//
// A failure is a RuntimeError with the NlpError's display text. Synchronous
// and pure; any thread.
#pragma once

#include <string>
#include <string_view>

#include "halyn/core/json.hpp"
#include "halyn/ffi_common/bridge_error.hpp"
#include "halyn/nlp/apple.hpp"
#include "halyn/nlp/error.hpp"

namespace halyn_ffi_common {

BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_nlp::NlpError& e);

}  // namespace halyn_ffi_common

namespace halyn_ffi_common::nlp {

// {"backend":"apple","tokens":[...]}.
BridgeResult<std::string> tokenize_words(std::string_view text);
// {"backend":"apple","language":"en"}, the language null when none is named.
BridgeResult<std::string> identify_language(std::string_view text);
// {"backend":"apple","entities":[...]}, in the order found.
BridgeResult<std::string> extract_named_entities(std::string_view text);

// {"byte_range":[start,end],"kind":"place_name","text":"Paris"}.
halyn_core::json::Json entity_json(const halyn_nlp::apple::NamedEntity& entity);

}  // namespace halyn_ffi_common::nlp
