#include "halyn/proto/read_timeout.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "halyn/core/env.hpp"
#include "halyn/core/json_access.hpp"
#include "halyn/core/log.hpp"
#include "halyn/core/saturating.hpp"
#include "halyn/core/text.hpp"
#include "halyn/proto/frame.hpp"
#include "halyn/proto/log_target.hpp"
#include "halyn/proto/text.hpp"

namespace halyn_proto {

namespace saturating = halyn_core::saturating;
namespace {

using Json = halyn_core::json::Json;
using std::chrono::seconds;

constexpr std::uint64_t kDefaultSecs = 30;

ReadTimeout from_secs(std::uint64_t secs) {
  constexpr auto limit = static_cast<std::uint64_t>(std::chrono::duration_cast<seconds>(ReadTimeout::max()).count());
  if (secs >= limit) return ReadTimeout::max();
  return seconds(secs);
}

ReadTimeout from_float_secs(double secs) {
  const double nanos = secs * 1e9;
  if (!(nanos < static_cast<double>(ReadTimeout::max().count()))) return ReadTimeout::max();
  return ReadTimeout(static_cast<ReadTimeout::rep>(nanos));
}

std::optional<std::uint64_t> env_seconds(const char* name) {
  auto text = halyn_core::env_text(name);
  if (!text) return std::nullopt;
  return parse_env_seconds(*text);
}

using halyn_core::json::member;

std::optional<std::uint64_t> unsigned_member(const Json& object, std::string_view name) {
  const Json* value = member(object, name);
  return value ? as_unsigned(*value) : std::nullopt;
}

bool is_retry(const Json* behavior) {
  if (behavior == nullptr || !behavior->is_string()) return false;
  const auto& text = behavior->get_ref<const std::string&>();
  return halyn_core::ascii_iequals(text, "retry");
}

ReadTimeout lattice_wait(const Json& params) {
  auto t = unsigned_member(params, "timeout_secs");
  return seconds(t ? std::min<std::uint64_t>(*t, 300) + 15 : 45);
}

ReadTimeout agents_wait(const Json& params) {
  const Json* t = member(params, "timeout_secs");
  if (t == nullptr || !t->is_number()) return seconds(45);
  double secs = t->get<double>();
  if (std::isnan(secs) || secs < 0) secs = 0;
  return from_float_secs(secs + 15);
}

ReadTimeout proposal_submit(const Json& params) {
  const std::uint64_t derived = std::max<std::uint64_t>(derive_proposal_budget_secs(params), 900);
  auto cap = env_seconds("HALYN_EXECUTE_TIMEOUT");
  if (!cap) return from_secs(derived);
  if (*cap < derived) {
    halyn_core::log::warn(
        kLogTarget,
        "HALYN_EXECUTE_TIMEOUT caps the proposal.submit deadline BELOW the budget-derived safe value; a "
        "legitimately in-budget (retried/chained) call may be re-reaped client-side. HALYN_EXECUTE_TIMEOUT is a "
        "hard ceiling, not a floor: re-check whether it is still needed, and unset it if not.",
        {{"cap_secs", *cap}, {"derived_secs", derived}});
  }
  return from_secs(*cap);
}

}  // namespace

std::optional<std::uint64_t> parse_env_seconds(std::string_view text) {
  return parse_u64(halyn_core::trim_whitespace(text));
}

ReadTimeout read_timeout() { return from_secs(env_seconds("HALYN_DAEMON_TIMEOUT").value_or(kDefaultSecs)); }

std::optional<ReadTimeout> client_read_timeout_for(std::string_view method, const Json& params) {
  static constexpr std::string_view kUnlimited[] = {"coder.start", "coder.refresh_review", "coder.revise_contract",
                                                   "coder.confirm_contract", "coder.approve_merge"};
  if (std::find(std::begin(kUnlimited), std::end(kUnlimited), method) != std::end(kUnlimited)) return std::nullopt;
  if (method == "agents.wait") return agents_wait(params);
  if (method == "proposal.submit") return proposal_submit(params);

  const ReadTimeout fallback = read_timeout();
  if (method == "infer") {
    return std::max(fallback, from_secs(saturating::add(180, json_string_bytes(params) / 1024)));
  }
  if (method == "image.generate") return std::max<ReadTimeout>(fallback, seconds(300));
  if (method == "video.generate") return std::max<ReadTimeout>(fallback, seconds(1800));
  if (method == "lattice.wait") return std::max(fallback, lattice_wait(params));
  return fallback;
}

std::uint64_t derive_proposal_budget_secs(const Json& params) {
  const Json* proposal = member(params, "proposal");
  if (proposal == nullptr || !proposal->is_object()) return 0;
  const Json* actions = member(*proposal, "actions");
  if (actions == nullptr || !actions->is_array() || actions->empty()) return 0;

  std::uint64_t total_ms = 0;
  for (const Json& action : *actions) {
    const std::uint64_t timeout_ms = unsigned_member(action, "timeout_ms").value_or(300000);
    std::uint64_t attempts = 1;
    if (is_retry(member(action, "failure_behavior"))) {
      auto retries = unsigned_member(action, "max_retries");
      attempts = retries ? saturating::add(*retries, 1) : 4;
    }
    total_ms = saturating::add(total_ms, saturating::mul(timeout_ms, attempts));
  }
  return total_ms / 1000 + (total_ms % 1000 != 0 ? 1 : 0) + 30;
}

std::uint64_t json_string_bytes(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string: return value.get_ref<const std::string&>().size();
    case Json::value_t::array:
    case Json::value_t::object: {
      std::uint64_t total = 0;
      for (const Json& item : value) total += json_string_bytes(item);
      return total;
    }
    default: return 0;
  }
}

}  // namespace halyn_proto
