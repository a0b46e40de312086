#include "halyn/daemon_client/proxy_frame.hpp"

#include "halyn/daemon_client/host_management.hpp"

namespace halyn_daemon_client {

ProxyError wrap_error(std::type_identity<ProxyErrc>, const DaemonCallError& e) {
  return halyn_core::make_error(ProxyErrc::call, e.display()).keep_class(e.failure_class());
}

namespace proxy {

Outcome<Json> whole(Client client, std::string method, Json params, Route route) {
  if (route == Route::host_management) {
    HALYN_CO_ASSIGN_OR_RETURN(Json result,
                              co_await call_host_management(std::move(client), std::move(method), std::move(params)));
    co_return result;
  }
  HALYN_CO_ASSIGN_OR_RETURN(Json result, co_await client->call(std::move(method), std::move(params)));
  co_return result;
}

Outcome<void> none(Client client, std::string method, Json params, Route route) {
  HALYN_CO_TRY(co_await whole(std::move(client), std::move(method), std::move(params), route));
  co_return halyn_core::Result<void, ProxyError>{};
}

Outcome<Json> member(Client client, std::string method, Json params, std::string key) {
  HALYN_CO_ASSIGN_OR_RETURN(Json result, co_await whole(std::move(client), std::move(method), std::move(params)));
  if (!result.is_object()) co_return Json::array();
  auto found = result.find(key);
  co_return found == result.end() ? Json::array() : std::move(*found);
}

}  // namespace proxy
}  // namespace halyn_daemon_client
