#include <utility>

#include "halyn/daemon_client/daemon_client.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <variant>

#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "async_mutex.hpp"
#include "call_slot.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/daemon_client/auth_token.hpp"
#include "halyn/daemon_client/handshake.hpp"
#include "halyn/daemon_client/settings.hpp"
#include "halyn/proto/daemon.hpp"
#include "halyn/proto/frame.hpp"
#include "halyn/proto/read_timeout.hpp"
#include "halyn/proto/text.hpp"
#include "consumer_auth.hpp"
#include "link.hpp"

namespace halyn_daemon_client {
namespace {

namespace net = boost::asio;
namespace log = halyn_core::log;
using detail::CallSlot;
using detail::Link;
using detail::LOG_TARGET;
using halyn_proto::DaemonCallError;

constexpr std::uint64_t AUTH_ID = 0;
constexpr std::uint64_t AUTH_RETRY_ID = 1;
constexpr std::uint64_t HANDSHAKE_ID = 2;
constexpr auto HANDSHAKE_DEADLINE = std::chrono::seconds(10);

std::unexpected<std::string> failure(const LinkError& error) { return std::unexpected(error.message); }

template <class... Args>
std::unexpected<std::string> failure(LinkErrc kind, Args&&... args) {
  return std::unexpected(halyn_core::make_error(kind, std::forward<Args>(args)...).message);
}

// The reply of a session.auth: accepted with its result, or rejected with the
// error's message.
struct Accepted {
  Json result;
};
struct Rejected {
  std::string message;
};
using AuthOutcome = std::variant<Accepted, Rejected>;

net::awaitable<std::expected<AuthOutcome, std::string>> send_auth(Link& link, const std::string& token,
                                                                  const std::optional<std::string>& agent_id,
                                                                  bool host_role, std::uint64_t id) {
  Json params = Json::object();
  if (agent_id) params["agent_id"] = *agent_id;
  if (host_role) {
    params["host_token"] = token;
  } else {
    if (auto ns = memory_namespace()) params["memory_namespace"] = *ns;
    params["token"] = token;
  }
  auto frame = halyn_proto::write_request(id, "session.auth", params);
  if (!frame) co_return failure(LinkErrc::auth_serialize, frame.error());
  if (auto ec = co_await link.write_raw(std::move(*frame))) co_return failure(LinkErrc::auth_send, ec.message());

  const auto limit = halyn_proto::read_timeout();
  const detail::Incoming reply = co_await link.read_one(limit);
  switch (reply.kind) {
    case detail::Incoming::Kind::timed_out:
      co_return failure(LinkErrc::auth_timeout, std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    // A close frame ends the socket: it is no acceptance.
    case detail::Incoming::Kind::closed: co_return failure(LinkErrc::auth_closed);
    case detail::Incoming::Kind::failed: co_return failure(LinkErrc::auth_recv, reply.error);
    case detail::Incoming::Kind::binary: co_return Accepted{Json()};
    case detail::Incoming::Kind::text: break;
  }
  auto parsed = halyn_proto::parse_incoming_frame(reply.text);
  if (!parsed) co_return Accepted{Json()};
  if (parsed->error) co_return Rejected{parsed->error->message};
  co_return Accepted{parsed->result.value_or(Json())};
}

bool has_value(const std::optional<std::string>& text) { return text && !text->empty(); }

// HALYN_AGENT_ID and HALYN_AGENT_TOKEN, when both are set, UTF-8 and not empty.
std::optional<DaemonClient::AgentIdentity> agent_identity_from_env() {
  auto id = halyn_proto::env_text("HALYN_AGENT_ID");
  auto token = halyn_proto::env_text("HALYN_AGENT_TOKEN");
  if (!has_value(id) || !has_value(token)) return std::nullopt;
  return DaemonClient::AgentIdentity{std::move(*id), std::move(*token)};
}

// The local client token, or none. A token file that exists but cannot be
// read is worth a warning: the connection goes on without session.auth.
std::optional<std::string> local_client_token() {
  auto token = auth_token::read_for_client();
  if (token) return std::move(*token);
  if (token.error().kind == TokenErrc::io) {
    log::warn(LOG_TARGET, "cannot read the daemon auth token; connecting without session.auth",
              {{"error", token.error().message}});
  }
  return std::nullopt;
}

// An error text of an untyped handler is a failure that may be retried.
net::awaitable<std::expected<Json, ServerRequestFailure>> run_untyped_handler(RequestHandler handler, Json params) {
  auto outcome = co_await handler(std::move(params));
  if (!outcome) co_return std::unexpected(ServerRequestFailure{std::move(outcome.error()), false});
  co_return std::move(*outcome);
}

void announce_version_skew(const std::string& notice, std::string_view server_version) {
  log::warn(LOG_TARGET, notice);
  if (std::getenv("HALYN_NO_VERSION_WARNING") != nullptr) return;
  // The version comes from the daemon: a terminal must not act on it.
  const std::string printed = version_skew_notice(strip_control_characters(server_version));
  fmt::print(stderr, "{}\n", printed);
  std::fflush(stderr);
}

}  // namespace

struct DaemonClient::Connection {
  detail::AsyncMutex mutex;
  std::shared_ptr<Link> live;  // under `mutex`
};

// Which credential session.auth presents, decided before connecting.
struct DaemonClient::Credential {
  enum class Source { explicit_token, agent, local };
  Source source;
  std::string token;
  std::optional<std::string> agent_id;
};

std::shared_ptr<DaemonClient> DaemonClient::make() {
  return build(halyn_proto::daemon::daemon_ws_url(), std::nullopt, std::nullopt, false, {});
}

std::shared_ptr<DaemonClient> DaemonClient::build(std::string url, std::optional<std::string> explicit_token,
                                                  std::optional<std::string> explicit_host_token, bool host_role,
                                                  std::vector<std::string> required_capabilities) {
  return std::shared_ptr<DaemonClient>(new DaemonClient(std::move(url), std::move(explicit_token),
                                                        std::move(explicit_host_token), host_role,
                                                        std::move(required_capabilities)));
}

DaemonClient::DaemonClient(std::string url, std::optional<std::string> explicit_token,
                           std::optional<std::string> explicit_host_token, bool host_role,
                           std::vector<std::string> required_capabilities)
    : url_(std::move(url)),
      explicit_token_(std::move(explicit_token)),
      explicit_host_token_(std::move(explicit_host_token)),
      host_role_(host_role),
      required_capabilities_(std::move(required_capabilities)),
      shared_(std::make_shared<detail::ClientShared>()),
      connection_(std::make_unique<Connection>()) {}

DaemonClient::~DaemonClient() {
  // Nobody else uses the client any more: its connection goes with it.
  if (connection_->live) connection_->live->abort();
}

std::optional<Json> DaemonClient::authenticated_work_context() const {
  std::lock_guard lock(context_mutex_);
  return authenticated_work_context_;
}

std::optional<Json> DaemonClient::auth_reply_work_context() const {
  std::lock_guard lock(context_mutex_);
  return auth_reply_work_context_;
}

std::expected<void, std::string> DaemonClient::pin_work_context(const Json& result) {
  const Json work_context = result.is_object() && result.contains("work_context") ? result["work_context"] : Json();
  std::lock_guard lock(context_mutex_);
  auth_reply_work_context_ = work_context;
  if (!agent_identity_) return {};
  const bool acknowledged = result.is_object() && result.value("ok", Json()) == Json(true) &&
                            result.value("agent_id", Json()) == Json(agent_identity_->agent_id);
  if (!acknowledged) return failure(LinkErrc::identity_not_acknowledged);
  if (authenticated_work_context_ && *authenticated_work_context_ != work_context) {
    return failure(LinkErrc::work_context_changed);
  }
  authenticated_work_context_ = work_context;
  return {};
}

void DaemonClient::teardown_locked() {
  if (auto live = std::exchange(connection_->live, nullptr)) live->abort();
  shared_->drop_pending();
}

net::awaitable<std::expected<std::shared_ptr<Link>, std::string>> DaemonClient::ensure_connected() {
  // An expired consumer is refused even while its connection is live.
  if (scoped_consumer_) {
    if (auto open = scoped_consumer_->check_expiry(); !open) co_return std::unexpected(std::move(open.error().message));
  }
  // Held to the end, across every wait: concurrent callers queue behind one
  // set-up and then find the connection live.
  auto guard = co_await connection_->mutex.lock();
  if (connection_->live) {
    if (!connection_->live->finished()) co_return connection_->live;
    connection_->live.reset();
  }

  std::optional<Credential> credential;
  if (scoped_consumer_) {
    // The consumer's own bounded credential, sent after the socket opens.
  } else if (explicit_token_) {
    credential = Credential{Credential::Source::explicit_token, *explicit_token_, std::nullopt};
  } else if (auto agent = agent_identity_ ? agent_identity_ : agent_identity_from_env()) {
    credential = Credential{Credential::Source::agent, agent->agent_token, agent->agent_id};
  } else if (auto token = local_client_token()) {
    credential = Credential{Credential::Source::local, std::move(*token), std::nullopt};
  }
  // A token (the consumer's bounded credential included) must not cross the
  // network in clear text.
  if (credential || scoped_consumer_) {
    auto target = halyn_proto::daemon::parse_ws_url(url_);
    if (target && !target->secure && !halyn_proto::daemon::is_loopback_ws_url(url_)) {
      co_return failure(LinkErrc::plaintext_token, url_);
    }
  }

  auto opened = co_await detail::open_link(url_);
  if (!opened) co_return failure(opened.error());
  std::shared_ptr<Link> link = std::move(*opened);

  if (scoped_consumer_) {
    auto acknowledged = co_await detail::send_consumer_auth(*link, *scoped_consumer_);
    if (!acknowledged) co_return std::unexpected(std::move(acknowledged.error().message));
    std::lock_guard lock(context_mutex_);
    authenticated_work_context_ = scoped_consumer_->context();
  }
  if (credential) {
    const bool host_role = credential->source == Credential::Source::explicit_token && host_role_;
    auto outcome = co_await send_auth(*link, credential->token, credential->agent_id, host_role, AUTH_ID);
    if (!outcome) co_return std::unexpected(std::move(outcome.error()));
    const auto* rejected = std::get_if<Rejected>(&*outcome);

    switch (credential->source) {
      case Credential::Source::explicit_token:
      case Credential::Source::agent:
        if (rejected) {
          if (credential->source == Credential::Source::explicit_token) {
            co_return failure(LinkErrc::explicit_token_rejected, rejected->message);
          }
          co_return failure(LinkErrc::agent_attach_rejected, *credential->agent_id, rejected->message);
        }
        if (auto pinned = pin_work_context(std::get<Accepted>(*outcome).result); !pinned) {
          co_return std::unexpected(std::move(pinned.error()));
        }
        break;
      case Credential::Source::local: {
        if (!rejected) break;
        std::string lowered = rejected->message;
        for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lowered.find("token mismatch") == std::string::npos) {
          co_return failure(LinkErrc::auth_rejected, rejected->message);
        }
        // The host application may have rotated the token since it was read.
        auto reread = auth_token::read_for_client();
        if (!reread) co_return failure(LinkErrc::token_reread_failed, reread.error().message);
        if (!*reread) co_return failure(LinkErrc::token_vanished);
        if (**reread == credential->token) co_return failure(LinkErrc::token_unchanged, rejected->message);
        auto retry = co_await send_auth(*link, **reread, std::nullopt, false, AUTH_RETRY_ID);
        if (!retry) co_return std::unexpected(std::move(retry.error()));
        if (const auto* again = std::get_if<Rejected>(&*retry)) {
          co_return failure(LinkErrc::rotation_rejected, again->message);
        }
        break;
      }
    }
  }

  auto handshake_slot = std::make_shared<CallSlot>(halyn_core::runtime().executor());
  {
    std::lock_guard lock(shared_->pending_mutex);
    shared_->pending.insert_or_assign(HANDSHAKE_ID, detail::ReplySender(handshake_slot));
  }
  auto frame = halyn_proto::write_request(HANDSHAKE_ID, "server.handshake", handshake_params(required_capabilities_));
  if (!frame) {
    forget_request(HANDSHAKE_ID);
    co_return failure(LinkErrc::handshake_serialize, frame.error());
  }
  if (auto ec = co_await link->write_raw(std::move(*frame))) {
    forget_request(HANDSHAKE_ID);
    co_return failure(LinkErrc::handshake_send, ec.message());
  }

  link->start(shared_, url_);
  connection_->live = link;

  const auto event =
      co_await handshake_slot->async_next(detail::deadline_after(HANDSHAKE_DEADLINE), net::use_awaitable);
  if (event == CallSlot::Event::timeout) {
    forget_request(HANDSHAKE_ID);
    teardown_locked();
    co_return failure(LinkErrc::handshake_timeout, HANDSHAKE_DEADLINE.count());
  }
  if (event != CallSlot::Event::reply) {
    teardown_locked();
    co_return failure(LinkErrc::handshake_closed);
  }
  const halyn_proto::Reply reply = handshake_slot->take_reply();
  auto checked = check_handshake_response(reply, required_capabilities_);
  if (!checked) {
    teardown_locked();
    co_return failure(checked.error());
  }
  if (*checked) {
    const Json& result = std::get<Json>(reply);
    announce_version_skew(**checked, result.at("server_version").get<std::string>());
  }
  co_return link;
}

net::awaitable<std::expected<void, std::string>> DaemonClient::connect() {
  auto link = co_await ensure_connected();
  if (!link) co_return std::unexpected(std::move(link.error()));
  co_return std::expected<void, std::string>();
}

net::awaitable<std::expected<Json, DaemonCallError>> DaemonClient::call_structured(std::string method, Json params) {
  auto transport = [](std::string text) { return std::unexpected(DaemonCallError::transport(std::move(text))); };
  if (scoped_consumer_) {
    if (auto admitted = scoped_consumer_->admit(method); !admitted) co_return transport(std::move(admitted.error().message));
  }
  auto link = co_await ensure_connected();
  if (!link) co_return transport(std::move(link.error()));

  const std::uint64_t id = next_id_.fetch_add(1, std::memory_order_relaxed);
  auto slot = std::make_shared<CallSlot>(halyn_core::runtime().executor());
  {
    std::lock_guard lock(shared_->pending_mutex);
    shared_->pending.insert_or_assign(id, detail::ReplySender(slot));
  }
  {
    std::lock_guard lock(shared_->pings_mutex);
    shared_->pings.insert_or_assign(id, detail::PingSender(slot));
  }
  // Whatever the outcome, neither map keeps an entry of a finished call.
  struct Forget {
    DaemonClient& client;
    std::uint64_t id;
    ~Forget() { client.forget_request(id); }
  } forget{*this, id};

  const std::optional<halyn_proto::ReadTimeout> limit = halyn_proto::client_read_timeout_for(method, params);
  auto frame = halyn_proto::write_request(id, method, params);
  if (!frame) co_return transport(halyn_core::make_error(LinkErrc::request_serialize, method, frame.error()).message);
  if (auto ec = co_await (*link)->send(std::move(*frame))) {
    forget_request(id);
    co_await reset();
    co_return transport(halyn_core::make_error(LinkErrc::request_send, method, ec.message()).message);
  }

  // Idle wait: each ping (or the end of the ping side) starts the limit afresh.
  CallSlot::Deadline deadline;
  if (limit) deadline = detail::deadline_after(*limit);
  for (;;) {
    switch (co_await slot->async_next(deadline, net::use_awaitable)) {
      case CallSlot::Event::reply: {
        halyn_proto::Reply reply = slot->take_reply();
        if (auto* error = std::get_if<halyn_proto::DaemonRpcError>(&reply)) {
          co_return std::unexpected(DaemonCallError::rpc(std::move(*error)));
        }
        co_return std::move(std::get<Json>(reply));
      }
      case CallSlot::Event::closed:
        co_return transport(halyn_core::make_error(LinkErrc::channel_closed, method).message);
      case CallSlot::Event::ping:
      case CallSlot::Event::pings_closed:
        if (limit) deadline = detail::deadline_after(*limit);
        break;
      case CallSlot::Event::timeout:
        co_return transport(halyn_core::make_error(LinkErrc::read_timeout, method,
                                                   std::chrono::duration_cast<std::chrono::seconds>(*limit).count())
                                .message);
    }
  }
}

net::awaitable<std::expected<Json, std::string>> DaemonClient::call(std::string method, Json params) {
  auto result = co_await call_structured(std::move(method), std::move(params));
  if (!result) co_return std::unexpected(result.error().display());
  co_return std::move(*result);
}

net::awaitable<std::expected<void, std::string>> DaemonClient::notify(std::string method, Json params) {
  if (scoped_consumer_) co_return std::unexpected(halyn_core::make_error(ConsumerErrc::notification_refused).message);
  auto link = co_await ensure_connected();
  if (!link) co_return std::unexpected(std::move(link.error()));
  auto frame = halyn_proto::write_notification(method, params);
  if (!frame) co_return failure(LinkErrc::notification_serialize, method, frame.error());
  if (auto ec = co_await (*link)->send(std::move(*frame))) {
    co_await reset();
    co_return failure(LinkErrc::notification_send, method, ec.message());
  }
  co_return std::expected<void, std::string>();
}

net::awaitable<void> DaemonClient::reset() {
  auto guard = co_await connection_->mutex.lock();
  teardown_locked();
}

void DaemonClient::forget_request(std::uint64_t id) {
  std::optional<detail::ReplySender> waiter;
  {
    std::lock_guard lock(shared_->pending_mutex);
    if (auto node = shared_->pending.extract(id)) waiter.emplace(std::move(node.mapped()));
  }
  waiter.reset();
  std::optional<detail::PingSender> pings;
  {
    std::lock_guard lock(shared_->pings_mutex);
    if (auto node = shared_->pings.extract(id)) pings.emplace(std::move(node.mapped()));
  }
}

void DaemonClient::register_handler(std::string method, RequestHandler handler) {
  register_typed_handler(std::move(method), [handler = std::move(handler)](Json params) {
    return run_untyped_handler(handler, std::move(params));
  });
}

void DaemonClient::register_typed_handler(std::string method, TypedRequestHandler handler) {
  auto stored = std::make_shared<const TypedRequestHandler>(std::move(handler));
  std::shared_ptr<const TypedRequestHandler> replaced;
  std::lock_guard lock(shared_->handlers_mutex);
  auto& slot = shared_->request_handlers[std::move(method)];
  replaced = std::exchange(slot, std::move(stored));
}

void DaemonClient::register_notification_handler(std::string method, NotificationHandler handler) {
  auto stored = std::make_shared<const NotificationHandler>(std::move(handler));
  std::shared_ptr<const NotificationHandler> replaced;
  std::lock_guard lock(shared_->handlers_mutex);
  auto& slot = shared_->notification_handlers[std::move(method)];
  replaced = std::exchange(slot, std::move(stored));
}

net::awaitable<std::expected<std::string, std::string>> call_json(std::shared_ptr<DaemonClient> client,
                                                                  std::string method, std::string params_json) {
  Json params;
  try {
    params = Json::parse(params_json);
  } catch (const Json::exception& e) {
    co_return failure(LinkErrc::invalid_params_json, method, e.what());
  }
  auto result = co_await client->call(method, std::move(params));
  if (!result) co_return std::unexpected(std::move(result.error()));
  try {
    co_return result->dump();
  } catch (const Json::exception& e) {
    co_return failure(LinkErrc::response_serialize, method, e.what());
  }
}

}  // namespace halyn_daemon_client
