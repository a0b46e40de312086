#include "halyn/engine/tool_handles.hpp"

#include <algorithm>
#include <iterator>
#include <utility>
#include <variant>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include "halyn/core/ids.hpp"

namespace halyn_engine::tool_handles {

namespace asio = boost::asio;
using halyn_core::json::Json;

std::string new_handle_id() {
  std::string id = halyn_core::uuid_v4();
  std::erase(id, '-');
  return id;
}

ToolHandleRegistry::ToolHandleRegistry(halyn_core::MonotonicClock& clock) : clock_(&clock) {}

void ToolHandleRegistry::reap_expired(Entries& entries) const {
  auto now = clock_->now();
  std::erase_if(entries, [now](const auto& item) {
    const auto& finished = item.second.finished_at;
    return finished && std::chrono::duration_cast<std::chrono::seconds>(now - *finished) >= kRetention;
  });
}

asio::awaitable<void> ToolHandleRegistry::register_handle(std::string id, HandleEntry entry) {
  auto handles = co_await handles_.lock();
  reap_expired(*handles);
  handles->insert_or_assign(std::move(id), std::move(entry));
}

asio::awaitable<void> ToolHandleRegistry::push_chunk(std::string id, ToolStreamChunk chunk) {
  auto handles = co_await handles_.lock();
  auto found = handles->find(id);
  if (found == handles->end()) co_return;
  HandleEntry& entry = found->second;
  if (entry.status != HandleStatus::running) co_return;
  if (auto* final = std::get_if<ToolStreamChunk::Final>(&chunk.form)) {
    entry.status = HandleStatus::completed;
    entry.result = final->value;
    entry.finished_at = clock_->now();
  } else if (auto* error = std::get_if<ToolStreamChunk::Error>(&chunk.form)) {
    entry.status = HandleStatus::failed;
    entry.error = error->message;
    entry.finished_at = clock_->now();
  }
  if (entry.chunks.size() >= kMaxBufferedChunks) {
    entry.chunks.pop_front();
    ++entry.dropped_chunks;
  }
  entry.chunks.push_back(chunk);
  events_.publish(ToolStreamEvent{std::move(id), std::move(chunk)});
}

asio::awaitable<void> ToolHandleRegistry::mark_stream_closed(std::string id) {
  auto handles = co_await handles_.lock();
  auto found = handles->find(id);
  if (found == handles->end() || found->second.status != HandleStatus::running) co_return;
  found->second.status = HandleStatus::failed;
  found->second.error = std::string(kClosedWithoutTerminal);
  found->second.finished_at = clock_->now();
}

asio::awaitable<std::optional<HandleEntry>> ToolHandleRegistry::entry(std::string id) {
  auto handles = co_await handles_.lock();
  auto found = handles->find(id);
  if (found == handles->end()) co_return std::nullopt;
  co_return found->second;
}

namespace {

asio::awaitable<void> drain(std::shared_ptr<ToolHandleRegistry> registry, std::string id,
                            ToolStreamReceiver receiver, halyn_core::CancelToken cancel) {
  // Closing the receiver wakes a pending receive with no value. The
  // registration is destroyed before the receiver, so the callback never
  // touches a receiver that is gone.
  auto on_cancel = cancel.on_cancel([&receiver] { receiver.close(); });
  for (;;) {
    std::optional<ToolStreamChunk> chunk = co_await receiver.receive();
    if (cancel.is_cancelled()) co_return;
    if (!chunk) {
      co_await registry->mark_stream_closed(id);
      co_return;
    }
    bool terminal = chunk->is_terminal();
    co_await registry->push_chunk(id, std::move(*chunk));
    if (terminal) co_return;
  }
}

}  // namespace

void spawn_drain(asio::any_io_executor executor, std::shared_ptr<ToolHandleRegistry> registry, std::string id,
                 ToolStreamReceiver receiver, halyn_core::CancelToken cancel) {
  asio::co_spawn(std::move(executor),
                 drain(std::move(registry), std::move(id), std::move(receiver), std::move(cancel)),
                 asio::detached);
}

asio::awaitable<Json> start_handle(std::shared_ptr<ToolHandleRegistry> registry, std::string tool,
                                   std::string action_id, ToolStreamReceiver receiver) {
  std::string id = new_handle_id();
  halyn_core::CancelToken cancel;
  HandleEntry entry;
  entry.tool = std::move(tool);
  entry.action_id = std::move(action_id);
  entry.cancel = cancel;
  co_await registry->register_handle(id, std::move(entry));
  spawn_drain(co_await asio::this_coro::executor, registry, id, std::move(receiver), std::move(cancel));
  co_return Json::object({{"status", "running"}, {"tool_handle", id}});
}

}  // namespace halyn_engine::tool_handles
