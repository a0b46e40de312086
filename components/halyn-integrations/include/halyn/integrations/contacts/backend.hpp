// Contacts through the Contacts helper (helpers.hpp): the search of the
// address book and its containers. A refused permission is an answer
// ("available" false with the reason), not an error; building or running the
// helper fails with the texts of helpers.hpp.
//
// Thread-safety: any thread; calls share nothing but the helper's cache.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "halyn/integrations/contacts/records.hpp"
#include "halyn/integrations/helpers.hpp"
#include "halyn/integrations/integration_error.hpp"

namespace halyn_integrations::contacts::backend {

IntegrationResult<std::filesystem::path> ensure_helper();
IntegrationResult<void> sign_helper(const std::filesystem::path& app, const std::filesystem::path& entitlements);

}  // namespace halyn_integrations::contacts::backend

namespace halyn_integrations::contacts {

// "contacts", the query, the limit in decimal, then each container id. The
// helper counts every match in "total" and lists the first `limit`.
IntegrationResult<ContactListing> list_contacts(std::string query, std::vector<std::string> container_ids,
                                                std::uint64_t limit);
// "containers".
IntegrationResult<ContainerListing> list_containers();

}  // namespace halyn_integrations::contacts
