#include "halyn/ffi_common/nlp.hpp"

#include <utility>

#include "halyn/core/json_codec.hpp"

namespace halyn_ffi_common {

BridgeError wrap_error(std::type_identity<BridgeErrc>, const halyn_nlp::NlpError& e) {
  return BridgeError(BridgeErrc::runtime_error, e.message);
}

}  // namespace halyn_ffi_common

namespace halyn_ffi_common::nlp {

namespace {

using halyn_core::json::Json;

std::string answer(const char* key, Json value) {
  Json object = Json::object();
  object["backend"] = "apple";
  object[key] = std::move(value);
  return halyn_core::json::write(object);
}

}  // namespace

BridgeResult<std::string> tokenize_words(std::string_view text) {
  HALYN_ASSIGN_OR_RETURN(auto tokens, halyn_nlp::apple::tokenize_words(text));
  Json list = Json::array();
  for (auto& token : tokens) list.push_back(std::move(token));
  return answer("tokens", std::move(list));
}

BridgeResult<std::string> identify_language(std::string_view text) {
  HALYN_ASSIGN_OR_RETURN(auto language, halyn_nlp::apple::identify_language(text));
  return answer("language", language ? Json(std::move(*language)) : Json(nullptr));
}

BridgeResult<std::string> extract_named_entities(std::string_view text) {
  HALYN_ASSIGN_OR_RETURN(auto entities, halyn_nlp::apple::extract_named_entities(text));
  Json list = Json::array();
  for (const auto& entity : entities) list.push_back(entity_json(entity));
  return answer("entities", std::move(list));
}

Json entity_json(const halyn_nlp::apple::NamedEntity& entity) {
  Json object = Json::object();
  object["byte_range"] = Json::array({entity.byte_range.start, entity.byte_range.end});
  object["kind"] = std::string(halyn_nlp::apple::entity_kind_name(entity.kind));
  object["text"] = entity.text;
  return object;
}

}  // namespace halyn_ffi_common::nlp
