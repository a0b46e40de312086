#include <string>
#include <utility>
#include <vector>

#include "halyn/accounts/accounts.hpp"
#include "halyn/core/json_codec.hpp"
#include "halyn/integrations/jxa.hpp"
#include "halyn/integrations/messages/backend.hpp"

namespace halyn_integrations::messages::backend {

namespace {

// The script's listing, or an unavailable one of the app naming the failure.
template <class Listing>
Listing app_listing(std::vector<std::string> args) {
  auto reply = jxa::run<Listing>(kMessagesScript, std::move(args), jxa::kTimeout);
  if (reply) return std::move(*reply);
  Listing unavailable;
  unavailable.backend = "messages_app";
  unavailable.reason = reply.error().message;
  return unavailable;
}

}  // namespace

IntegrationResult<ServiceListing> list_services() {
  ServiceListing listing = app_listing<ServiceListing>({"services"});
  if (listing.available || !listing.services.empty()) return listing;
  auto accounts = halyn_accounts::list();
  if (!accounts) {
    return halyn_core::fail(IntegrationErrc::backend, "messages account fallback failed: " + accounts.error().message);
  }
  auto services = message_services(std::move(accounts->accounts));
  if (services.empty()) return listing;
  ServiceListing fallback;
  fallback.available = true;
  fallback.backend = "apple_internet_accounts";
  fallback.services = std::move(services);
  return fallback;
}

IntegrationResult<ChatListing> list_chats(std::uint64_t limit) {
  const std::string limit_text = std::to_string(limit);
  ChatListing listing = app_listing<ChatListing>({"chats", limit_text});
  if (listing.available || !listing.chats.empty()) return listing;
  return list_chats_from_database(limit_text, listing.reason);
}

IntegrationResult<SendResult> send(SendRequest request) {
  // The writer has no failure of its own; "messages request json: {}" would
  // carry one.
  return jxa::run<SendResult>(kMessagesScript, {"send", halyn_core::json::write(request)}, jxa::kTimeout);
}

}  // namespace halyn_integrations::messages::backend

namespace halyn_integrations::messages {

IntegrationResult<ServiceListing> list_services() { return backend::list_services(); }

IntegrationResult<ChatListing> list_chats(std::uint64_t limit) { return backend::list_chats(limit); }

IntegrationResult<SendResult> send(SendRequest request) { return backend::send(std::move(request)); }

}  // namespace halyn_integrations::messages
