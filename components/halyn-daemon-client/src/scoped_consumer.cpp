#include "halyn/daemon_client/scoped_consumer.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <set>

#include "halyn/core/text.hpp"

namespace halyn_daemon_client {
namespace {

using json = halyn_core::json::Json;
using halyn_core::fail;

constexpr std::size_t kMaxTokenBytes = 4096;
constexpr std::size_t kMaxIdBytes = 256;
constexpr std::uint64_t kMaxWindowMs = 15 * 60 * 1000;
constexpr std::string_view kConsumerRole = "inference_consumer";
constexpr std::string_view kResourcePrefix = "context-private:work-";
constexpr std::array<std::string_view, 6> kGrantableMethods = {
    "infer", "classify", "infer_stream", "models.route", "infer.cancel", "infer.deadline"};

std::optional<ConsumerReceipt> read_receipt(const json& members) {
  auto receipt = halyn_core::json::read_value<ConsumerReceipt>(members);
  if (!receipt) return std::nullopt;
  return std::move(*receipt);
}

bool has_surrounding_white_space(std::string_view text) {
  return halyn_core::trim_whitespace(text).size() != text.size();
}

bool is_well_shaped_id(std::string_view id) {
  return !id.empty() && id.size() <= kMaxIdBytes && !has_surrounding_white_space(id);
}

std::set<std::string_view> method_set(const std::vector<std::string>& methods) {
  return {methods.begin(), methods.end()};
}

// A list that names a method twice is refused even though its set would pass.
bool lists_each_method_once(const std::vector<std::string>& methods) {
  return method_set(methods).size() == methods.size();
}

bool grants_a_sound_scope(const ConsumerReceipt& receipt) {
  const auto granted = method_set(receipt.methods);
  if (granted.empty() || !lists_each_method_once(receipt.methods)) return false;
  if (!std::ranges::all_of(granted, [](std::string_view m) { return std::ranges::count(kGrantableMethods, m) > 0; })) {
    return false;
  }
  // Cancelling or re-timing inference is only meaningful next to inference itself.
  bool steers = granted.contains("infer.cancel") || granted.contains("infer.deadline");
  bool infers = granted.contains("infer") || granted.contains("infer_stream");
  return !steers || infers;
}

bool matches_expectations(const ConsumerReceipt& receipt, std::string_view expected_parent_agent_id,
                          std::string_view expected_resource_key,
                          const halyn_context::WorkContext& expected_work_context) {
  return receipt.role == kConsumerRole && is_well_shaped_id(receipt.consumer_id) &&
         is_well_shaped_id(receipt.parent_agent_id) && is_well_shaped_id(receipt.resource_key) &&
         receipt.resource_key.size() > kResourcePrefix.size() && receipt.resource_key.starts_with(kResourcePrefix) &&
         receipt.parent_agent_id == expected_parent_agent_id && receipt.resource_key == expected_resource_key &&
         receipt.work_context == expected_work_context && grants_a_sound_scope(receipt) &&
         receipt.issued_at_ms != 0 && receipt.issued_at_ms < receipt.expires_at_ms &&
         receipt.expires_at_ms - receipt.issued_at_ms <= kMaxWindowMs;
}

bool same_grant(const ConsumerReceipt& a, const ConsumerReceipt& b) {
  return a.consumer_id == b.consumer_id && a.role == b.role && a.parent_agent_id == b.parent_agent_id &&
         a.resource_key == b.resource_key && a.work_context == b.work_context &&
         method_set(a.methods) == method_set(b.methods) && a.issued_at_ms == b.issued_at_ms &&
         a.expires_at_ms == b.expires_at_ms;
}

// Removes `name` from `object` and tells whether it held exactly true.
bool take_true(json& object, const char* name) {
  auto member = object.find(name);
  if (member == object.end()) return false;
  bool is_true = member->is_boolean() && member->get<bool>();
  object.erase(member);
  return is_true;
}

halyn_core::Result<void, ConsumerError> validate_work_context(const halyn_context::WorkContext& context) {
  if (auto valid = context.validate(); !valid) return fail(ConsumerErrc::work_context, valid.error().message);
  return {};
}

}  // namespace

halyn_core::Result<ScopedConsumer, ConsumerError> ScopedConsumer::create(
    json issuance_receipt, std::string_view expected_parent_agent_id, std::string_view expected_resource_key,
    const halyn_context::WorkContext& expected_work_context) {
  HALYN_TRY(validate_work_context(expected_work_context));

  if (!issuance_receipt.is_object()) return fail(ConsumerErrc::lacks_credential);
  auto token_member = issuance_receipt.find("token");
  if (token_member == issuance_receipt.end()) return fail(ConsumerErrc::lacks_credential);
  json token = std::move(*token_member);
  issuance_receipt.erase(token_member);
  if (!token.is_string()) return fail(ConsumerErrc::lacks_credential);
  std::string& text = token.get_ref<std::string&>();
  halyn_core::SecretText credential(std::move(text));
  halyn_core::wipe(text);
  const std::string& bytes = credential.reveal();
  if (bytes.empty() || bytes.size() > kMaxTokenBytes || has_surrounding_white_space(bytes)) {
    return fail(ConsumerErrc::lacks_credential);
  }

  auto receipt = read_receipt(issuance_receipt);
  if (!receipt) return fail(ConsumerErrc::malformed_issuance);
  HALYN_TRY(validate_work_context(receipt->work_context));
  if (!matches_expectations(*receipt, expected_parent_agent_id, expected_resource_key, expected_work_context)) {
    return fail(ConsumerErrc::scope_mismatch);
  }

  ScopedConsumer consumer(std::move(*receipt), std::move(credential));
  HALYN_TRY(consumer.check_expiry());
  return consumer;
}

json ScopedConsumer::auth_params() const {
  return json{{"consumer_id", receipt_.consumer_id}, {"token", token_.reveal()}};
}

halyn_core::Result<void, ConsumerError> ScopedConsumer::check_expiry() const {
  return check_expiry(std::chrono::system_clock::now());
}

halyn_core::Result<void, ConsumerError> ScopedConsumer::check_expiry(std::chrono::system_clock::time_point now) const {
  using namespace std::chrono;
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch < decltype(since_epoch)::zero()) return fail(ConsumerErrc::clock_before_epoch);
  const auto seconds = static_cast<std::uint64_t>(duration_cast<std::chrono::seconds>(since_epoch).count());
  const auto sub_second_ms =
      static_cast<std::uint64_t>(duration_cast<milliseconds>(since_epoch % std::chrono::seconds(1)).count());
  std::uint64_t now_ms = 0;
  if (__builtin_mul_overflow(seconds, std::uint64_t{1000}, &now_ms) ||
      __builtin_add_overflow(now_ms, sub_second_ms, &now_ms)) {
    return fail(ConsumerErrc::clock_out_of_range);
  }
  if (receipt_.issued_at_ms <= now_ms && now_ms < receipt_.expires_at_ms) return {};
  return fail(ConsumerErrc::expired);
}

halyn_core::Result<void, ConsumerError> ScopedConsumer::validate_auth(json result) const {
  if (!result.is_object()) return fail(ConsumerErrc::auth_malformed_receipt);
  bool ok = take_true(result, "ok");
  bool auth_enabled = ok && take_true(result, "auth_enabled");
  if (!ok || !auth_enabled) return fail(ConsumerErrc::auth_not_acknowledged);

  auto acknowledged = read_receipt(result);
  if (!acknowledged) return fail(ConsumerErrc::auth_malformed_receipt);
  if (!lists_each_method_once(acknowledged->methods) || !same_grant(*acknowledged, receipt_)) {
    return fail(ConsumerErrc::auth_changed);
  }
  return check_expiry();
}

halyn_core::Result<void, ConsumerError> ScopedConsumer::admit(std::string_view method) const {
  if (auto open = check_expiry(); !open) return open;
  if (std::ranges::find(receipt_.methods, method) == receipt_.methods.end()) {
    return fail(ConsumerErrc::outside_scope, method);
  }
  return {};
}

json ScopedConsumer::context() const { return halyn_core::json::to_value(receipt_.work_context); }

}  // namespace halyn_daemon_client
