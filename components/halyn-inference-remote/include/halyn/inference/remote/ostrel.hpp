// The maker's hosted services as the remote backend reaches them: the
// identity of an access token (its organisation and user label), the managed
// inference request in the Responses event format, and the pieces of that
// format other request paths share.
//
// The requests themselves are members of `RemoteBackend` (backend.hpp):
// `ostrel_identity`, `ostrel_assistant_request` and `tarvic_request`. What is
// here is pure: building the input items and the request body, splitting an
// event-stream body into events, and the account-rejection texts.
//
// Objects this file builds write their members in ascending byte order of
// their names, so equal requests are equal bytes on the wire.
//
// Thread-safety: pure functions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/core/json.hpp"
#include "halyn/inference/error.hpp"
#include "halyn/inference/protocol/api_records.hpp"
#include "halyn/inference/schema/model_schema.hpp"
#include "halyn/inference/stream/accumulator.hpp"
#include "halyn/inference/stream/stream_event.hpp"

namespace halyn_inference::remote {

// Who an access token acts for: the organisation and the signed-in user's
// label (the e-mail address of the maker's session, "halyn" when none could
// be read).
struct OstrelIdentity {
  std::string org_id;
  std::string user_label;
  friend bool operator==(const OstrelIdentity&, const OstrelIdentity&) = default;
};

// The user label used when the maker's session tells none.
inline constexpr std::string_view kDefaultUserLabel = "halyn";

// The Responses input items of a conversation: the system text (when not
// blank) as the first message, then each chat message as message, function
// call and function call output items; a value that has "type" but no
// "role" is an item already and passes unchanged.
std::vector<halyn_core::json::Json> ostrel_input_items(std::optional<std::string_view> system,
                                                       const std::vector<halyn_core::json::Json>& messages);

// What the managed inference body is built from.
struct OstrelRequestBodyParts {
  std::string user_label;
  std::vector<halyn_core::json::Json> input;
  std::uint64_t max_output_tokens = 0;
  std::optional<std::vector<halyn_core::json::Json>> tools;
  std::optional<std::string> tool_choice;
  std::optional<std::string> model;
};

// The managed inference body. "model" is sent only for a name that begins
// with "ostrel/openrouter/"; "tool_choice" only beside a non-empty tool list
// and when not blank: "required" and "any" send "required", "auto" and
// "none" themselves, any other name the function object naming it.
halyn_core::json::Json ostrel_request_body(OstrelRequestBodyParts parts);

// The events of a whole Responses event-stream body, in order. "\r\n" reads
// as "\n"; blocks end at "\n\n" and are trimmed; in a block, a line that
// begins "event:" names it (the last one wins) and each line that begins
// "data:" adds its trimmed rest to the data, after a "\n" once there is
// data. A block with both a name and data goes to
// `parse_openai_responses_sse_line`; any other block, and one whose data
// that reader cannot use, gives nothing and is no error.
stream::StreamEvents parse_ostrel_responses_sse(std::string_view body);

// The reply folded from the Responses-style event stream of `body`, each
// event first passed through `redact` when one is given. An error event ends
// the call with its (last) text: a content refusal of `provider` when the
// text carries the refusal tags, else a plain inference failure; a stream
// without its completion event fails with `incomplete`. Whether an empty
// reply is a failure is the caller's rule.
halyn_core::Result<stream::AccumulatedReplyWithItems, InferenceError> fold_responses_stream(
    std::string_view body, std::string_view provider, std::string_view incomplete,
    const std::function<stream::StreamEvent(stream::StreamEvent)>& redact = {});

// The short text of an account rejection (statuses 401, 402, 403).
std::string_view account_error_message(schema::ApiProtocol protocol, std::uint16_t status);

// The maker's web address that the missing-workspace message points at:
// `OSTREL_WEB_ADDRESS` when set and not blank, else the default (a reserved
// example domain, like the default API base).
inline constexpr std::string_view kWebAddressEnvVar = "OSTREL_WEB_ADDRESS";
inline constexpr std::string_view kDefaultWebAddress = "https://ostrel.example";
std::string ostrel_web_address();

}  // namespace halyn_inference::remote
