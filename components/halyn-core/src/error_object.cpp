#include "halyn/core/error_object.hpp"

namespace halyn_core {

std::string ErrorObject::to_json_text() const {
  // halyn_core::json::Json keeps object members sorted by name, which is the order
  // these objects are written in.
  halyn_core::json::Json object{{"code", code}, {"message", message}};
  if (backend) object["backend"] = *backend;
  if (context) object["context"] = *context;
  return object.dump(-1, ' ', false, halyn_core::json::Json::error_handler_t::replace);
}

}  // namespace halyn_core
