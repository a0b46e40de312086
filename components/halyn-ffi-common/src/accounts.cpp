#include "halyn/ffi_common/accounts.hpp"

#include "halyn/core/json_codec.hpp"

namespace halyn_ffi_common::accounts {

namespace {

BridgeError failure(const halyn_accounts::AccountError& error) {
  return BridgeError(BridgeErrc::runtime_error, halyn_core::json::write(err_json(error)));
}

}  // namespace

halyn_core::json::Json err_json(const halyn_accounts::AccountError& error) {
  halyn_core::json::Json object = halyn_core::json::Json::object();
  object["code"] = "backend";
  object["message"] = error.message;
  return object;
}

BridgeResult<halyn_core::json::Json> list() {
  auto listing = halyn_accounts::list();
  if (!listing) return std::unexpected(failure(listing.error()));
  return halyn_core::json::to_value(*listing);
}

BridgeResult<halyn_core::json::Json> open_settings() {
  if (auto opened = halyn_accounts::open_settings(); !opened) return std::unexpected(failure(opened.error()));
  halyn_core::json::Json object = halyn_core::json::Json::object();
  object["opened"] = true;
  return object;
}

}  // namespace halyn_ffi_common::accounts
