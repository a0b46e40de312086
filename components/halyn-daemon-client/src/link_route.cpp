#include <utility>

#include "link.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include "halyn/core/caller_executor.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/proto/daemon.hpp"
#include "halyn/proto/frame.hpp"
#include "reply_id.hpp"

namespace halyn_daemon_client::detail {
namespace {

namespace net = boost::asio;
namespace log = halyn_core::log;

// The JSON-RPC error the daemon gets for a failed request of its own.
halyn_proto::DaemonRpcError answer_for(const ServerRequestError& error) {
  switch (error.kind) {
    case ServerRequestErrc::no_handler: return {halyn_proto::kMethodNotFound, error.message, std::nullopt};
    case ServerRequestErrc::terminal: return {halyn_proto::kServerError, error.message, Json{{"terminal", true}}};
    case ServerRequestErrc::failed: break;
  }
  return {halyn_proto::kServerError, error.message, std::nullopt};
}

// Answers a daemon-to-client request; the receive loop does not wait for it,
// and a handler still at work does not keep the link (or its thread) alive.
net::awaitable<void> answer_request(std::shared_ptr<const RequestHandler> handler, Json id, Json params,
                                    std::weak_ptr<Link> link) {
  auto outcome = co_await (*handler)(std::move(params));
  auto reply = outcome ? halyn_proto::write_result_reply(id, *outcome)
                       : halyn_proto::write_error_reply(id, answer_for(outcome.error()));
  // A reply that cannot be written or sent is dropped: the daemon sees the
  // connection end, or nothing.
  auto live = link.lock();
  if (reply && live) live->send(std::move(*reply), nullptr);
}

template <class Handler>
std::shared_ptr<const Handler> find_handler(
    ClientShared& shared, const std::unordered_map<std::string, std::shared_ptr<const Handler>>& table,
    const std::string& method) {
  std::lock_guard lock(shared.handlers_mutex);
  auto it = table.find(method);
  return it == table.end() ? nullptr : it->second;
}

}  // namespace

Link::Link(std::shared_ptr<halyn_core::IoThread> thread)
    : thread_(std::move(thread)), executor_(thread_->executor()), calls_(std::make_shared<PendingCalls>(executor_)) {}

Link::~Link() { thread_->release(); }

void Link::route(ClientShared& shared, std::string text) {
  auto parsed = halyn_proto::parse_incoming_frame(text);
  if (!parsed) {
    // A reply whose id reads but whose body does not ends its call now
    // instead of leaving it to its read time-out.
    if (auto id = reply_id_of_unreadable(text)) {
      CallOutcome unreadable{CallOutcome::Kind::unreadable, {}, parsed.error().message};
      if (calls_->finish(*id, std::move(unreadable))) {
        log::warn(kLogTarget, "unreadable response failed its call", {{"id", *id}, {"error", parsed.error().message}});
        return;
      }
    }
    log::warn(kLogTarget, "parse incoming frame failed", {{"error", parsed.error().message}});
    return;
  }
  halyn_proto::IncomingFrame& frame = *parsed;

  if (!frame.method) {
    auto id = halyn_proto::response_id(frame);
    if (!id) {
      log::warn(kLogTarget, "response with non-numeric id; ignoring");
      return;
    }
    CallOutcome reply{CallOutcome::Kind::reply, halyn_proto::response_reply(frame), {}};
    if (!calls_->finish(*id, std::move(reply))) {
      log::debug(kLogTarget, "no pending request for response (likely timed out)", {{"id", *id}});
    }
    return;
  }

  const std::string& method = *frame.method;
  Json params = frame.params ? std::move(*frame.params) : Json();

  if (frame.id) {
    if (auto handler = find_handler(shared, shared.request_handlers, method)) {
      // Dispatched from the link's thread (which drives the runtime), the
      // task starts at once on this thread and runs up to its first wait
      // before the next frame is read: requests reach their handler in
      // arrival order. What it posts runs on the runtime's workers.
      auto answer = answer_request(std::move(handler), std::move(*frame.id), std::move(params), weak_from_this());
      net::co_spawn(halyn_core::dispatching_executor(halyn_core::runtime().executor()), std::move(answer),
                    net::detached);
      return;
    }
    auto refusal = halyn_core::make_error(ServerRequestErrc::no_handler, method);
    auto reply = halyn_proto::write_error_reply(*frame.id, answer_for(refusal));
    if (reply) send(std::move(*reply), nullptr);
    return;
  }

  if (method == "infer.progress") {
    // Restarts the idle timer of the call it names; nothing else.
    const Json* id = params.is_object() && params.contains("id") ? &params["id"] : nullptr;
    if (auto call = id ? halyn_proto::as_unsigned(*id) : std::nullopt) calls_->ping(*call);
    return;
  }

  auto handler = find_handler(shared, shared.notification_handlers, method);
  if (!handler) {
    log::debug(kLogTarget, "no notification handler registered; dropping", {{"method", method}});
    return;
  }
  // A failing handler must not end the loop: the next frame is still read.
  try {
    (*handler)(params);
  } catch (const std::exception& e) {
    log::error(kLogTarget, "notification handler panicked; recv loop continues",
               {{"method", method}, {"panic", e.what()}});
  } catch (...) {
    log::error(kLogTarget, "notification handler panicked; recv loop continues",
               {{"method", method}, {"panic", "<non-string panic payload>"}});
  }
}

void Link::end_receive(const std::string& url, std::string fault) {
  // Marked first: a waiter failed below may go on at once on this thread,
  // and its next call must open a new connection rather than find this one.
  finished_.store(true, std::memory_order_release);
  const std::size_t dropped = calls_->close(std::move(fault));
  if (dropped != 0) {
    log::warn(kLogTarget, "recv loop ended with pending requests; dropping waiters",
              {{"url", url}, {"count", dropped}});
  }
}

}  // namespace halyn_daemon_client::detail
