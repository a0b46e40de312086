#include "halyn/ffi_common/coder.hpp"

#include <string_view>
#include <utility>

#include "halyn/core/text.hpp"

namespace halyn_ffi_common::coder {
namespace {

void put_trimmed(Json& params, const char* key, const std::optional<std::string>& text) {
  if (!text) return;
  std::string_view trimmed = halyn_core::trim_whitespace(*text);
  if (!trimmed.empty()) params[key] = std::string(trimmed);
}

// False sends exactly what absent sends.
void put_flag(Json& params, const char* key, std::optional<bool> flag) {
  if (flag.value_or(false)) params[key] = true;
}

void put_count(Json& params, const char* key, std::optional<std::uint32_t> count) {
  if (count) params[key] = *count;
}

// Whether the "coder.get" reply holds `key` as the boolean true: a missing
// key, null, "true" or a reply that is not an object do not count.
bool offers(const Json& session, const char* key) {
  if (!session.is_object()) return false;
  auto found = session.find(key);
  return found != session.end() && found->is_boolean() && found->get<bool>();
}

// The pre-check of a two-step call: the session read, then `key` judged.
BridgeOutcome<void> require(Client client, std::string session_id, const char* key, CallErrc refusal) {
  Json params{{"session_id", std::move(session_id)}};
  HALYN_CO_ASSIGN_OR_RETURN(Json session, co_await send(std::move(client), "coder.get", std::move(params)));
  if (!offers(session, key)) co_return halyn_core::fail(refusal);
  co_return BridgeResult<void>{};
}

BridgeResult<Json> start_params(std::string repo, std::string intent, CoderStartOptions options) {
  HALYN_ASSIGN_OR_RETURN(std::optional<Json> contract, take(std::move(options.contract_json)));
  HALYN_ASSIGN_OR_RETURN(std::optional<Json> lattice, take(std::move(options.lattice_json)));
  Json params{{"repo", std::move(repo)}, {"intent", std::move(intent)}};
  if (contract) params["contract"] = std::move(*contract);
  put_trimmed(params, "contract_source", options.contract_source);
  put_flag(params, "subscribe", options.subscribe);
  put_flag(params, "headless", options.headless);
  put_trimmed(params, "engine", options.engine);
  put_count(params, "max_iterations", options.max_iterations);
  put_trimmed(params, "model", options.model);
  put_count(params, "repair_invokes", options.repair_invokes);
  put_flag(params, "browser", options.browser);
  if (lattice) params["lattice"] = std::move(*lattice);
  put_flag(params, "isolate_external_network", options.isolate_external_network);
  put_flag(params, "distributed", options.distributed);
  if (options.workers && !options.workers->empty()) params["workers"] = std::move(*options.workers);
  put_count(params, "transient_retries", options.transient_retries);
  put_trimmed(params, "discussion_id", options.discussion_id);
  put_trimmed(params, "base", options.base);
  put_trimmed(params, "trust_source_repo", options.trust_source_repo);
  put_trimmed(params, "organization_id", options.organization_id);
  put_flag(params, "personal", options.personal);
  return params;
}

}  // namespace

BridgeOutcome<std::string> start(Client client, std::string repo, std::string intent, CoderStartOptions options) {
  auto params = start_params(std::move(repo), std::move(intent), std::move(options));
  co_return co_await written(send(std::move(client), "coder.start", std::move(params)));
}

BridgeOutcome<std::string> respond_with_steering(Client client, std::string session_id, std::string text,
                                                 bool steer) {
  if (steer) {
    HALYN_CO_TRY(co_await require(client, session_id, "steering_available", CallErrc::steering_unavailable));
  }
  Json params{{"session_id", std::move(session_id)}, {"text", std::move(text)}, {"steer", steer}};
  co_return co_await written(send(std::move(client), "coder.respond", std::move(params)));
}

BridgeOutcome<std::string> approve_merge_to(Client client, std::string session_id, bool approve,
                                            std::optional<bool> accept_finding, std::optional<std::string> delivery) {
  // Compared exactly: "Checkout" and " checkout" are neither.
  const bool checkout = delivery == "checkout";
  if (delivery && !checkout && *delivery != "branch") co_return halyn_core::fail(CallErrc::unknown_delivery);
  const bool accepts_finding = accept_finding.value_or(false);
  // Only an approval that delivers work needs a checkout the daemon can make.
  if (checkout && approve && !accepts_finding) {
    HALYN_CO_TRY(
        co_await require(client, session_id, "checkout_delivery_available", CallErrc::checkout_unavailable));
  }
  Json params{{"session_id", std::move(session_id)}, {"approve", approve}};
  if (delivery) params["delivery"] = std::move(*delivery);
  if (accepts_finding) params["accept_finding"] = true;
  co_return co_await written(send(std::move(client), "coder.approve_merge", std::move(params)));
}

}  // namespace halyn_ffi_common::coder
