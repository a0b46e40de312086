#include "consumer_auth.hpp"

#include "halyn/core/json_codec.hpp"
#include "halyn/proto/frame.hpp"
#include "halyn/proto/read_timeout.hpp"

namespace halyn_daemon_client::detail {
namespace {

constexpr std::uint64_t kConsumerAuthId = 0;

// A reply counts only when it is exactly the JSON-RPC 2.0 answer to id 0 and
// carries no "error" member at all, not even a null one.
bool is_clean_reply(const Json& reply) {
  if (!reply.is_object()) return false;
  auto version = reply.find("jsonrpc");
  auto id = reply.find("id");
  return version != reply.end() && version->is_string() && version->get<std::string>() == "2.0" &&
         id != reply.end() && id->is_number_integer() && *id == 0 && !reply.contains("error");
}

}  // namespace

boost::asio::awaitable<std::expected<void, ConsumerError>> send_consumer_auth(Link& link,
                                                                              const ScopedConsumer& consumer) {
  using halyn_core::fail;
  auto frame = halyn_proto::write_request(kConsumerAuthId, "session.auth", consumer.auth_params());
  if (!frame) co_return fail(ConsumerErrc::auth_send);
  if (co_await link.write_raw(std::move(*frame))) co_return fail(ConsumerErrc::auth_send);

  const Incoming reply = co_await link.read_one(halyn_proto::read_timeout());
  switch (reply.kind) {
    case Incoming::Kind::timed_out: co_return fail(ConsumerErrc::auth_timeout);
    case Incoming::Kind::closed: co_return fail(ConsumerErrc::auth_closed);
    case Incoming::Kind::failed: co_return fail(ConsumerErrc::auth_recv);
    case Incoming::Kind::binary: co_return fail(ConsumerErrc::auth_malformed_response);
    case Incoming::Kind::text: break;
  }
  auto parsed = halyn_core::json::parse(reply.text);
  if (!parsed) co_return fail(ConsumerErrc::auth_malformed_response);
  if (!is_clean_reply(*parsed)) co_return fail(ConsumerErrc::auth_refused);
  auto result = parsed->find("result");
  if (result == parsed->end()) co_return fail(ConsumerErrc::auth_missing_receipt);
  co_return consumer.validate_auth(std::move(*result));
}

}  // namespace halyn_daemon_client::detail
