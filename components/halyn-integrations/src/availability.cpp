#include "halyn/integrations/availability.hpp"

namespace halyn_integrations {

Availability Availability::pending(std::string_view backend, std::string_view reason) {
  return Availability{false, std::string(backend), std::string(reason)};
}

const halyn_core::json::Record<Availability>& json_record(std::type_identity<Availability>) {
  static const halyn_core::json::Record<Availability> record =
      halyn_core::json::Record<Availability>("Availability", availability_fields<Availability>()).deny_array_form();
  return record;
}

}  // namespace halyn_integrations
