#include <utility>

#include "halyn/daemon_client/daemon_client.hpp"

#include <mutex>

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "halyn/core/async_mutex.hpp"
#include "halyn/core/log.hpp"
#include "call_slot.hpp"
#include "connection_setup.hpp"
#include "consumer_auth.hpp"
#include "halyn/proto/daemon.hpp"
#include "halyn/proto/frame.hpp"
#include "halyn/proto/read_timeout.hpp"
#include "link.hpp"

namespace halyn_daemon_client {
namespace {

namespace net = boost::asio;
using detail::CallOutcome;
using detail::CallSlot;
using detail::Link;
using halyn_core::fail;
using halyn_core::Result;

// How long a dropped client waits for its connection's thread: a handler
// that keeps the thread longer than this is left to end on its own.
constexpr std::chrono::milliseconds kThreadEndWait{2000};

}  // namespace

// Every call reads the live connection; only its set-up and its replacement
// hold `setup`. The slot has a plain mutex of its own, held only to copy or
// swap the pointer: the standard atomic shared pointer of this toolchain
// releases its inner lock after a load without release ordering, so nothing
// orders that load's read of the pointer before a concurrent replacement.
struct DaemonClient::Connection {
  std::shared_ptr<Link> load() const {
    std::lock_guard lock(mutex);
    return live;
  }
  std::shared_ptr<Link> exchange(std::shared_ptr<Link> next) {
    std::lock_guard lock(mutex);
    return std::exchange(live, std::move(next));
  }

  mutable std::mutex mutex;
  std::shared_ptr<Link> live;  // under `mutex`
  halyn_core::AsyncMutex setup;
};

std::shared_ptr<DaemonClient> DaemonClient::make() {
  return build(ClientOptions{.url = halyn_proto::daemon_ws_url()});
}

std::shared_ptr<DaemonClient> DaemonClient::build(ClientOptions options) {
  return std::shared_ptr<DaemonClient>(new DaemonClient(std::move(options)));
}

DaemonClient::DaemonClient(ClientOptions options)
    : url_(std::move(options.url)),
      explicit_token_(std::move(options.explicit_token)),
      explicit_host_token_(std::move(options.explicit_host_token)),
      host_role_(options.host_role),
      required_capabilities_(std::move(options.required_capabilities)),
      shared_(std::make_shared<detail::ClientShared>()),
      next_id_(detail::kFirstCallId),
      connection_(std::make_unique<Connection>()) {}

DaemonClient::~DaemonClient() {
  // Nobody else uses the client any more: its connection goes with it, and
  // the connection's thread ends once the link's last work is done.
  std::shared_ptr<halyn_core::IoThread> thread = teardown();
  if (thread && !thread->runs_here() && !thread->wait_ended(kThreadEndWait)) {
    halyn_core::log::warn(detail::kLogTarget, "the connection's thread is still busy; it ends on its own",
                          {{"url", url_}});
  }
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

std::shared_ptr<halyn_core::IoThread> DaemonClient::teardown() {
  std::shared_ptr<Link> live = connection_->exchange(nullptr);
  if (!live) return nullptr;
  std::shared_ptr<halyn_core::IoThread> thread = live->io_thread();
  live->abort();
  return thread;
}

net::awaitable<Result<std::shared_ptr<Link>, LinkError>> DaemonClient::ensure_connected() {
  // An expired consumer is refused even while its connection is live.
  if (scoped_consumer_) HALYN_CO_TRY(scoped_consumer_->check_expiry());
  if (auto live = connection_->load(); live && live->usable()) co_return live;

  // Held to the end, across every wait: concurrent callers queue behind one
  // set-up and then find the connection live.
  auto guard = co_await connection_->setup.lock();
  if (auto live = connection_->load(); live && live->usable()) co_return live;
  teardown();
  HALYN_CO_ASSIGN_OR_RETURN(std::shared_ptr<Link> link, co_await open_authenticated());
  auto negotiated = co_await detail::negotiate(*link, shared_, url_, required_capabilities_);
  if (!negotiated) {
    link->abort();
    co_return std::unexpected(std::move(negotiated.error()));
  }
  connection_->exchange(link);
  co_return link;
}

net::awaitable<Result<std::shared_ptr<Link>, LinkError>> DaemonClient::open_authenticated() {
  std::optional<detail::Credential> credential;
  // A scoped consumer presents its own bounded credential instead.
  if (!scoped_consumer_) credential = detail::choose_credential(explicit_token_, agent_identity_);
  // A token must not cross the network in clear text.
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
    HALYN_CO_ASSIGN_OR_RETURN(const std::optional<Json> accepted,
                              co_await detail::authenticate(*link, *credential, host_role_));
    if (accepted) HALYN_CO_TRY(pin_work_context(*accepted));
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
  const std::optional<halyn_proto::ReadTimeout> limit = halyn_proto::client_read_timeout_for(method, params);
  auto frame = halyn_proto::write_request(id, method, params);
  if (!frame) co_return fail(LinkErrc::request_serialize, method, frame.error().message);

  auto slot = std::make_shared<CallSlot>();
  std::optional<std::chrono::nanoseconds> idle_limit;
  if (limit) idle_limit = std::chrono::duration_cast<std::chrono::nanoseconds>(*limit);
  // A connection that ended meanwhile has closed its table: the call fails
  // as if it had been in flight.
  if (!link->calls().add(id, slot, idle_limit)) co_return fail(LinkErrc::channel_closed, method);
  link->send(std::move(*frame), [slot](boost::system::error_code ec) {
    if (ec) slot->finish(CallOutcome{CallOutcome::Kind::send_failed, {}, ec.message()});
  });

  co_await slot->async_wait(net::use_awaitable);
  CallOutcome outcome = slot->take();
  switch (outcome.kind) {
    case CallOutcome::Kind::reply:
      if (auto* error = std::get_if<halyn_proto::DaemonRpcError>(&outcome.reply)) {
        co_return std::unexpected(DaemonCallError::rpc(std::move(*error)));
      }
      co_return std::move(std::get<Json>(outcome.reply));
    case CallOutcome::Kind::closed:
      if (outcome.detail.empty()) co_return fail(LinkErrc::channel_closed, method);
      co_return fail(LinkErrc::channel_broken, method, outcome.detail);
    case CallOutcome::Kind::send_failed:
      link->calls().forget(id);
      // The reset waits for the connection to end: this call lets go of it.
      link.reset();
      co_await reset();
      co_return fail(LinkErrc::request_send, method, outcome.detail);
    case CallOutcome::Kind::unreadable: co_return fail(LinkErrc::reply_unreadable, method, outcome.detail);
    case CallOutcome::Kind::timed_out: break;
  }
  co_return fail(LinkErrc::read_timeout, method, std::chrono::duration_cast<std::chrono::seconds>(*limit).count());
}

net::awaitable<Result<void, LinkError>> DaemonClient::notify(std::string method, Json params) {
  if (scoped_consumer_) co_return std::unexpected(LinkError(halyn_core::make_error(ConsumerErrc::notification_refused)));
  HALYN_CO_ASSIGN_OR_RETURN(std::shared_ptr<Link> link, co_await ensure_connected());
  auto frame = halyn_proto::write_notification(method, params);
  if (!frame) co_return fail(LinkErrc::notification_serialize, method, frame.error().message);
  boost::system::error_code ec;
  co_await link->async_send(std::move(*frame), net::redirect_error(net::use_awaitable, ec));
  link.reset();
  if (ec) {
    co_await reset();
    co_return fail(LinkErrc::notification_send, method, ec.message());
  }
  co_return Result<void, LinkError>();
}

net::awaitable<void> DaemonClient::reset() {
  auto guard = co_await connection_->setup.lock();
  std::shared_ptr<halyn_core::IoThread> thread = teardown();
  if (!thread) co_return;
  // The connection's thread ends with it; waited for off the runtime's own
  // threads, which its last work may need.
  auto wait_ended = [thread] { thread->wait_ended(kThreadEndWait); };
  co_await halyn_core::run_blocking(std::move(wait_ended));
}

void DaemonClient::forget_request(std::uint64_t id) {
  if (auto live = connection_->load()) live->calls().forget(id);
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

}  // namespace halyn_daemon_client
