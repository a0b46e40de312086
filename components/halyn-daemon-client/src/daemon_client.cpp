#include <utility>

#include "halyn/daemon_client/daemon_client.hpp"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <variant>

#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "halyn/core/async_mutex.hpp"
#include "call_slot.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/daemon_client/auth_token.hpp"
#include "halyn/daemon_client/handshake.hpp"
#include "halyn/daemon_client/settings.hpp"
#include "halyn/proto/daemon.hpp"
#include "halyn/proto/frame.hpp"
#include "halyn/proto/read_timeout.hpp"
#include "halyn/core/env.hpp"
#include "consumer_auth.hpp"
#include "link.hpp"

namespace halyn_daemon_client {
namespace {

namespace net = boost::asio;
namespace log = halyn_core::log;
using detail::CallSlot;
using detail::Link;
using detail::LOG_TARGET;

constexpr std::uint64_t AUTH_ID = 0;
constexpr std::uint64_t AUTH_RETRY_ID = 1;
constexpr std::uint64_t HANDSHAKE_ID = 2;
constexpr auto HANDSHAKE_DEADLINE = std::chrono::seconds(10);

using halyn_core::fail;
using halyn_core::Result;

// The reply of a session.auth: accepted with its result, or rejected with the
// error's message.
struct Accepted {
  Json result;
};
struct Rejected {
  std::string message;
};
using AuthOutcome = std::variant<Accepted, Rejected>;

net::awaitable<Result<AuthOutcome, LinkError>> send_auth(Link& link, const std::string& token,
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
  if (!frame) co_return fail(LinkErrc::auth_serialize, frame.error().message);
  if (auto ec = co_await link.write_raw(std::move(*frame))) co_return fail(LinkErrc::auth_send, ec.message());

  const auto limit = halyn_proto::read_timeout();
  const detail::Incoming reply = co_await link.read_one(limit);
  switch (reply.kind) {
    case detail::Incoming::Kind::timed_out:
      co_return fail(LinkErrc::auth_timeout, std::chrono::duration_cast<std::chrono::seconds>(limit).count());
    // A close frame ends the socket: it is no acceptance.
    case detail::Incoming::Kind::closed: co_return fail(LinkErrc::auth_closed);
    case detail::Incoming::Kind::failed: co_return fail(LinkErrc::auth_recv, reply.error);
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
  auto id = halyn_core::env_text("HALYN_AGENT_ID");
  auto token = halyn_core::env_text("HALYN_AGENT_TOKEN");
  if (!has_value(id) || !has_value(token)) return std::nullopt;
  return DaemonClient::AgentIdentity{std::move(*id), std::move(*token)};
}

// The local client token, or none. A token file that exists but cannot be
// read is worth a warning: the connection goes on without session.auth.
std::optional<std::string> local_client_token() {
  auto token = read_client_token();
  if (token) return std::move(*token);
  if (token.error().kind == TokenErrc::io) {
    log::warn(LOG_TARGET, "cannot read the daemon auth token; connecting without session.auth",
              {{"error", token.error().message}});
  }
  return std::nullopt;
}

void announce_version_skew(const std::string& notice, std::string_view server_version) {
  log::warn(LOG_TARGET, notice);
  if (halyn_core::env_is_set("HALYN_NO_VERSION_WARNING")) return;
  // The version comes from the daemon: a terminal must not act on it.
  const std::string printed = version_skew_notice(strip_control_characters(server_version));
  fmt::print(stderr, "{}\n", printed);
  std::fflush(stderr);
}

}  // namespace

struct DaemonClient::Connection {
  halyn_core::AsyncMutex mutex;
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
  return build(halyn_proto::daemon_ws_url(), std::nullopt, std::nullopt, false, {});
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

Result<void, LinkError> DaemonClient::pin_work_context(const Json& result) {
  const Json work_context = result.is_object() && result.contains("work_context") ? result["work_context"] : Json();
  std::lock_guard lock(context_mutex_);
  auth_reply_work_context_ = work_context;
  if (!agent_identity_) return {};
  const bool acknowledged = result.is_object() && result.value("ok", Json()) == Json(true) &&
                            result.value("agent_id", Json()) == Json(agent_identity_->agent_id);
  if (!acknowledged) return fail(LinkErrc::identity_not_acknowledged);
  if (authenticated_work_context_ && *authenticated_work_context_ != work_context) {
    return fail(LinkErrc::work_context_changed);
  }
  authenticated_work_context_ = work_context;
  return {};
}

void DaemonClient::teardown_locked() {
  if (auto live = std::exchange(connection_->live, nullptr)) live->abort();
  shared_->drop_pending();
}

net::awaitable<Result<std::shared_ptr<Link>, LinkError>> DaemonClient::ensure_connected() {
  // An expired consumer is refused even while its connection is live.
  if (scoped_consumer_) HALYN_CO_TRY(scoped_consumer_->check_expiry());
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
    auto target = halyn_proto::parse_ws_url(url_);
    if (target && !target->secure && !halyn_proto::is_loopback_ws_url(url_)) {
      co_return fail(LinkErrc::plaintext_token, url_);
    }
  }

  HALYN_CO_ASSIGN_OR_RETURN(std::shared_ptr<Link> link, co_await detail::open_link(url_));

  if (scoped_consumer_) {
    HALYN_CO_TRY(co_await detail::send_consumer_auth(*link, *scoped_consumer_));
    std::lock_guard lock(context_mutex_);
    authenticated_work_context_ = scoped_consumer_->context();
  }
  if (credential) {
    const bool host_role = credential->source == Credential::Source::explicit_token && host_role_;
    HALYN_CO_ASSIGN_OR_RETURN(const AuthOutcome outcome,
                              co_await send_auth(*link, credential->token, credential->agent_id, host_role, AUTH_ID));
    const auto* rejected = std::get_if<Rejected>(&outcome);

    switch (credential->source) {
      case Credential::Source::explicit_token:
      case Credential::Source::agent:
        if (rejected) {
          if (credential->source == Credential::Source::explicit_token) {
            co_return fail(LinkErrc::explicit_token_rejected, rejected->message);
          }
          co_return fail(LinkErrc::agent_attach_rejected, *credential->agent_id, rejected->message);
        }
        HALYN_CO_TRY(pin_work_context(std::get<Accepted>(outcome).result));
        break;
      case Credential::Source::local: {
        if (!rejected) break;
        std::string lowered = rejected->message;
        for (char& c : lowered) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (lowered.find("token mismatch") == std::string::npos) {
          co_return fail(LinkErrc::auth_rejected, rejected->message);
        }
        // The host application may have rotated the token since it was read.
        auto reread = read_client_token();
        if (!reread) co_return fail(LinkErrc::token_reread_failed, reread.error().message);
        if (!*reread) co_return fail(LinkErrc::token_vanished);
        if (**reread == credential->token) co_return fail(LinkErrc::token_unchanged, rejected->message);
        HALYN_CO_ASSIGN_OR_RETURN(const AuthOutcome retry,
                                  co_await send_auth(*link, **reread, std::nullopt, false, AUTH_RETRY_ID));
        if (const auto* again = std::get_if<Rejected>(&retry)) {
          co_return fail(LinkErrc::rotation_rejected, again->message);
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
    co_return fail(LinkErrc::handshake_serialize, frame.error().message);
  }
  if (auto ec = co_await link->write_raw(std::move(*frame))) {
    forget_request(HANDSHAKE_ID);
    co_return fail(LinkErrc::handshake_send, ec.message());
  }

  link->start(shared_, url_);
  connection_->live = link;

  const auto event =
      co_await handshake_slot->async_next(detail::deadline_after(HANDSHAKE_DEADLINE), net::use_awaitable);
  if (event == CallSlot::Event::timeout) {
    forget_request(HANDSHAKE_ID);
    teardown_locked();
    co_return fail(LinkErrc::handshake_timeout, HANDSHAKE_DEADLINE.count());
  }
  if (event != CallSlot::Event::reply) {
    teardown_locked();
    co_return fail(LinkErrc::handshake_closed);
  }
  const halyn_proto::Reply reply = handshake_slot->take_reply();
  auto checked = check_handshake_response(reply, required_capabilities_);
  if (!checked) {
    teardown_locked();
    co_return std::unexpected(std::move(checked.error()));
  }
  if (*checked) {
    const Json& result = std::get<Json>(reply);
    announce_version_skew(**checked, result.at("server_version").get<std::string>());
  }
  co_return link;
}

net::awaitable<Result<void, LinkError>> DaemonClient::connect() {
  HALYN_CO_TRY(co_await ensure_connected());
  co_return Result<void, LinkError>();
}

net::awaitable<Result<Json, DaemonCallError>> DaemonClient::call(std::string method, Json params) {
  if (scoped_consumer_) HALYN_CO_TRY(scoped_consumer_->admit(method));
  HALYN_CO_ASSIGN_OR_RETURN(std::shared_ptr<Link> link, co_await ensure_connected());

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
  if (!frame) co_return fail(LinkErrc::request_serialize, method, frame.error().message);
  if (auto ec = co_await link->send(std::move(*frame))) {
    forget_request(id);
    co_await reset();
    co_return fail(LinkErrc::request_send, method, ec.message());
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
        co_return fail(LinkErrc::channel_closed, method);
      case CallSlot::Event::ping:
      case CallSlot::Event::pings_closed:
        if (limit) deadline = detail::deadline_after(*limit);
        break;
      case CallSlot::Event::timeout:
        co_return fail(LinkErrc::read_timeout, method,
                       std::chrono::duration_cast<std::chrono::seconds>(*limit).count());
    }
  }
}

net::awaitable<Result<void, LinkError>> DaemonClient::notify(std::string method, Json params) {
  if (scoped_consumer_) co_return std::unexpected(LinkError(halyn_core::make_error(ConsumerErrc::notification_refused)));
  HALYN_CO_ASSIGN_OR_RETURN(std::shared_ptr<Link> link, co_await ensure_connected());
  auto frame = halyn_proto::write_notification(method, params);
  if (!frame) co_return fail(LinkErrc::notification_serialize, method, frame.error().message);
  if (auto ec = co_await link->send(std::move(*frame))) {
    co_await reset();
    co_return fail(LinkErrc::notification_send, method, ec.message());
  }
  co_return Result<void, LinkError>();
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
  auto stored = std::make_shared<const RequestHandler>(std::move(handler));
  std::shared_ptr<const RequestHandler> replaced;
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

net::awaitable<Result<std::string, DaemonCallError>> call_json(std::shared_ptr<DaemonClient> client,
                                                               std::string method, std::string params_json) {
  Json params;
  try {
    params = Json::parse(params_json);
  } catch (const Json::exception& e) {
    co_return fail(LinkErrc::invalid_params_json, method, e.what());
  }
  HALYN_CO_ASSIGN_OR_RETURN(Json result, co_await client->call(method, std::move(params)));
  try {
    co_return result.dump();
  } catch (const Json::exception& e) {
    co_return fail(LinkErrc::response_serialize, method, e.what());
  }
}

}  // namespace halyn_daemon_client
