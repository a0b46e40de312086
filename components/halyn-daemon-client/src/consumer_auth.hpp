// The scoped consumer's authentication of a connection in set-up.
#pragma once

#include <utility>

#include <expected>

#include <boost/asio/awaitable.hpp>

#include "halyn/daemon_client/scoped_consumer.hpp"
#include "link.hpp"

namespace halyn_daemon_client::detail {

// Sends the consumer's `session.auth` (id 0) on the unsplit socket, reads the
// next message as its reply and checks the daemon's acknowledgement against
// the receipt. The transport's own error texts are not passed on.
boost::asio::awaitable<std::expected<void, ConsumerError>> send_consumer_auth(Link& link,
                                                                              const ScopedConsumer& consumer);

}  // namespace halyn_daemon_client::detail
