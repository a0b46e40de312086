// DaemonClient: the module's client of the local host daemon.
//
// A client keeps at most one WebSocket connection (JSON-RPC 2.0, one message
// per text frame). It connects lazily on the first call that needs it,
// authenticates with `session.auth`, negotiates the protocol with
// `server.handshake`, and only then lets requests through; a connection that
// ended is noticed and replaced by the next call. There is no background
// reconnection and a failed call is never re-sent.
//
// The daemon may also call the client: requests and notifications are routed
// to the handlers registered here, which outlive connections.
//
// Asynchronous operations are awaitables. A connection's socket work (its
// receive loop, writes and read time-outs) runs on a thread of its own, which
// ends with the connection and is waited for when the client is dropped; the
// daemon-to-client request tasks run on the process-wide runtime
// (halyn/core/runtime.hpp). Code outside the runtime drives them with
// `halyn_core::block_on(halyn_core::on_calling_thread(client->call(...)))`,
// which runs the call on the waiting thread and wakes it once, with the reply.
//
// Thread-safety: a client is shared through std::shared_ptr and every
// operation may be used from any thread and any number of coroutines at once;
// requests share the one connection and are told apart by id. The caller
// keeps the client alive while an operation of it is in progress.
#pragma once

#include <utility>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/error.hpp"
#include "halyn/daemon_client/error.hpp"
#include "halyn/daemon_client/handlers.hpp"
#include "halyn/daemon_client/scoped_consumer.hpp"

namespace halyn_core {
class IoThread;
}  // namespace halyn_core

namespace halyn_daemon_client {

namespace detail {
struct ClientShared;
class Link;
}  // namespace detail

// What a client connects to and how it presents itself.
struct ClientOptions {
  std::string url;
  // Presented at session.auth instead of the locally stored client token (as
  // the host token when `host_role` is on).
  std::optional<std::string> explicit_token;
  // Kept for host-management calls.
  std::optional<std::string> explicit_host_token;
  bool host_role = false;
  // Each must be granted by the handshake.
  std::vector<std::string> required_capabilities;
};

class DaemonClient {
 public:
  // Identity of a supervised agent client.
  struct AgentIdentity {
    std::string agent_id;
    std::string agent_token;
  };

  // A client of `halyn_proto::daemon_ws_url()` without credentials of
  // its own. Does not connect.
  static std::shared_ptr<DaemonClient> make();

  // The general constructor. Does not connect.
  static std::shared_ptr<DaemonClient> build(ClientOptions options);

  ~DaemonClient();
  DaemonClient(const DaemonClient&) = delete;
  DaemonClient& operator=(const DaemonClient&) = delete;

  // Makes this a supervised agent client. Only before the client is shared.
  void set_agent_identity(AgentIdentity identity) { agent_identity_ = std::move(identity); }

  // Makes this a scoped-consumer client: it authenticates with the
  // consumer's bounded credential and sends only the methods it admits. Only
  // before the client is shared.
  void set_scoped_consumer(ScopedConsumer consumer) { scoped_consumer_ = std::move(consumer); }
  const ScopedConsumer* scoped_consumer() const { return scoped_consumer_ ? &*scoped_consumer_ : nullptr; }

  const std::string& url() const { return url_; }
  const std::optional<std::string>& explicit_host_token() const { return explicit_host_token_; }
  bool host_role() const { return host_role_; }
  const std::optional<AgentIdentity>& agent_identity() const { return agent_identity_; }

  // Work context the daemon bound to this client's supervised identity, and the
  // "work_context" of the last accepted explicit-token or agent session.auth
  // (JSON null when the reply had none). Both are absent until then.
  std::optional<Json> authenticated_work_context() const;
  std::optional<Json> auth_reply_work_context() const;

  // Ensures a live, authenticated and negotiated connection.
  Awaitable<halyn_core::Result<void, LinkError>> connect();

  // One request and its reply. Fails with the daemon's answer or a failure of
  // the link: set-up, sending, the method's read time-out, or the end of the
  // connection (`channel_closed`).
  Awaitable<halyn_core::Result<Json, DaemonCallError>> call(std::string method, Json params);

  // One notification; no reply is expected.
  Awaitable<halyn_core::Result<void, LinkError>> notify(std::string method, Json params);

  // Drops the live connection (every call waiting on it fails) and waits for
  // its thread to end, so that the next call connects afresh. Handlers stay
  // registered.
  Awaitable<void> reset();

  // Handlers for daemon-to-client requests and notifications, by method. A
  // registration replaces the earlier handler of the same table.
  void register_handler(std::string method, RequestHandler handler);
  void register_notification_handler(std::string method, NotificationHandler handler);

 private:
  explicit DaemonClient(ClientOptions options);

  Awaitable<halyn_core::Result<std::shared_ptr<detail::Link>, LinkError>> ensure_connected();
  // Opens a link and authenticates it as this client's credential asks.
  Awaitable<halyn_core::Result<std::shared_ptr<detail::Link>, LinkError>> open_authenticated();
  // Aborts the live connection, failing its calls; answers its thread, which
  // ends once the connection's last work is done.
  std::shared_ptr<halyn_core::IoThread> teardown();
  halyn_core::Result<void, LinkError> pin_work_context(const Json& result);
  // Removes the waiter and idle-ping entry of request `id`, if present.
  void forget_request(std::uint64_t id);

  const std::string url_;
  const std::optional<std::string> explicit_token_;
  const std::optional<std::string> explicit_host_token_;
  const bool host_role_;
  const std::vector<std::string> required_capabilities_;
  std::optional<AgentIdentity> agent_identity_;
  std::optional<ScopedConsumer> scoped_consumer_;

  // Handler tables: shared with every receive loop.
  const std::shared_ptr<detail::ClientShared> shared_;
  // Starts past the ids of the set-up requests of every connection.
  std::atomic<std::uint64_t> next_id_;

  struct Connection;
  const std::unique_ptr<Connection> connection_;

  mutable std::mutex context_mutex_;
  std::optional<Json> authenticated_work_context_;
  std::optional<Json> auth_reply_work_context_;
};

}  // namespace halyn_daemon_client
