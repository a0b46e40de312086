#include "halyn/integrations/contacts/records.hpp"

namespace halyn_integrations::contacts {

using halyn_core::json::field;
using halyn_core::json::Record;

const Record<Container>& json_record(std::type_identity<Container>) {
  static const Record<Container> record("Container", {
      field("id", &Container::id),
      field("name", &Container::name),
      field("source", &Container::source).null_when_none(),
  });
  return record;
}

const Record<Contact>& json_record(std::type_identity<Contact>) {
  static const Record<Contact> record("Contact", {
      field("id", &Contact::id),
      field("container_id", &Contact::container_id).null_when_none(),
      field("display_name", &Contact::display_name),
      field("emails", &Contact::emails).or_default(),
      field("phone_numbers", &Contact::phone_numbers).or_default(),
      field("organization", &Contact::organization).null_when_none(),
  });
  return record;
}

const Record<ContainerListing>& json_record(std::type_identity<ContainerListing>) {
  static const Record<ContainerListing> record =
      listing_record<ContainerListing>("ContainerListing", {field("containers", &ContainerListing::containers)});
  return record;
}

const Record<ContactListing>& json_record(std::type_identity<ContactListing>) {
  static const Record<ContactListing> record =
      listing_record<ContactListing>("ContactListing", {
                                                           field("contacts", &ContactListing::contacts),
                                                           field("total", &ContactListing::total),
                                                       });
  return record;
}

}  // namespace halyn_integrations::contacts
