#include "halyn/ffi_common/models.hpp"

namespace halyn_ffi_common::models {
namespace {

// A receipt's "path" when it is text, else the whole receipt.
BridgeOutcome<std::string> path_or_receipt(BridgeOutcome<Json> call) {
  HALYN_CO_ASSIGN_OR_RETURN(Json result, co_await std::move(call));
  if (result.is_object()) {
    auto path = result.find("path");
    if (path != result.end() && path->is_string()) co_return path->get<std::string>();
  }
  co_return halyn_core::json::write(result);
}

}  // namespace

BridgeOutcome<std::string> pull_model(Client client, std::string name) {
  return path_or_receipt(
      send(std::move(client), "models.pull", Json{{"name", std::move(name)}}, Route::host_management));
}

}  // namespace halyn_ffi_common::models
