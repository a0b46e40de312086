// The message board of one multi-agent run: one bounded channel per
// registered agent name.
//
// A run that lets its agents message each other makes one `Mailbox`, shares
// it through a std::shared_ptr with every agent, registers each agent before
// its task starts (handing the receiving end to whoever reads that agent's
// messages) and unregisters it when the task ends. Callers without messaging
// hand each agent a new empty mailbox.
//
// A name registered again gets a new channel; the old entry's sending end is
// dropped, and once it was its channel's last sender, that channel's receiver
// sees the end of messages after the queued ones.
//
// Thread-safety: any thread and task. The table is behind an asynchronous
// read-write lock, taken for one insertion, removal or lookup at a time and
// never across a wait on a channel.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "halyn/core/async_rw_lock.hpp"
#include "halyn/core/bounded_queue.hpp"
#include "halyn/core/json.hpp"

namespace halyn_multi {

// What one agent sends another.
struct Message {
  std::string sender;
  std::string topic;
  halyn_core::json::Json payload;
};

using MessageSender = halyn_core::BoundedSender<Message>;
using MessageReceiver = halyn_core::BoundedReceiver<Message>;

class Mailbox {
 public:
  // Capacity of every channel a mailbox makes.
  static constexpr std::size_t kBound = 64;

  // An empty mailbox.
  Mailbox() = default;
  Mailbox(const Mailbox&) = delete;
  Mailbox& operator=(const Mailbox&) = delete;

  std::size_t bound() const { return kBound; }

  // Makes `name` a new channel, replacing any registered before, and answers
  // its receiving end.
  boost::asio::awaitable<MessageReceiver> register_agent(std::string name);
  // Drops the entry of `name`; nothing when there is none.
  boost::asio::awaitable<void> unregister_agent(std::string name);

  // The sending end of `name`'s channel, for whoever delivers to that agent;
  // none when the name is not registered. A copy kept keeps the channel
  // open past its replacement or removal.
  boost::asio::awaitable<std::optional<MessageSender>> sender(std::string name);

 private:
  halyn_core::AsyncRwLocked<std::map<std::string, MessageSender, std::less<>>> senders_;
};

}  // namespace halyn_multi
