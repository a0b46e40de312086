// The Bedrock path: one Converse request signed with SigV4; no retries, no
// key-pool reports, no observer calls.
//
// What must stay true: the credentials are read before the region is looked
// at, and the region is checked before anything is signed or sent, because
// it becomes part of the host that receives the signed headers and the
// session token.
#include <ctime>

#include <fmt/format.h>

#include "halyn/core/clock.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/runtime.hpp"
#include "halyn/core/text.hpp"
#include "halyn/http/body_text.hpp"
#include "halyn/http/status.hpp"
#include "halyn/inference/aws_sigv4/aws_sigv4.hpp"
#include "halyn/inference/remote/aws_credentials.hpp"
#include "halyn/inference/remote/time_scale.hpp"
#include "remote/body_collector.hpp"
#include "remote/request_paths.hpp"
#include "halyn/inference/reply_caps.hpp"

namespace halyn_inference::remote::detail {
namespace {

constexpr std::string_view kNoCredentials =
    "Bedrock requires AWS credentials: set AWS_ACCESS_KEY_ID and AWS_SECRET_ACCESS_KEY (plus AWS_SESSION_TOKEN for "
    "temporary credentials)";
constexpr std::string_view kNoRegion = "Bedrock model endpoint must be the AWS region (e.g. \"us-east-1\")";
constexpr std::string_view kTimedOut = "Bedrock request timed out after 300s";
constexpr std::chrono::seconds kHeadWait{300};

bool is_region_text(std::string_view region) {
  if (region.empty()) return false;
  for (char c : region) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-')) return false;
  }
  return true;
}

// The request date ("%Y%m%dT%H%M%SZ") and date stamp ("%Y%m%d") of one
// reading of the clock, in UTC.
std::pair<std::string, std::string> signing_dates(std::chrono::system_clock::time_point now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char date[32];
  char stamp[16];
  std::strftime(date, sizeof date, "%Y%m%dT%H%M%SZ", &utc);
  std::strftime(stamp, sizeof stamp, "%Y%m%d", &utc);
  return {date, stamp};
}

}  // namespace

boost::asio::awaitable<RemoteReply> bedrock_path(const RemoteBackend& backend, RequestAuthority authority,
                                                 protocol::ApiRequest request) {
  auto credentials = co_await halyn_core::run_blocking([] { return aws_credentials_from_env(); });
  if (!credentials) co_return std::unexpected(InferenceError::inference_failed(std::string(kNoCredentials)));
  const std::string_view region = authority.endpoint;
  if (halyn_core::trim_whitespace(region).empty() || !is_region_text(region)) {
    co_return std::unexpected(InferenceError::inference_failed(std::string(kNoRegion)));
  }

  const protocol::ProtocolHandler& handler = protocol::handler_for(schema::ApiProtocol::bedrock);
  const std::string path = fmt::format("/model/{}/converse", aws_sigv4::uri_encode_segment(request.model));
  HALYN_CO_ASSIGN_OR_RETURN(auto built, handler.build_request_body(std::move(request)));
  std::string body = halyn_core::json::write(built);
  built.clear();
  if (!backend.client()) co_return std::unexpected(InferenceError::inference_failed(std::string(kNoHttpClient)));

  const std::string host = backend.bedrock_runtime_host(region);
  const auto [date, stamp] = signing_dates(halyn_core::system_clock_source().now());
  std::vector<halyn_http::HttpRequestHeader> to_sign;
  to_sign.push_back({"host", host});
  to_sign.push_back({"content-type", std::string("application/json")});
  std::vector<halyn_http::HttpRequestHeader> signed_headers = aws_sigv4::signed_headers(
      *credentials, region, "bedrock", "POST", path, "", to_sign, body, date, stamp);

  halyn_http::HttpRequest post;
  post.method = "POST";
  post.url = fmt::format("https://{}{}", host, path);
  for (auto& header : signed_headers) {
    if (halyn_core::to_lowercase(header.name) != "host") post.headers.push_back(std::move(header));
  }
  post.body = std::move(body);
  post.deadlines.first_byte = std::chrono::duration_cast<std::chrono::milliseconds>(scaled_wait(kHeadWait));
  post.max_response_bytes = reply_caps::reply_cap(reply_caps::kGenerateReplyCap);

  BodyCollector collector;
  auto sent = co_await backend.client()->stream(std::move(post), collector);
  if (!sent) {
    if (!collector.head_seen() && sent.error().kind == halyn_http::HttpErrc::first_byte_deadline) {
      co_return std::unexpected(InferenceError::inference_failed(std::string(kTimedOut)));
    }
    if (!collector.head_seen()) co_return std::unexpected(backend.request_error("HTTP error", sent.error()));
    co_return std::unexpected(
        InferenceError::inference_failed(fmt::format("read Bedrock body: {}", error_chain(sent.error()))));
  }
  const std::string text = halyn_http::decode_body_text(collector.take_body(), sent->header("Content-Type"));
  if (sent->status < 200 || sent->status > 299) {
    co_return std::unexpected(InferenceError::inference_failed(
        fmt::format("Bedrock returned {}: {}", halyn_http::status_text(sent->status), text)));
  }
  co_return handler.parse_response(text);
}

}  // namespace halyn_inference::remote::detail
