// The daemon-to-client handlers a `DaemonClient` routes to, by method.
//
// Handlers get the params of the daemon's frame (JSON null when it had none).
// Request handlers run in tasks of their own and fail with the kinds of
// `ServerRequestErrc`; each task starts on the receive loop and runs there up
// to its first wait, so requests of one method are handed on in arrival order:
// a request handler must not block before it first waits. A notification
// handler runs on the receive loop and must only hand the value on (to a
// queue).
#pragma once

#include <functional>

#include <boost/asio/awaitable.hpp>
#include "halyn/core/json.hpp"

#include "halyn/core/error.hpp"
#include "halyn/daemon_client/error.hpp"

namespace halyn_daemon_client {

using Json = halyn_core::json::Json;
template <class T>
using Awaitable = boost::asio::awaitable<T>;

using RequestHandler = std::function<Awaitable<halyn_core::Result<Json, ServerRequestError>>(Json params)>;
using NotificationHandler = std::function<void(const Json& params)>;

}  // namespace halyn_daemon_client
