// Synchronous secret reads served by the local daemon ("secret.get").
//
// Secret lookups are synchronous, yet for a supervised agent and for operator
// reads the secret lives with the daemon. A `BlockingDaemonSecretReader`
// owns one detached thread, "halyn-secret-broker", that serves the requests
// one by one on the process-wide runtime with a daemon client.
// A caller queues a request and blocks its own thread until the answer comes
// back; it never enters an asynchronous runtime. Requests are answered one at
// a time, in the order they were queued.
//
// Failures are sorted for the caller: `not_found` (the daemon has no such
// secret), `unavailable` (broker or daemon not reachable: another source may
// be tried) and `failed` (the daemon was reached and refused or answered
// badly: do not fall back).
//
// Secret values are never logged.
//
// Thread-safety: any number of threads may call `get` and `get_for_operator`
// on one reader, and copies of it, at once. The thread ends once every copy
// has been destroyed and the request in hand is answered.
#pragma once

#include <utility>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>
#include "halyn/core/json.hpp"

#include "halyn/core/channel.hpp"
#include "halyn/core/error.hpp"
#include "halyn/daemon_client/error.hpp"

namespace halyn_daemon_client {

class DaemonClient;

// One queued read: what to fetch and where the answer goes (opaque).
struct SecretReadRequest;

enum class SecretBrokerErrc {
  worker_start,
  runtime_start,
  worker_not_running,
  stopped_before_replying,
  no_answer_in_time,
  malformed_success,
};

constexpr std::string_view error_format(SecretBrokerErrc e) {
  switch (e) {
    case SecretBrokerErrc::worker_start: return "start daemon secret broker worker: {}";
    case SecretBrokerErrc::runtime_start: return "start daemon secret broker runtime: {}";
    case SecretBrokerErrc::worker_not_running: return "daemon secret broker worker is not running";
    case SecretBrokerErrc::stopped_before_replying: return "daemon secret broker worker stopped before replying";
    case SecretBrokerErrc::no_answer_in_time: return "daemon secret broker did not answer within {}ms: {}";
    case SecretBrokerErrc::malformed_success: return "daemon secret.get returned a malformed success response";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(SecretBrokerErrc e) {
  switch (e) {
    case SecretBrokerErrc::worker_not_running:
    case SecretBrokerErrc::stopped_before_replying: return halyn_core::FailureClass::unavailable;
    case SecretBrokerErrc::no_answer_in_time: return halyn_core::FailureClass::deadline_exceeded;
    case SecretBrokerErrc::worker_start:
    case SecretBrokerErrc::runtime_start:
    case SecretBrokerErrc::malformed_success: return halyn_core::FailureClass::internal;
  }
  return halyn_core::FailureClass::internal;
}

// The default secret-store service, left out of the request params.
inline constexpr std::string_view kDefaultSecretService = "halyn";

// How long an operator read waits for its answer.
inline constexpr std::chrono::milliseconds kOperatorReadWait{2000};

// How a read fails, as the header says: the caller branches on the kind.
enum class SecretReadErrc { not_found, unavailable, failed };

constexpr std::string_view error_format(SecretReadErrc e) {
  switch (e) {
    case SecretReadErrc::not_found: return "secret `{}` not found in service `{}`";
    case SecretReadErrc::unavailable: return "{}";
    case SecretReadErrc::failed: return "{}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(SecretReadErrc e) {
  switch (e) {
    case SecretReadErrc::not_found: return halyn_core::FailureClass::not_found;
    case SecretReadErrc::unavailable: return halyn_core::FailureClass::unavailable;
    case SecretReadErrc::failed: return halyn_core::FailureClass::internal;
  }
  return halyn_core::FailureClass::internal;
}

struct SecretBrokerReadError : halyn_core::Error<SecretReadErrc> {
  using Kind = SecretReadErrc;

  std::string service;  // not_found: the service asked, "halyn" when none was given
  std::string key;      // not_found

  SecretBrokerReadError() = default;
  SecretBrokerReadError(halyn_core::Error<SecretReadErrc> error) : halyn_core::Error<SecretReadErrc>(std::move(error)) {}

  static SecretBrokerReadError not_found(std::string service, std::string key);
  // `message` says what went wrong, in the words of the failed step.
  static SecretBrokerReadError unavailable(std::string message);
  static SecretBrokerReadError failed(std::string message);

  friend bool operator==(const SecretBrokerReadError&, const SecretBrokerReadError&) = default;
};

using SecretRead = halyn_core::Result<std::string, SecretBrokerReadError>;

// True for the link failures by which the daemon itself refused the
// connection (authentication or handshake), as opposed to being absent.
bool transport_proves_daemon_refusal(LinkErrc kind);

class BlockingDaemonSecretReader {
 public:
  // One "secret.get" call as the broker performs it.
  using SecretCall =
      std::function<boost::asio::awaitable<halyn_core::Result<halyn_core::json::Json, DaemonCallError>>(halyn_core::json::Json params)>;
  // Run once the last reader is gone, before the broker thread ends (closes
  // what the calls opened).
  using SecretShutdown = std::function<boost::asio::awaitable<void>()>;

  // Starts the broker thread with `client`, which connects at the first
  // request and is used only by the broker from then on.
  static halyn_core::Result<BlockingDaemonSecretReader, halyn_core::Error<SecretBrokerErrc>> create(
      std::shared_ptr<DaemonClient> client);

  // The same with the call given directly (what `create` builds from a client).
  static halyn_core::Result<BlockingDaemonSecretReader, halyn_core::Error<SecretBrokerErrc>> start(
      SecretCall call, SecretShutdown shutdown = {});

  // A normal read: waits for the answer without a deadline of its own.
  SecretRead get(const std::optional<std::string>& service, std::string_view key) const;

  // An operator read: waits at most kOperatorReadWait. A request not
  // answered by then still reaches the daemon later; its answer is dropped.
  SecretRead get_for_operator(const std::optional<std::string>& service, std::string_view key) const;

 private:
  enum class Wait { unbounded, operator_deadline };

  explicit BlockingDaemonSecretReader(halyn_core::Sender<std::shared_ptr<SecretReadRequest>> requests)
      : requests_(std::move(requests)) {}

  SecretRead request(const std::optional<std::string>& service, std::string_view key, bool operator_read,
                     Wait wait) const;

  // Sending does not change the reader, only the queue it shares with the broker.
  mutable halyn_core::Sender<std::shared_ptr<SecretReadRequest>> requests_;
};

}  // namespace halyn_daemon_client
