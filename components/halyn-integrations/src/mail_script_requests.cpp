#include <algorithm>
#include <chrono>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "halyn/core/json_codec.hpp"
#include "halyn/integrations/mail/script_requests.hpp"

namespace halyn_integrations::mail::backend {

namespace {

constexpr std::uint64_t kBodyCap = 100000;
constexpr std::uint64_t kMaxLimit = 500;

// "%Y-%m-%dT%H:%M:%S.mmmZ": milliseconds always written, cut (not rounded).
std::string script_time(const halyn_core::DateTime& time) {
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(time.time_point());
  const auto seconds = std::chrono::floor<std::chrono::seconds>(ms);
  return fmt::format("{:%Y-%m-%dT%H:%M:%S}.{:03}Z", seconds, (ms - seconds).count());
}

}  // namespace

std::string message_query_json(const MessageQuery& query) {
  halyn_core::json::Json accounts = halyn_core::json::Json::array();
  for (const auto& id : query.account_ids) accounts.push_back(id);
  std::string text = "{\"account_ids\":" + halyn_core::json::write(accounts);
  text += fmt::format(",\"body_cap\":{},\"include_body\":{},\"limit\":{}", kBodyCap, query.include_body,
                      std::clamp<std::uint64_t>(query.limit, 1, kMaxLimit));
  text += ",\"mailbox\":" + halyn_core::json::write(halyn_core::json::Json(query.mailbox.value_or("INBOX")));
  text += ",\"since\":" +
          (query.since ? halyn_core::json::write(halyn_core::json::Json(script_time(*query.since))) : std::string("null"));
  return text + "}";
}

}  // namespace halyn_integrations::mail::backend
