#include "halyn/daemon_client/secret_broker.hpp"

#include <exception>
#include <future>
#include <thread>

#include "halyn/core/runtime.hpp"
#include "halyn/core/thread.hpp"
#include "halyn/daemon_client/daemon_client.hpp"

namespace halyn_daemon_client {

struct SecretReadRequest {
  std::optional<std::string> service;  // none: the default service
  std::string key;
  bool operator_read = false;
  std::promise<SecretRead> reply;  // capacity one; dropped unanswered when the broker stops
};

namespace {

using json = halyn_core::json::Json;
using RequestPtr = std::shared_ptr<SecretReadRequest>;
using BrokerStart = halyn_core::Result<BlockingDaemonSecretReader, halyn_core::Error<SecretBrokerErrc>>;

template <class... Args>
std::string text_of(SecretBrokerErrc kind, Args&&... args) {
  return halyn_core::make_error(kind, std::forward<Args>(args)...).message;
}

json secret_get_params(const std::string& service, std::string_view key, bool operator_read) {
  json params = json::object();
  params["key"] = key;
  if (service != kDefaultSecretService) params["service"] = service;
  // Always sent, so the daemon never has to guess which broker is asking.
  params["operator_broker"] = operator_read;
  return params;
}

// Sorts the outcome of one "secret.get" for the caller.
SecretRead sort_outcome(const halyn_core::Result<json, DaemonCallError>& outcome, const std::string& service,
                        const std::string& key, bool operator_read) {
  if (outcome) {
    if (outcome->is_object()) {
      auto value = outcome->find("value");
      if (value != outcome->end() && value->is_string()) return value->get<std::string>();
    }
    return std::unexpected(SecretBrokerReadError::failed(text_of(SecretBrokerErrc::malformed_success)));
  }
  if (const LinkError* link = outcome.error().link_error()) {
    // Only an operator read treats a refusal by the daemon as final.
    if (operator_read && transport_proves_daemon_refusal(link->kind)) {
      return std::unexpected(SecretBrokerReadError::failed(link->message));
    }
    return std::unexpected(SecretBrokerReadError::unavailable(link->message));
  }
  const halyn_proto::DaemonRpcError* answer = outcome.error().rpc_error();
  // The daemon reports a missing secret as a JSON object in the error message.
  json detail = json::parse(answer->message, nullptr, /*allow_exceptions=*/false);
  if (detail.is_object()) {
    auto code = detail.find("code");
    if (code != detail.end() && code->is_string() && code->get<std::string>() == "not_found") {
      return std::unexpected(SecretBrokerReadError::not_found(service, key));
    }
  }
  return std::unexpected(SecretBrokerReadError::failed(answer->message));
}

using SecretCall = BlockingDaemonSecretReader::SecretCall;
using SecretShutdown = BlockingDaemonSecretReader::SecretShutdown;

// One request at a time: the next is taken only once the current one is answered.
boost::asio::awaitable<void> serve_requests(halyn_core::Receiver<RequestPtr> requests, SecretCall call,
                                            SecretShutdown shutdown) {
  while (std::optional<RequestPtr> next = co_await requests.receive()) {
    SecretReadRequest& request = **next;
    const std::string service = request.service.value_or(std::string(kDefaultSecretService));
    SecretRead answer;
    try {
      auto outcome = co_await call(secret_get_params(service, request.key, request.operator_read));
      answer = sort_outcome(outcome, service, request.key, request.operator_read);
    } catch (const std::exception& e) {
      answer = std::unexpected(SecretBrokerReadError::unavailable(e.what()));
    }
    // A caller that stopped waiting has dropped its end; the answer then goes nowhere.
    request.reply.set_value(std::move(answer));
  }
  if (shutdown) co_await shutdown();
}

// Without a runtime of its own the broker can only refuse, until the queue closes.
void refuse_every_request(halyn_core::Receiver<RequestPtr> requests, const std::string& reason) {
  const std::string text = text_of(SecretBrokerErrc::runtime_start, reason);
  try {
    while (std::optional<RequestPtr> next = halyn_core::block_on(requests.receive())) {
      (*next)->reply.set_value(std::unexpected(SecretBrokerReadError::unavailable(text)));
    }
  } catch (const std::exception&) {
    // Not even a blocking receive: dropping the queue tells every caller the worker is gone.
  }
}

// The requests are served on the process runtime, not on a context of the
// broker's own: a runtime thread that wakes a call of the broker is still
// inside that context's wake-up when the broker can already see the answer,
// so a context the broker ends with its thread would be torn down under it.
void broker_main(halyn_core::Receiver<RequestPtr> requests, SecretCall call, SecretShutdown shutdown) {
  if (auto started = halyn_core::start_runtime(); !started) {
    refuse_every_request(std::move(requests), started.error().message);
    return;
  }
  try {
    halyn_core::block_on(serve_requests(std::move(requests), std::move(call), std::move(shutdown)));
  } catch (const std::exception&) {
    // Only the reset at the end can throw: every request was answered by then.
  }
}

}  // namespace

SecretBrokerReadError SecretBrokerReadError::not_found(std::string service, std::string key) {
  SecretBrokerReadError error = halyn_core::make_error(SecretReadErrc::not_found, key, service);
  error.service = std::move(service);
  error.key = std::move(key);
  return error;
}

SecretBrokerReadError SecretBrokerReadError::unavailable(std::string message) {
  return halyn_core::make_error(SecretReadErrc::unavailable, message);
}

SecretBrokerReadError SecretBrokerReadError::failed(std::string message) {
  return halyn_core::make_error(SecretReadErrc::failed, message);
}

bool transport_proves_daemon_refusal(LinkErrc kind) { return is_daemon_refusal(kind); }

BrokerStart BlockingDaemonSecretReader::start(SecretCall call, SecretShutdown shutdown) {
  auto [sender, receiver] = halyn_core::make_channel<RequestPtr>();
  auto broker = halyn_core::spawn_named_thread(
      "halyn-secret-broker", [receiver = std::move(receiver), call = std::move(call),
                              shutdown = std::move(shutdown)]() mutable {
        broker_main(std::move(receiver), std::move(call), std::move(shutdown));
      });
  if (!broker) return halyn_core::fail(SecretBrokerErrc::worker_start, broker.error().message);
  // It ends once every sender is gone and the last request is answered.
  broker->detach();
  return BlockingDaemonSecretReader(std::move(sender));
}

BrokerStart BlockingDaemonSecretReader::create(std::shared_ptr<DaemonClient> client) {
  auto call = [client](json params) { return client->call("secret.get", std::move(params)); };
  // The connection ends with the broker, not with the last copy of the client.
  auto shutdown = [client]() { return client->reset(); };
  return start(std::move(call), std::move(shutdown));
}

SecretRead BlockingDaemonSecretReader::get(const std::optional<std::string>& service, std::string_view key) const {
  return request(service, key, /*operator_read=*/false, Wait::unbounded);
}

SecretRead BlockingDaemonSecretReader::get_for_operator(const std::optional<std::string>& service,
                                                        std::string_view key) const {
  return request(service, key, /*operator_read=*/true, Wait::operator_deadline);
}

SecretRead BlockingDaemonSecretReader::request(const std::optional<std::string>& service, std::string_view key,
                                               bool operator_read, Wait wait) const {
  auto request = std::make_shared<SecretReadRequest>(SecretReadRequest{service, std::string(key), operator_read, {}});
  std::future<SecretRead> reply = request->reply.get_future();
  if (!requests_.send(std::move(request))) {
    return std::unexpected(SecretBrokerReadError::unavailable(text_of(SecretBrokerErrc::worker_not_running)));
  }
  if (wait == Wait::operator_deadline) {
    if (reply.wait_for(kOperatorReadWait) == std::future_status::timeout) {
      return std::unexpected(SecretBrokerReadError::unavailable(
          text_of(SecretBrokerErrc::no_answer_in_time, kOperatorReadWait.count(), "timed out waiting on channel")));
    }
  }
  try {
    return reply.get();
  } catch (const std::future_error&) {
    // The broker dropped the request without answering it.
    if (wait == Wait::operator_deadline) {
      return std::unexpected(SecretBrokerReadError::unavailable(text_of(
          SecretBrokerErrc::no_answer_in_time, kOperatorReadWait.count(), "channel is empty and sending half is closed")));
    }
    return std::unexpected(SecretBrokerReadError::unavailable(text_of(SecretBrokerErrc::stopped_before_replying)));
  }
}

}  // namespace halyn_daemon_client
