// The internet accounts the operating system knows (iCloud, Exchange,
// Google and other CalDAV or CardDAV accounts) with what each serves, and
// the settings pane where they are managed.
//
// On macOS the listing comes from an embedded Swift script run by
// /usr/bin/swift ("-e"), which derives the accounts from EventKit's sources
// and the Contacts containers; the settings pane is opened by `open`. Both
// children read /dev/null and are bounded (180 s and 30 s): the time-out
// stops and reaps the child's group. Nothing is kept between calls.
//
// Thread-safety: any thread; calls share nothing.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "halyn/core/error.hpp"
#include "halyn/core/record.hpp"

namespace halyn_accounts {

enum class AccountErrc { backend };

constexpr std::string_view error_format(AccountErrc) { return "accounts backend failed: {}"; }

constexpr halyn_core::FailureClass failure_class(AccountErrc) { return halyn_core::FailureClass::unavailable; }

using AccountError = halyn_core::Error<AccountErrc>;

template <class T>
using AccountResult = halyn_core::Result<T, AccountError>;

// The platform facility that supplied a listing.
enum class AccountProvider { apple_internet_accounts, wam, gnome, kde, none };

inline const auto& json_enum(std::type_identity<AccountProvider>) {
  static const halyn_core::json::Enumeration<AccountProvider> e({{AccountProvider::apple_internet_accounts,
                                                                  "apple_internet_accounts"},
                                                                 {AccountProvider::wam, "wam"},
                                                                 {AccountProvider::gnome, "gnome"},
                                                                 {AccountProvider::kde, "kde"},
                                                                 {AccountProvider::none, "none"}});
  return e;
}

struct AccountInfo {
  // The store's identifier, or the label when there is none.
  std::string id;
  // "icloud", "google", "microsoft", "yahoo", "caldav", "carddav", "local", "other".
  std::string provider;
  std::string label;
  std::optional<std::string> identifier;
  // Sorted: any of "calendar", "contacts", "reminders".
  std::vector<std::string> capabilities;
  bool authenticated = false;
  friend bool operator==(const AccountInfo&, const AccountInfo&) = default;
};

struct AccountListing {
  bool available = false;
  AccountProvider provider = AccountProvider::none;
  // Sorted by label without regard to case.
  std::vector<AccountInfo> accounts;
  // Which access was not granted, when one was not.
  std::optional<std::string> reason;
};

// Every member written, null for an absent one.
inline const auto& json_record(std::type_identity<AccountInfo>) {
  using namespace halyn_core::json;
  static const Record<AccountInfo> r("AccountInfo", {
      field("id", &AccountInfo::id),
      field("provider", &AccountInfo::provider),
      field("label", &AccountInfo::label),
      field("identifier", &AccountInfo::identifier).null_when_none(),
      field("capabilities", &AccountInfo::capabilities),
      field("authenticated", &AccountInfo::authenticated),
  });
  return r;
}

inline const auto& json_record(std::type_identity<AccountListing>) {
  using namespace halyn_core::json;
  static const Record<AccountListing> r("AccountListing", {
      field("available", &AccountListing::available),
      field("provider", &AccountListing::provider),
      field("accounts", &AccountListing::accounts),
      field("reason", &AccountListing::reason).null_when_none(),
  });
  return r;
}

// The script that lists the accounts, as /usr/bin/swift runs it.
extern const std::string_view kAccountsScript;

// The argument that opens the internet-accounts settings pane.
inline constexpr std::string_view kSettingsPane = "x-apple.systempreferences:com.apple.preferences.AppleIDPrefPane";

// The listing (provider apple_internet_accounts). Fails with "swift: {}"
// when the interpreter cannot start, "internet accounts swift timed out
// after {}", "internet accounts swift failed: {trimmed stderr}", "internet
// accounts json: {}" for a reply that does not read, and "helper cache: {}"
// for a module cache that is not this user's.
AccountResult<AccountListing> list();

// Runs `open` (found on PATH) on the settings pane and waits for it; its
// exit status is not examined. "open: {}" when it cannot start, "open timed
// out after {}" past 30 s.
AccountResult<void> open_settings();

}  // namespace halyn_accounts
