#include "halyn/browser/devtools_client.hpp"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "halyn/core/first_of.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/process.hpp"

namespace halyn_browser {

namespace asio = boost::asio;
using halyn_core::Result;

namespace {

constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr std::size_t kReadChunk = 256 * 1024;

void make_non_blocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

// The text of an error member: its message, else the whole member.
std::string error_text(const Json& error) {
  if (error.is_object()) {
    auto message = error.find("message");
    if (message != error.end() && message->is_string()) return message->get<std::string>();
  }
  return halyn_core::json::write(error);
}

}  // namespace

DevToolsClient::DevToolsClient(halyn_core::UniqueFd commands, halyn_core::UniqueFd replies,
                               asio::any_io_executor executor, bool record)
    : commands_(executor), replies_(executor), record_(record) {
  make_non_blocking(commands.get());
  make_non_blocking(replies.get());
  commands_.assign(commands.release());
  replies_.assign(replies.release());
}

DevToolsClient::~DevToolsClient() = default;

std::shared_ptr<DevToolsClient> DevToolsClient::open(halyn_core::UniqueFd commands, halyn_core::UniqueFd replies,
                                                     asio::any_io_executor executor, bool record) {
  return std::shared_ptr<DevToolsClient>(
      new DevToolsClient(std::move(commands), std::move(replies), std::move(executor), record));
}

asio::awaitable<Result<void, DevToolsError>> DevToolsClient::write_frame(std::string frame) {
  auto hold = co_await writing_.lock();
  std::string_view left = frame;
  while (!left.empty()) {
    const long wrote = halyn_core::write_to_child_pipe(commands_.native_handle(), left);
    if (wrote == -EAGAIN) {
      auto [error] = co_await commands_.async_wait(asio::posix::stream_descriptor::wait_write, kTuple);
      if (error) co_return halyn_core::fail(DevToolsErrc::write, error.message());
      continue;
    }
    if (wrote < 0) co_return halyn_core::fail(DevToolsErrc::write, std::strerror(static_cast<int>(-wrote)));
    left.remove_prefix(static_cast<std::size_t>(wrote));
  }
  co_return Result<void, DevToolsError>();
}

asio::awaitable<Result<Json, DevToolsError>> DevToolsClient::send(std::string method, Json params,
                                                                  std::string session_id,
                                                                  std::chrono::nanoseconds limit) {
  auto [sender, receiver] = halyn_core::make_channel<Answer>();
  Json message = Json::object();
  std::uint64_t id = 0;
  {
    std::lock_guard lock(mutex_);
    if (closed_) co_return halyn_core::fail(DevToolsErrc::closed);
    id = ++last_id_;
    waiting_.emplace(id, std::move(sender));
    ++sent_count_;
    if (record_) sent_.push_back(SentCommand{method, params, session_id});
  }
  // However this call ends (answered, timed out, cancelled), its id stops
  // waiting.
  struct Forget {
    DevToolsClient* client;
    std::uint64_t id;
    ~Forget() {
      std::lock_guard lock(client->mutex_);
      client->waiting_.erase(id);
    }
  } forget{this, id};
  message["id"] = id;
  message["method"] = std::move(method);
  message["params"] = std::move(params);
  if (!session_id.empty()) message["sessionId"] = std::move(session_id);
  std::string frame = halyn_core::json::write(message);
  frame.push_back('\0');
  HALYN_CO_TRY(co_await write_frame(std::move(frame)));
  auto answer = co_await halyn_core::within(limit, receiver.receive());
  if (!answer) co_return halyn_core::fail(DevToolsErrc::timed_out);
  if (!*answer) co_return halyn_core::fail(DevToolsErrc::closed);
  co_return std::move(**answer);
}

void DevToolsClient::dispatch(std::string_view frame) {
  auto parsed = halyn_core::json::parse(frame);
  if (!parsed || !parsed->is_object()) return;
  Json& message = *parsed;
  auto id = message.find("id");
  if (id != message.end()) {
    if (!id->is_number_unsigned()) return;
    Answer answer = [&]() -> Answer {
      auto error = message.find("error");
      if (error != message.end()) return halyn_core::fail(DevToolsErrc::command, error_text(*error));
      auto result = message.find("result");
      return result != message.end() ? std::move(*result) : Json::object();
    }();
    std::lock_guard lock(mutex_);
    auto waiter = waiting_.find(id->get<std::uint64_t>());
    if (waiter != waiting_.end()) waiter->second.send(std::move(answer));
    return;
  }
  auto method = message.find("method");
  if (method == message.end() || !method->is_string()) return;
  std::string session;
  if (auto s = message.find("sessionId"); s != message.end() && s->is_string()) session = s->get<std::string>();
  const std::string& name = method->get_ref<const std::string&>();
  std::lock_guard lock(mutex_);
  std::erase_if(subscriptions_, [&](const Subscription& subscription) {
    if (subscription.method != name || subscription.session_id != session) return false;
    return !subscription.sender.send(message);
  });
}

void DevToolsClient::close_all() {
  std::map<std::uint64_t, halyn_core::Sender<Answer>> waiting;
  std::vector<Subscription> subscriptions;
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
    waiting.swap(waiting_);
    subscriptions.swap(subscriptions_);
  }
  // Dropping the senders ends every waiting receive with none.
}

asio::awaitable<void> DevToolsClient::pump(std::shared_ptr<DevToolsClient> client) {
  struct CloseOnExit {
    DevToolsClient* client;
    ~CloseOnExit() { client->close_all(); }
  } close_on_exit{client.get()};
  std::string buffer;
  // Each read lands here and only what it read joins the buffer: never
  // zero-filled (each answer is one read, and a capture makes thousands),
  // and the buffer never holds bytes nobody wrote.
  const auto chunk = std::make_unique_for_overwrite<char[]>(kReadChunk);
  std::size_t scanned = 0;
  for (;;) {
    auto [error, got] = co_await client->replies_.async_read_some(asio::buffer(chunk.get(), kReadChunk), kTuple);
    buffer.append(chunk.get(), got);
    if (error) break;
    std::size_t start = 0;
    for (std::size_t end; (end = buffer.find('\0', scanned)) != std::string::npos; scanned = start) {
      client->dispatch(std::string_view(buffer).substr(start, end - start));
      start = end + 1;
    }
    buffer.erase(0, start);
    scanned = buffer.size();
  }
}

halyn_core::Receiver<Json> DevToolsClient::subscribe(std::string method, std::string session_id) {
  auto [sender, receiver] = halyn_core::make_channel<Json>();
  std::lock_guard lock(mutex_);
  if (!closed_) subscriptions_.push_back(Subscription{std::move(method), std::move(session_id), std::move(sender)});
  return std::move(receiver);
}

std::vector<SentCommand> DevToolsClient::sent() const {
  std::lock_guard lock(mutex_);
  return sent_;
}

std::size_t DevToolsClient::sent_count() const {
  std::lock_guard lock(mutex_);
  return sent_count_;
}

bool DevToolsClient::closed() const {
  std::lock_guard lock(mutex_);
  return closed_;
}

}  // namespace halyn_browser
