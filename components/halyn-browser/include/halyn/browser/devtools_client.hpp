// Our DevTools client over the browser's debugging pipe: commands go to the
// browser's descriptor 3, answers and events come back on its descriptor 4,
// one JSON message per NUL-terminated frame. No TCP port is ever opened, so
// no other local process can drive the browser.
//
// Commands carry increasing ids; a command to a page carries the session id
// of its flattened target session (Target.attachToTarget with flatten).
// `pump` reads the pipe for the life of the connection: each answer reaches
// the command waiting for its id, each event the receivers subscribed to its
// method and session, and frames that are not JSON objects are dropped. Once
// the pipe ends (or the pump is cancelled) the client is closed: waiting and
// later commands fail with `closed`.
//
// Every command sent is counted. A client opened with `record` also keeps
// each one (method, parameters, session), so tests assert the exact traffic;
// without it nothing sent is held, which a long session would otherwise
// accumulate. Cookie values, header values and storage items travel in the
// parameters and are never logged.
//
// Thread-safety: `send`, `subscribe` and the readers of the record may be
// called from any task at once; `pump` runs once, in the task that owns it.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>

#include "halyn/core/async_mutex.hpp"
#include "halyn/core/channel.hpp"
#include "halyn/core/error.hpp"
#include "halyn/core/fs.hpp"
#include "halyn/core/json.hpp"

namespace halyn_browser {

enum class DevToolsErrc {
  // The browser's own error message.
  command,
  timed_out,
  closed,
  write,
};

constexpr std::string_view error_format(DevToolsErrc e) {
  switch (e) {
    case DevToolsErrc::command: return "{}";
    case DevToolsErrc::timed_out: return "Request timed out.";
    case DevToolsErrc::closed: return "the DevTools connection is closed";
    case DevToolsErrc::write: return "writing to the DevTools pipe failed: {}";
  }
  return "";
}

constexpr halyn_core::FailureClass failure_class(DevToolsErrc e) {
  using halyn_core::FailureClass;
  switch (e) {
    case DevToolsErrc::command: return FailureClass::internal;
    case DevToolsErrc::timed_out: return FailureClass::deadline_exceeded;
    case DevToolsErrc::closed:
    case DevToolsErrc::write: return FailureClass::unavailable;
  }
  return FailureClass::internal;
}

using DevToolsError = halyn_core::Error<DevToolsErrc>;
using Json = halyn_core::json::Json;

// How long a command waits for its answer unless told otherwise.
inline constexpr std::chrono::seconds kCommandTimeout{30};

struct SentCommand {
  std::string method;
  Json params;
  // Empty for a command to the browser itself.
  std::string session_id;
};

class DevToolsClient {
 public:
  // Takes this process's ends of the pipe: `commands` is written (the
  // browser reads it as descriptor 3), `replies` read (its descriptor 4).
  // Both are made non-blocking here.
  static std::shared_ptr<DevToolsClient> open(halyn_core::UniqueFd commands, halyn_core::UniqueFd replies,
                                              boost::asio::any_io_executor executor, bool record = false);

  ~DevToolsClient();
  DevToolsClient(const DevToolsClient&) = delete;
  DevToolsClient& operator=(const DevToolsClient&) = delete;

  // Sends `method` with `params` (an object) and waits up to `limit` for its
  // answer's result; the browser's error message fails with `command`.
  boost::asio::awaitable<halyn_core::Result<Json, DevToolsError>> send(std::string method, Json params = Json::object(),
                                                                       std::string session_id = {},
                                                                       std::chrono::nanoseconds limit = kCommandTimeout);

  // Reads the pipe until it ends; see above. Call it once, keeping the
  // client alive while it runs.
  static boost::asio::awaitable<void> pump(std::shared_ptr<DevToolsClient> client);

  // Every later event `method` of `session_id` (empty: the browser's own),
  // its whole message. Dropping the receiver ends the subscription.
  halyn_core::Receiver<Json> subscribe(std::string method, std::string session_id);

  // The commands sent so far, in order (none unless recorded); their number.
  std::vector<SentCommand> sent() const;
  std::size_t sent_count() const;

  bool closed() const;

 private:
  using Answer = halyn_core::Result<Json, DevToolsError>;
  struct Subscription {
    std::string method;
    std::string session_id;
    halyn_core::Sender<Json> sender;
  };

  DevToolsClient(halyn_core::UniqueFd commands, halyn_core::UniqueFd replies, boost::asio::any_io_executor executor,
                 bool record);
  boost::asio::awaitable<halyn_core::Result<void, DevToolsError>> write_frame(std::string frame);
  void dispatch(std::string_view frame);
  void close_all();

  boost::asio::posix::stream_descriptor commands_;
  boost::asio::posix::stream_descriptor replies_;
  halyn_core::AsyncMutex writing_;

  mutable std::mutex mutex_;
  bool closed_ = false;
  std::uint64_t last_id_ = 0;
  std::map<std::uint64_t, halyn_core::Sender<Answer>> waiting_;
  std::vector<Subscription> subscriptions_;
  const bool record_;
  std::size_t sent_count_ = 0;
  std::vector<SentCommand> sent_;
};

}  // namespace halyn_browser
