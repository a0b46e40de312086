#include "halyn/multi/mailbox.hpp"

#include <utility>

namespace halyn_multi {

boost::asio::awaitable<MessageReceiver> Mailbox::register_agent(std::string name) {
  auto [sender, receiver] = halyn_core::make_bounded_queue<Message>(kBound);
  auto senders = co_await senders_.write();
  senders->insert_or_assign(std::move(name), std::move(sender));
  co_return std::move(receiver);
}

boost::asio::awaitable<void> Mailbox::unregister_agent(std::string name) {
  auto senders = co_await senders_.write();
  senders->erase(name);
}

boost::asio::awaitable<std::optional<MessageSender>> Mailbox::sender(std::string name) {
  auto senders = co_await senders_.read();
  auto found = senders->find(name);
  if (found == senders->end()) co_return std::nullopt;
  co_return found->second;
}

}  // namespace halyn_multi
