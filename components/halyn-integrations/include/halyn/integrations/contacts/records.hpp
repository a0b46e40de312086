// The records of the contacts integration, read from the Contacts helper's
// reply with json::read<T>(whole output) and given to Python as
// json::to_value, under the rules of calendar/records.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "halyn/core/record.hpp"
#include "halyn/integrations/availability.hpp"

namespace halyn_integrations::contacts {

// One account or group of the contact store.
struct Container {
  std::string id;
  std::string name;
  std::optional<std::string> source;
};

struct Contact {
  std::string id;
  // The container the contact was found in.
  std::optional<std::string> container_id;
  std::string display_name;
  std::vector<std::string> emails;
  std::vector<std::string> phone_numbers;
  std::optional<std::string> organization;
};

struct ContainerListing : Availability {
  std::vector<Container> containers;
};

struct ContactListing : Availability {
  // At most the requested limit.
  std::vector<Contact> contacts;
  // Matches counted before the limit: may exceed contacts.size().
  std::uint64_t total = 0;
};

const halyn_core::json::Record<Container>& json_record(std::type_identity<Container>);
const halyn_core::json::Record<Contact>& json_record(std::type_identity<Contact>);
const halyn_core::json::Record<ContainerListing>& json_record(std::type_identity<ContainerListing>);
const halyn_core::json::Record<ContactListing>& json_record(std::type_identity<ContactListing>);

}  // namespace halyn_integrations::contacts
