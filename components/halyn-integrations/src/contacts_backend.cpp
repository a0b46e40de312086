#include "halyn/integrations/contacts/backend.hpp"

#include <utility>

namespace halyn_integrations::contacts::backend {

IntegrationResult<std::filesystem::path> ensure_helper() { return helpers::ensure_helper(helpers::contacts_helper()); }

IntegrationResult<void> sign_helper(const std::filesystem::path& app, const std::filesystem::path& entitlements) {
  return helpers::sign_helper(helpers::contacts_helper(), app, entitlements);
}

}  // namespace halyn_integrations::contacts::backend

namespace halyn_integrations::contacts {

IntegrationResult<ContactListing> list_contacts(std::string query, std::vector<std::string> container_ids,
                                                std::uint64_t limit) {
  std::vector<std::string> args{"contacts", std::move(query), std::to_string(limit)};
  for (auto& id : container_ids) args.push_back(std::move(id));
  return helpers::run_reply<ContactListing>(helpers::contacts_helper(), std::move(args));
}

IntegrationResult<ContainerListing> list_containers() {
  return helpers::run_reply<ContainerListing>(helpers::contacts_helper(), {"containers"});
}

}  // namespace halyn_integrations::contacts
