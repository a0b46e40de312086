#include "halyn/accounts/accounts.hpp"

#include <utility>

#include <fmt/format.h>

#include "halyn/accounts/swift_environment.hpp"
#include "halyn/core/clock.hpp"
#include "halyn/core/fs.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/core/process.hpp"
#include "halyn/core/text.hpp"

namespace halyn_accounts {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kListingDeadline = 180s;
constexpr std::chrono::milliseconds kOpenDeadline = 30s;
// Bytes kept of an output nobody reads.
constexpr std::size_t kDroppedOutputCap = 64 * 1024;

struct SwiftAccount {
  std::string id;
  std::string provider;
  std::string label;
  std::optional<std::string> identifier;
  std::vector<std::string> capabilities;
  bool authenticated = false;
};

// What the script prints; its "provider" is not read.
struct SwiftListing {
  bool available = false;
  std::vector<SwiftAccount> accounts;
  std::optional<std::string> reason;
};

const auto& json_record(std::type_identity<SwiftAccount>) {
  using namespace halyn_core::json;
  static const Record<SwiftAccount> r("SwiftAccount", {
      field("id", &SwiftAccount::id),
      field("provider", &SwiftAccount::provider),
      field("label", &SwiftAccount::label),
      field("identifier", &SwiftAccount::identifier),
      field("capabilities", &SwiftAccount::capabilities).or_default(),
      field("authenticated", &SwiftAccount::authenticated),
  });
  return r;
}

const auto& json_record(std::type_identity<SwiftListing>) {
  using namespace halyn_core::json;
  static const Record<SwiftListing> r("SwiftListing", {
      field("available", &SwiftListing::available),
      field("accounts", &SwiftListing::accounts),
      field("reason", &SwiftListing::reason),
  });
  return r;
}

AccountError failure(std::string text) { return halyn_core::make_error(AccountErrc::backend, std::move(text)); }

}  // namespace

AccountResult<AccountListing> list() {
  if (auto caches = swift::check_module_caches(); !caches) {
    return std::unexpected(failure("helper cache: " + caches.error().message));
  }
  const auto deadline = halyn_core::child_deadline(kListingDeadline);
  halyn_core::ProcessSpec spec;
  spec.argv = {"/usr/bin/swift", "-e", std::string(kAccountsScript)};
  spec.program = swift::swift_program();
  spec.environment = swift::module_cache_environment();
  spec.timeout = deadline;
  auto ran = halyn_core::default_process_runner().run_blocking(std::move(spec));
  if (!ran) {
    const auto& e = ran.error();
    if (e.kind == halyn_core::ProcessErrc::timed_out) {
      return std::unexpected(
          failure("internet accounts swift timed out after " + halyn_core::duration_text(deadline)).keep_cause(e));
    }
    return std::unexpected(
        failure("swift: " + halyn_core::start_failure_text(e, halyn_core::ErrnoWording::with_number)).keep_cause(e));
  }
  if (!ran->status.success()) {
    return std::unexpected(failure(
        "internet accounts swift failed: " +
        std::string(halyn_core::trim_whitespace(halyn_core::to_utf8_lossy(ran->standard_error.bytes)))));
  }
  auto reply = halyn_core::json::read<SwiftListing>(ran->standard_output.bytes);
  if (!reply) return std::unexpected(failure("internet accounts json: " + reply.error().message));
  AccountListing listing{reply->available, AccountProvider::apple_internet_accounts, {}, std::move(reply->reason)};
  listing.accounts.reserve(reply->accounts.size());
  for (auto& a : reply->accounts) {
    listing.accounts.push_back({std::move(a.id), std::move(a.provider), std::move(a.label), std::move(a.identifier),
                                std::move(a.capabilities), a.authenticated});
  }
  return listing;
}

AccountResult<void> open_settings() {
  const auto deadline = halyn_core::child_deadline(kOpenDeadline);
  halyn_core::ProcessSpec spec;
  spec.argv = {"open", std::string(kSettingsPane)};
  spec.stdout_cap = kDroppedOutputCap;
  spec.stderr_cap = kDroppedOutputCap;
  spec.timeout = deadline;
  auto ran = halyn_core::default_process_runner().run_blocking(std::move(spec));
  if (ran) return {};
  const auto& e = ran.error();
  if (e.kind == halyn_core::ProcessErrc::timed_out) {
    return std::unexpected(failure("open timed out after " + halyn_core::duration_text(deadline)).keep_cause(e));
  }
  return std::unexpected(
      failure("open: " + halyn_core::start_failure_text(e, halyn_core::ErrnoWording::with_number)).keep_cause(e));
}

}  // namespace halyn_accounts
